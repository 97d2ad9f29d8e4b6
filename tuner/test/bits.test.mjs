// The worklet's output, rendered by Chromium through an OfflineAudioContext, against the native
// library (libtesk_eq.so of the normal build, run by tuner-render) on the same input, block size
// and command sequence at the same block positions: the same bits.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { fromBase64, interleave, launchBrowser, openTuner, renderNative, startServer, testSignal, toBase64 } from './harness.mjs';

const FRAMES = 937 * 128;
const HEADPHONE = 0x8;
const SPEAKER = 0x2;
const flat = new Array(10).fill(0);
const tuned = [4, 3, 1, 0, -2.5, 0, 1.5, 2, 3, -1];
const changed = [6, 6, 0, -3, 0, 2, 0, -1, 4, 8];
const extreme = [24, -24, 12, -12, 24, -24, 12, -12, 24, -24];

// Gains, a gain change, bypass (all to zero) and back, the speaker and back, extreme gains.
const sequence = [
  { block: 120, type: 'gains', gains: changed },
  { block: 300, type: 'gains', gains: flat },
  { block: 420, type: 'gains', gains: changed },
  { block: 560, type: 'device', device: SPEAKER },
  { block: 700, type: 'gains', gains: extreme },
  { block: 820, type: 'device', device: HEADPHONE },
];
const scenarios = [
  { name: 'the scripted sequence at 48 kHz', sampleRate: 48000, device: HEADPHONE, gains: tuned, events: sequence },
  { name: 'the scripted sequence at 44.1 kHz', sampleRate: 44100, device: HEADPHONE, gains: tuned, events: sequence },
  { name: 'the first gains after flat blocks, on the speaker, at 96 kHz', sampleRate: 96000, device: SPEAKER, gains: flat,
    events: [{ block: 50, type: 'gains', gains: changed }, { block: 400, type: 'device', device: HEADPHONE }] },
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
  const rendered = await page.evaluate(
    async (settings, leftText, rightText) => {
      const decode = (text) => new Float32Array(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)).buffer);
      const encode = (floats) => {
        const bytes = new Uint8Array(floats.buffer, floats.byteOffset, floats.byteLength);
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(text);
      };
      const out = await window.tuner.engine.renderOffline({ ...settings, left: decode(leftText), right: decode(rightText) });
      return { left: encode(out.left), right: encode(out.right), logs: out.logs };
    },
    scenario, toBase64(left), toBase64(right),
  );
  return { output: interleave(fromBase64(rendered.left), fromBase64(rendered.right)), logs: rendered.logs };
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
    test(`${scenario.name}: identical bits`, async () => {
      const { left, right } = testSignal(scenario.sampleRate, FRAMES);
      const input = interleave(left, right);
      const { output, logs } = await renderInBrowser(tuner.page, scenario, left, right);
      const native = renderNative(scenario, input);
      assert.equal(output.length, native.length);
      assert.deepEqual(differences(output, native), { count: 0, first: -1, maxUlp: 0, maxAbs: 0 });
      // The effect did work on it: the output is not the input.
      assert.ok(differences(output, input).count > output.length / 2);
      assert.deepEqual(logs, []);
    });
  }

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
    assert.deepEqual(differences(renderNative(scenario, input), input), { count: 0, first: -1, maxUlp: 0, maxAbs: 0 });
  });

  test('no console errors and no failed requests', () => {
    assert.deepEqual(tuner.problems, []);
  });
});
