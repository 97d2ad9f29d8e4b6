// The worklet's output, rendered by Chromium through an OfflineAudioContext, against the native
// library (libtesk_eq.so of the normal build, run by tuner-render) on the same input, block size
// and command sequence at the same block positions: the same bits.
//
// One cause of difference is allowed and traced: the two C libraries' log10f (glibc's natively,
// Emscripten's in the browser) round about one input in ten of the RMS limiters' working range
// [0.2, 0.54] differently, by one unit in the last place (tuner/mathcheck/run.sh lists them). The
// RMS processor takes log10f of its smoothed level once a block; where the two disagree, its
// target gain can differ by a few units in the last place, and the output from that block on by
// the same. Each side reports, after every block, its RMS processors' levels, the log10f of each
// as its own C library computes it, and their gains: the output must be identical up to the
// first block whose gains differ, the levels there must be identical and their log10f not (so
// the difference starts in log10f), and from there on the output must stay within LOG10F_BOUND.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  fromBase64,
  interleave,
  launchBrowser,
  nativeDesigns,
  noiseSignal,
  openTuner,
  renderNative,
  startServer,
  testSignal,
  toBase64,
} from './harness.mjs';

const FRAMES = 937 * 128;
const LOG10F_BOUND = 2 ** -21;  // about -126 dBFS: a few units in the last place at full scale
const TRACE = 7;  // floats a block: RMS levels (L, R), their log10f (L, R), RMS gains (L, R), peak gain
const HEADPHONE = 0x8;
const SPEAKER = 0x2;
const flat = new Array(10).fill(0);
const tuned = [4, 3, 1, 0, -2.5, 0, 1.5, 2, 3, -1];
const changed = [6, 6, 0, -3, 0, 2, 0, -1, 4, 8];
const extreme = [24, -24, 12, -12, 24, -24, 12, -12, 24, -24];

// Gains, a gain change, the effect switched off (its tail played out, then passed through) and on
// again, bypass (all to zero) and back, the speaker and back, off and on again within the 10 ms
// fade (three blocks of 128 frames), extreme gains.
const sequence = [
  { block: 120, type: 'gains', gains: changed },
  { block: 200, type: 'disable' },
  { block: 260, type: 'enable' },
  { block: 300, type: 'gains', gains: flat },
  { block: 420, type: 'gains', gains: changed },
  { block: 560, type: 'device', device: SPEAKER },
  { block: 640, type: 'disable' },
  { block: 643, type: 'enable' },
  { block: 700, type: 'gains', gains: extreme },
  { block: 820, type: 'device', device: HEADPHONE },
];
const tonesAndSilence = (rate) => testSignal(rate, FRAMES);
const scenarios = [
  { name: 'the scripted sequence at 48 kHz', sampleRate: 48000, device: HEADPHONE, gains: tuned, events: sequence, signal: tonesAndSilence },
  { name: 'the scripted sequence at 44.1 kHz', sampleRate: 44100, device: HEADPHONE, gains: tuned, events: sequence, signal: tonesAndSilence },
  { name: 'the first gains after flat blocks, on the speaker, at 96 kHz', sampleRate: 96000, device: SPEAKER, gains: flat,
    events: [{ block: 50, type: 'gains', gains: changed }, { block: 400, type: 'device', device: HEADPHONE }], signal: tonesAndSilence },
  // Noise at about -8 dBFS RMS: the RMS limiters work in their proportional range throughout.
  { name: 'the RMS limiter pair at work at 48 kHz', sampleRate: 48000, device: HEADPHONE, gains: tuned, events: sequence.slice(0, 1),
    signal: () => noiseSignal(FRAMES, 0.69, 0x0dd5eed) },
];

// Where and how far two float arrays differ, sample by sample and bit for bit.
function differences(actual, expected) {
  const a = new Uint32Array(actual.buffer, actual.byteOffset, actual.length);
  const e = new Uint32Array(expected.buffer, expected.byteOffset, expected.length);
  const ordered = (bits) => (bits & 0x80000000 ? -(bits & 0x7fffffff) : bits);
  const found = { count: 0, first: -1, maxUlp: 0, maxAbs: 0 };
  for (let i = 0; i < a.length; ++i) {
    if (a[i] === e[i]) continue;
    if (found.first < 0) found.first = i;
    found.count += 1;
    found.maxUlp = Math.max(found.maxUlp, Math.abs(ordered(a[i]) - ordered(e[i])));
    found.maxAbs = Math.max(found.maxAbs, Math.abs(actual[i] - expected[i]));
  }
  if (found.first >= 0) {
    const frame = Math.floor(found.first / 2);
    found.at = `block ${Math.floor(frame / 128)}, frame ${frame % 128}, ${found.first % 2 ? 'right' : 'left'}`;
  }
  return found;
}

async function renderInBrowser(page, scenario, left, right) {
  const { signal, name, ...settings } = scenario;
  const rendered = await page.evaluate(
    async (options, leftText, rightText) => {
      const decode = (text) => new Float32Array(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)).buffer);
      const encode = (floats) => {
        const bytes = new Uint8Array(floats.buffer, floats.byteOffset, floats.byteLength);
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(text);
      };
      const out = await window.tuner.engine.renderOffline({ ...options, left: decode(leftText), right: decode(rightText), trace: true });
      return { left: encode(out.left), right: encode(out.right), trace: encode(out.trace), logs: out.logs };
    },
    settings, toBase64(left), toBase64(right),
  );
  return {
    output: interleave(fromBase64(rendered.left), fromBase64(rendered.right)),
    trace: fromBase64(rendered.trace),
    logs: rendered.logs,
  };
}

