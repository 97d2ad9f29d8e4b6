// What the browser tests share: the local server, Debian's Chromium driven by puppeteer-core,
// the native reference renderer, and the signals and command scripts both sides get.
import { execFileSync, spawn } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { after, before } from 'node:test';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const SITE = process.env.TUNER_SITE ?? join(ROOT, 'build/tuner-site');
export const RENDER = process.env.TUNER_RENDER ?? join(ROOT, 'build/tuner-native/tuner-render');
export const LIBRARY = process.env.TESK_EQ_LIBRARY ?? join(ROOT, 'build/default/src/libtesk_eq.so');
export const OUTPUT = process.env.TUNER_TEST_OUTPUT ?? join(ROOT, 'build/tuner-test');

function executable(path) {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// $CHROMIUM when set, else chromium on PATH.
export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    const candidate = join(dir, 'chromium');
    if (dir && executable(candidate)) return candidate;
  }
  throw new Error('no chromium on PATH (apt-get install chromium, or set CHROMIUM)');
}

// serve.py on a free port; resolves to {url, stop}.
export function startServer() {
  const server = spawn('python3', [join(ROOT, 'tuner/serve.py'), '--root', SITE, '--port', '0'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const requests = [];
  server.stderr.on('data', (chunk) => requests.push(...String(chunk).trim().split('\n')));
  return new Promise((resolvePromise, reject) => {
    server.once('error', reject);
    server.once('exit', (code) => reject(new Error(`serve.py exited with ${code}: ${requests.join('\n')}`)));
    server.stdout.once('data', (chunk) =>
      resolvePromise({ url: String(chunk).trim(), requests, stop: () => server.kill() }),
    );
  });
}

// The server, the browser and a scratch folder for one suite of page tests, made before its
// tests and removed after them. Called inside describe(); the tests read the fields.
export function pageSuite(name) {
  const suite = { server: null, chromium: null, scratch: null };
  before(async () => {
    suite.server = await startServer();
    suite.chromium = await launchBrowser();
    suite.scratch = mkdtempSync(join(tmpdir(), `tuner-${name}-`));
    mkdirSync(OUTPUT, { recursive: true });
  });
  after(async () => {
    await suite.chromium?.close();
    suite.server?.stop();
    if (suite.scratch) rmSync(suite.scratch, { recursive: true, force: true });
  });
  return suite;
}

// A fresh, empty profile each time; the driver never downloads a browser of its own.
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'tuner-chromium-'));
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--autoplay-policy=no-user-gesture-required',
    `--user-data-dir=${profile}`,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, args });
  return {
    browser,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page of the tuner with every console error, page error and failed request collected.
export async function openTuner(browser, url, query = '') {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });
  await page.goto(url + query);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
  return { page, problems };
}

// --- Signals ----------------------------------------------------------------------------------

// Fixed-seed xorshift32 in [-1, 1).
function noise(seed) {
  let x = seed >>> 0;
  return () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x / 2 ** 31 - 1;
  };
}

// Two channels of float32 that exercise the whole effect: a moderate mix of tones and noise, a
// loud stretch for the RMS limiters and the peak limiter, a silence long enough for the effect's
// silence muting (unless told otherwise), and sound again.
export function testSignal(sampleRate, frames, { silence = true } = {}) {
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  const random = noise(0x5eed17);
  const tone = (hz, i) => Math.sin((2 * Math.PI * hz * i) / sampleRate);
  for (let i = 0; i < frames; ++i) {
    const t = i / frames;
    let l = 0.2 * tone(110, i) + 0.1 * tone(1000, i) + 0.05 * tone(7000, i) + 0.05 * random();
    let r = 0.15 * tone(63, i) + 0.1 * tone(2500, i) + 0.08 * random();
    if (t >= 0.3 && t < 0.45) {
      l = 0.95 * tone(220, i) + 0.05 * random();
      r = 0.9 * random();
    }
    if (silence && t >= 0.55 && t < 0.65) {
      l = 0;
      r = 0;
    }
    left[i] = l;
    right[i] = r;
  }
  return { left, right };
}

