// Targets and the fit of the gains to them, in the WebAssembly module: the same parsing, fit
// problem and solver (NLopt) as `tesk-eq fit`, over the library linked into the module.
import { BANDS } from './engine.js';

const ERROR_BYTES = 512;

// Writes `text` and `name` into the module as UTF-8 and runs `work(textAt, length, nameAt)`.
function withStrings(engine, text, name, extraBytes, work) {
  const encoder = new TextEncoder();
  const body = encoder.encode(text);
  const label = encoder.encode(`${name}\0`);
  return engine.withMemory(body.length + label.length + extraBytes + 16, (base) => {
    const m = engine.module;
    m.HEAPU8.set(body, base);
    m.HEAPU8.set(label, base + body.length);
    const scratch = (base + body.length + label.length + 7) & ~7;
    return work(base, body.length, base + body.length, scratch);
  });
}

// The target at `frequencies` (dB), with the range its points cover, or {error}.
export function targetCurve(engine, text, name, sampleRate, frequencies) {
  const n = frequencies.length;
  return withStrings(engine, text, name, n * 16 + 16 + ERROR_BYTES, (textAt, length, nameAt, at) => {
    const m = engine.module;
    const freqAt = at;
    const dbAt = freqAt + n * 8;
    const rangeAt = dbAt + n * 8;
    const errorAt = rangeAt + 16;
    m.HEAPF64.set(Float64Array.from(frequencies), freqAt >> 3);
    if (m._tuner_target_curve(textAt, length, nameAt, sampleRate, freqAt, n, dbAt, rangeAt, errorAt, ERROR_BYTES) !== 0) {
      return { error: m.UTF8ToString(errorAt) };
    }
    return {
      db: m.HEAPF64.slice(dbAt >> 3, (dbAt >> 3) + n),
      lowHz: m.HEAPF64[rangeAt >> 3],
      highHz: m.HEAPF64[(rangeAt >> 3) + 1],
    };
  });
}

// The ten gains (dB) fitted to the target for a device, within -maxCut and +maxBoost dB, with
// the fit's figures, or {error}. With `measurement`, `target` is a measurement and the fit aims
// at `aim` (a target of its own, or flat when null) minus it. `target` and `aim` are {name, text}.
export function fitTarget(engine, target, { sampleRate, device, maxBoost = 24, maxCut = 24, measurement = false, aim = null }) {
  const encoder = new TextEncoder();
  const aimText = encoder.encode(aim?.text ?? '');
  const aimName = encoder.encode(`${aim?.name ?? ''}\0`);
  const bytes = aimText.length + aimName.length + BANDS * 4 + 8 * 8 + ERROR_BYTES;
  return withStrings(engine, target.text, target.name, bytes, (textAt, length, nameAt, at) => {
    const m = engine.module;
    const figuresAt = at;
    const gainsAt = figuresAt + 8 * 8;
    const errorAt = gainsAt + BANDS * 4;
    const aimAt = errorAt + ERROR_BYTES;
    const aimNameAt = aimAt + aimText.length;
    m.HEAPU8.set(aimText, aimAt);
    m.HEAPU8.set(aimName, aimNameAt);
    const status = m._tuner_fit(
      textAt, length, nameAt, measurement ? 1 : 0, aimAt, aimText.length, aimNameAt,
      sampleRate, device, maxBoost, maxCut, gainsAt, figuresAt, errorAt, ERROR_BYTES,
    );
    if (status !== 0) return { error: m.UTF8ToString(errorAt) };
    const figures = m.HEAPF64.slice(figuresAt >> 3, (figuresAt >> 3) + 7);
    return {
      gains: Array.from(m.HEAPF32.subarray(gainsAt >> 2, (gainsAt >> 2) + BANDS)),
      rmsDb: figures[0],
      maxDb: figures[1],
      maxHz: figures[2],
      levelDb: figures[3],
      offsetDb: figures[4],
      lowHz: figures[5],
      highHz: figures[6],
    };
  });
}
