// What one render quantum of the WebAssembly build costs in the browser: `process` of one effect
// instance on 128-frame blocks of the example signal (48 kHz, the page's example gains), timed in
// an AudioWorklet (the audio thread; it has only Date's millisecond clock, hence long batches)
// and on the main thread (performance.now). Prints microseconds per block and the share of the
// block's 2.67 ms of real time. Run after scripts/tuner.sh --build-only:
//   node tuner/bench/cost.mjs
import { cpus } from 'node:os';
import { launchBrowser, openTuner, startServer } from '../test/harness.mjs';

const BLOCKS = 20000;
const GAINS = [4, 3, 1, 0, -2.5, 0, 1.5, 2, 3, -1];

// Runs in the page: each side creates its own started effect and times BLOCKS calls.
async function measure(moduleUrl, blocks, gains) {
  const rate = 48000;
  const [left, right] = window.tuner.engine.example(rate, 8);
  const source = new Float32Array(2 * left.length);
  for (let i = 0; i < left.length; ++i) {
    source[2 * i] = left[i];
    source[2 * i + 1] = right[i];
  }
  const timing = `
    const effect = (module, gains, source) => {
      const gainsAt = module._malloc(40);
      module.HEAPF32.set(Float32Array.from(gains), gainsAt >> 2);
      const session = module._tuner_session_create(48000, 128, 8, gainsAt);
      const inAt = module._malloc(1024);
      const outAt = module._malloc(1024);
      module._tuner_session_process(session, inAt, outAt, 128);  // allocates the work buffer
      return (blocks, clock) => {
        const perLoop = Math.floor(source.length / 256);
        const start = clock();
        for (let b = 0; b < blocks; ++b) {
          module.HEAPF32.set(source.subarray(256 * (b % perLoop), 256 * (b % perLoop) + 256), inAt >> 2);
          module._tuner_session_process(session, inAt, outAt, 128);
        }
        return (clock() - start) * 1000 / blocks;
      };
    };`;
  const workletCode = `import createTunerModule from '${moduleUrl}';
    globalThis.performance ??= { now: () => Date.now() };
    ${timing}
    class Bench extends AudioWorkletProcessor {
      constructor(options) {
        super();
        const { wasmModule, gains, source, blocks } = options.processorOptions;
        createTunerModule({
          locateFile: (path) => path,
          instantiateWasm: (imports, receive) => { WebAssembly.instantiate(wasmModule, imports).then(receive); return {}; },
        }).then((module) => { this.run = effect(module, gains, source); this.blocks = blocks; });
      }
      process() {
        if (this.run && !this.done) {
          this.done = true;
          this.run(this.blocks, Date.now);  // warm-up
          this.port.postMessage(this.run(this.blocks, Date.now));
        }
        return true;
      }
    }
    registerProcessor('bench', Bench);`;
  const url = URL.createObjectURL(new Blob([workletCode], { type: 'text/javascript' }));
  const context = new OfflineAudioContext(2, 128 * 64, rate);
  await context.audioWorklet.addModule(url);
  const node = new AudioWorkletNode(context, 'bench', {
    processorOptions: { wasmModule: window.tuner.engine.wasmModule, gains, source, blocks },
  });
  const inWorklet = new Promise((resolve) => (node.port.onmessage = ({ data }) => resolve(data)));
  node.connect(context.destination);
  // Rendering waits for the module to instantiate, then for the one long quantum.
  await new Promise((resolve) => setTimeout(resolve, 500));
  await context.startRendering();

  const mainModule = window.tuner.engine.module;
  const run = new Function('module', 'gains', 'source', `${timing}; return effect(module, gains, source);`)(
    mainModule, gains, source);
  run(blocks, () => performance.now());
  const onMain = run(blocks, () => performance.now());
  return { worklet: await inWorklet, main: onMain };
}

const server = await startServer();
const chromium = await launchBrowser();
try {
  const { page } = await openTuner(chromium.browser, server.url);
  const version = await chromium.browser.version();
  const result = await page.evaluate(measure, `${server.url}tuner_wasm.mjs`, BLOCKS, GAINS);
  const blockUs = (128 / 48000) * 1e6;
  console.log(`CPU: ${cpus()[0]?.model ?? 'unknown'}; browser: ${version}`);
  for (const [where, us] of [['AudioWorklet', result.worklet], ['main thread', result.main]]) {
    console.log(`${where}: ${us.toFixed(2)} us per 128-frame block, ${((100 * us) / blockUs).toFixed(2)} % of real time`);
  }
} finally {
  await chromium.close();
  server.stop();
}