export function interleave(left, right) {
  const out = new Float32Array(2 * left.length);
  for (let i = 0; i < left.length; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
  return out;
}

export const toBase64 = (floats) => Buffer.from(floats.buffer, floats.byteOffset, floats.byteLength).toString('base64');

export function fromBase64(text) {
  const bytes = Buffer.from(text, 'base64');
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
}

// --- The native reference ---------------------------------------------------------------------

// The script tuner-render reads, for the same settings and events the page gets.
export function scriptText({ sampleRate, device, gains, events }) {
  // Each gain as the exact value of the float32 the page hands the effect.
  const list = (values) => values.map(Math.fround).join(',');
  const lines = [`rate ${sampleRate}`, 'block 128', `device ${device}`, `gains ${list(gains)}`];
  const value = (event) => ({ gains: ` ${list(event.gains ?? [])}`, device: ` ${event.device}` })[event.type] ?? '';
  for (const event of events) lines.push(`at ${event.block} ${event.type}${value(event)}`);
  return `${lines.join('\n')}\n`;
}

// tuner-render over the same interleaved input, settings and events: the native library's output
// and its trace (seven floats a block: RMS levels, their log10f, RMS gains, peak limiter gain).
export function renderNative(scenario, interleaved) {
  const directory = mkdtempSync(join(tmpdir(), 'tuner-native-'));
  const floats = (path) => {
    const bytes = readFileSync(path);
    return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
  };
  try {
    const script = join(directory, 'script.txt');
    const input = join(directory, 'in.f32');
    const output = join(directory, 'out.f32');
    const trace = join(directory, 'trace.f32');
    writeFileSync(script, scriptText(scenario));
    writeFileSync(input, Buffer.from(interleaved.buffer, interleaved.byteOffset, interleaved.byteLength));
    execFileSync(RENDER, [LIBRARY, script, input, output, trace], { stdio: ['ignore', 'ignore', 'pipe'] });
    return { output: floats(output), trace: floats(trace) };
  } finally {
    rmSync(directory, { recursive: true, force: true });
  }
}

// The native library's design of each set of ten gains at a rate (tuner-render --designs).
export function nativeDesigns(sampleRate, gains) {
  const directory = mkdtempSync(join(tmpdir(), 'tuner-designs-'));
  try {
    const input = join(directory, 'gains.f32');
    const output = join(directory, 'designs.f32');
    writeFileSync(input, Buffer.from(gains.buffer, gains.byteOffset, gains.byteLength));
    execFileSync(RENDER, ['--designs', LIBRARY, String(sampleRate), input, output], { stdio: ['ignore', 'ignore', 'pipe'] });
    const bytes = readFileSync(output);
    return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
  } finally {
    rmSync(directory, { recursive: true, force: true });
  }
}

// Uniform noise on both channels (independent), at a steady level.
export function noiseSignal(frames, amplitude, seed) {
  const random = noise(seed);
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  for (let i = 0; i < frames; ++i) {
    left[i] = amplitude * random();
    right[i] = amplitude * random();
  }
  return { left, right };
}

// A 16-bit PCM WAV file of two channels.
export function wavFile(left, right, sampleRate) {
  const frames = left.length;
  const data = Buffer.alloc(frames * 4);
  const pcm = (x) => Math.max(-32768, Math.min(32767, Math.round(x * 32768)));
  for (let i = 0; i < frames; ++i) {
    data.writeInt16LE(pcm(left[i]), 4 * i);
    data.writeInt16LE(pcm(right[i]), 4 * i + 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

// A 32-bit float WAV file of any number of channels, each an array of samples.
export function floatWavFile(channels, sampleRate) {
  const frames = channels[0].length;
  const count = channels.length;
  const data = Buffer.alloc(frames * count * 4);
  for (let i = 0; i < frames; ++i) {
    channels.forEach((samples, c) => data.writeFloatLE(samples[i], 4 * (i * count + c)));
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(3, 20);
  header.writeUInt16LE(count, 22);
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * count * 4, 28);
  header.writeUInt16LE(count * 4, 32);
  header.writeUInt16LE(32, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}