const same = (a, b) => Object.is(a, b) || (a === b && a !== 0) || (a === 0 && b === 0 && 1 / a === 1 / b);

// The browser's render against the native one, as the header says. Gives what was found.
function judge(web, native) {
  const blocks = web.trace.length / TRACE;
  const at = (trace, block, field) => trace[TRACE * block + field];
  let log10fDiffers = 0;
  let diverged = -1;
  for (let block = 0; block < blocks && diverged < 0; ++block) {
    for (const side of [0, 1]) {
      if (!same(at(web.trace, block, 2 + side), at(native.trace, block, 2 + side))) log10fDiffers += 1;
    }
    for (const field of [0, 1, 4, 5, 6]) {
      if (!same(at(web.trace, block, field), at(native.trace, block, field))) diverged = block;
    }
  }
  const found = differences(web.output, native.output);
  if (diverged < 0) {
    assert.deepEqual(found, { count: 0, first: -1, maxUlp: 0, maxAbs: 0 });
    return { identical: true, log10fDiffers };
  }
  for (const side of [0, 1]) {
    assert.ok(same(at(web.trace, diverged, side), at(native.trace, diverged, side)), `block ${diverged}: the levels differ`);
  }
  assert.ok(
    [0, 1].some((side) => !same(at(web.trace, diverged, 2 + side), at(native.trace, diverged, 2 + side))),
    `block ${diverged}: the gains differ, and not from log10f`,
  );
  assert.ok(found.first < 0 || Math.floor(found.first / 2 / 128) >= diverged, `output differs before block ${diverged}`);
  assert.ok(found.maxAbs <= LOG10F_BOUND, `output differs by ${found.maxAbs} after block ${diverged}`);
  return { identical: found.count === 0, diverged, log10fDiffers, ...found };
}

describe('the worklet against the native library', () => {
  let server;
  let chromium;
  let tuner;
  before(async () => {
    server = await startServer();
    chromium = await launchBrowser();
    tuner = await openTuner(chromium.browser, server.url);
  });
  after(async () => {
    await chromium?.close();
    server?.stop();
  });

  for (const scenario of scenarios) {
    test(`${scenario.name}: the native library's bits, log10f's differences aside`, async (context) => {
      const { left, right } = scenario.signal(scenario.sampleRate);
      const input = interleave(left, right);
      const web = await renderInBrowser(tuner.page, scenario, left, right);
      const native = renderNative(scenario, input);
      assert.equal(web.output.length, native.output.length);
      assert.equal(web.trace.length, native.trace.length);
      const verdict = judge(web, native);
      context.diagnostic(JSON.stringify(verdict));
      // The effect did work on it: the output is not the input.
      assert.ok(differences(web.output, input).count > input.length / 2);
      assert.deepEqual(web.logs, []);
    });
  }

  // The band design calls tan and sincos, which the two C libraries round differently at about
  // one input in seventy (here: sincos for bands 7 and 9 at 44.1 kHz and band 8 at 88.2 kHz).
  // The coefficients, rounded to float, must still agree for every gain a slider reaches, on
  // every band (all ten set to it), at the common rates.
  test('every slider gain designs the same coefficients and offset as natively', async () => {
    const sets = [];
    for (let tenths = -240; tenths <= 240; ++tenths) sets.push(new Array(10).fill(Math.fround(tenths / 10)));
    for (const rate of [44100, 48000, 88200, 96000]) {
      const web = fromBase64(
        await tuner.page.evaluate((gainSets, sampleRate) => {
          const floats = window.tuner.engine.designs(gainSets, sampleRate);
          const bytes = new Uint8Array(floats.buffer);
          let text = '';
          for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          return btoa(text);
        }, sets, rate),
      );
      const native = nativeDesigns(rate, Float32Array.from(sets.flat()));
      assert.equal(web.length, sets.length * 51);
      assert.deepEqual(differences(web, native), { count: 0, first: -1, maxUlp: 0, maxAbs: 0 }, `at ${rate} Hz`);
    }
  });

  // With no gains the effect leaves sound untouched (its silence muting aside, hence no long
  // silence here): what comes out of the browser's graph is then the input, negative zeros and
  // samples beyond full scale included.
  test('all gains flat: the browser path passes every bit through', async () => {
    const scenario = { sampleRate: 48000, device: HEADPHONE, gains: flat, events: [] };
    const { left, right } = testSignal(scenario.sampleRate, FRAMES, { silence: false });
    left.set([-0, 1.5, -2, 1e-40], 1000);
    right.set([-0, -0, 3.25, -1e-42], 2000);
    const input = interleave(left, right);
    const { output } = await renderInBrowser(tuner.page, scenario, left, right);
    assert.deepEqual(differences(output, input), { count: 0, first: -1, maxUlp: 0, maxAbs: 0 });
    assert.deepEqual(differences(renderNative(scenario, input).output, input), { count: 0, first: -1, maxUlp: 0, maxAbs: 0 });
  });

  test('no console errors and no failed requests', () => {
    assert.deepEqual(tuner.problems, []);
  });
});
