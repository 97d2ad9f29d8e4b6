// The page's side of the WebAssembly module: one instance on the main thread for what the page
// asks the library (the response curve from its own design, the parameter block, the example
// signal), and the compiled module handed to every AudioWorklet that runs the effect.
import createTunerModule from './tuner_wasm.mjs';

export const BANDS = 10;
export const BAND_CENTRES = [31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000];
export const DEVICES = { headphone: 0x8, speaker: 0x2, headset: 0x4, earpiece: 0x1 };
export const SPEAKER = DEVICES.speaker;
const QUANTUM = 128;

export class Engine {
  static async load(base = new URL('.', import.meta.url)) {
    const wasmModule = await WebAssembly.compileStreaming(fetch(new URL('tuner_wasm.wasm', base)));
    const module = await createTunerModule({
      instantiateWasm: (imports, receive) => {
        WebAssembly.instantiate(wasmModule, imports).then((instance) => receive(instance));
        return {};
      },
      print: (line) => console.info(line),
      printErr: (line) => console.warn(line),
    });
    module._tuner_set_verbose(0);
    return new Engine(module, wasmModule, base);
  }

  constructor(module, wasmModule, base) {
    this.module = module;
    this.wasmModule = wasmModule;
    this.workletUrl = new URL('worklet.js', base);
    this.contexts = new WeakSet();
  }

  // Runs `work` with `bytes` of scratch memory in the module, freed afterwards.
  withMemory(bytes, work) {
    const pointer = this.module._malloc(bytes);
    try {
      return work(pointer);
    } finally {
      this.module._free(pointer);
    }
  }

  // Magnitude response at `frequencies` for gains on a device, as the library designs it.
  response(gains, device, sampleRate, frequencies) {
    const n = frequencies.length;
    const m = this.module;
    return this.withMemory(BANDS * 4 + n * 24 + 22 * 8, (base) => {
      const gainsAt = base;
      const freqAt = base + BANDS * 4;
      const totalAt = freqAt + n * 8;
      const bandsAt = totalAt + n * 8;
      const designAt = bandsAt + n * 8;
      m.HEAPF32.set(Float32Array.from(gains), gainsAt >> 2);
      m.HEAPF64.set(Float64Array.from(frequencies), freqAt >> 3);
      if (m._tuner_response(gainsAt, device, sampleRate, freqAt, n, totalAt, bandsAt, designAt) !== 0) {
        throw new Error('the library gave no equaliser instance');
      }
      const design = m.HEAPF64.slice(designAt >> 3, (designAt >> 3) + 22);
      return {
        total: m.HEAPF64.slice(totalAt >> 3, (totalAt >> 3) + n),
        bands: m.HEAPF64.slice(bandsAt >> 3, (bandsAt >> 3) + n),
        applied: Array.from(design.subarray(0, BANDS)),
        bandActive: Array.from(design.subarray(BANDS, 2 * BANDS), (flag) => flag === 1),
        active: design[2 * BANDS] === 1,
        offsetDb: design[2 * BANDS + 1],
      };
    });
  }

  // The library's design of each set of ten gains at a rate: per set, the ten bands' five
  // coefficients (zeros for a band that is off) and the offset gain.
  designs(gainSets, sampleRate) {
    const m = this.module;
    const count = gainSets.length;
    return this.withMemory(count * (BANDS + 51) * 4, (base) => {
      const outAt = base + count * BANDS * 4;
      m.HEAPF32.set(Float32Array.from(gainSets.flat()), base >> 2);
      if (m._tuner_designs(base, count, sampleRate, outAt) !== 0) throw new Error('the library gave no equaliser instance');
      return m.HEAPF32.slice(outAt >> 2, (outAt >> 2) + count * 51);
    });
  }

  // The 56 bytes of TESK_EQ_SET_GAINS for these gains.
  gainsBlock(gains) {
    const m = this.module;
    return this.withMemory(BANDS * 4 + 56, (base) => {
      m.HEAPF32.set(Float32Array.from(gains), base >> 2);
      m._tuner_gains_block(base, base + BANDS * 4);
      return m.HEAPU8.slice(base + BANDS * 4, base + BANDS * 4 + 56);
    });
  }

  // The project's example signal as two channels.
  example(sampleRate, seconds) {
    const m = this.module;
    return this.withMemory(4, (framesAt) => {
      const samples = m._tuner_example(sampleRate, seconds, framesAt);
      if (!samples) throw new Error('out of memory for the example signal');
      const frames = m.HEAP32[framesAt >> 2];
      const interleaved = m.HEAPF32.subarray(samples >> 2, (samples >> 2) + 2 * frames);
      const left = new Float32Array(frames);
      const right = new Float32Array(frames);
      for (let i = 0; i < frames; ++i) {
        left[i] = interleaved[2 * i];
        right[i] = interleaved[2 * i + 1];
      }
      m._free(samples);
      return [left, right];
    });
  }

  // An AudioWorkletNode running one effect instance, once the effect has started. `events` are
  // commands ({block, type: 'gains', gains}, {block, type: 'device', device}, {block, type:
  // 'disable'} or {block, type: 'enable'}) sent just before the block of that index; `onMessage` receives meters, status and log lines.
  async createNode(context, { gains, device, events = [], meters = false, trace = false, verbose = false, onMessage }) {
    if (!this.contexts.has(context)) {
      await context.audioWorklet.addModule(this.workletUrl);
      this.contexts.add(context);
    }
    const node = new AudioWorkletNode(context, 'tesk-eq', {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      channelCount: 2,
      channelCountMode: 'explicit',
      channelInterpretation: 'discrete',
      processorOptions: { wasmModule: this.wasmModule, gains, device, events, meters, trace, verbose },
    });
    await new Promise((resolve, reject) => {
      node.port.onmessage = ({ data }) => {
        if (data.type === 'ready') {
          node.port.onmessage = ({ data: later }) => onMessage?.(later);
          onMessage?.({ type: 'status', status: data.status });
          resolve();
        } else if (data.type === 'error') {
          reject(new Error(data.message));
        } else {
          onMessage?.(data);
        }
      };
      node.onprocessorerror = (event) => reject(new Error(`the effect's worklet failed: ${event.message ?? event}`));
    });
    return node;
  }

  // Renders two channels through the effect in an OfflineAudioContext with a scripted command
  // sequence; gives the two output channels exactly as the worklet wrote them, the library's log
  // lines, and with `trace` the dynamics after each block (seven floats a block, see the worklet).
  async renderOffline({ left, right, sampleRate, gains, device, events = [], trace = false }) {
    const frames = left.length;
    const blocks = Math.ceil(frames / QUANTUM);
    const length = blocks * QUANTUM;
    const context = new OfflineAudioContext({ numberOfChannels: 2, length, sampleRate });
    const buffer = new AudioBuffer({ numberOfChannels: 2, length, sampleRate });
    buffer.copyToChannel(left, 0);
    buffer.copyToChannel(right, 1);
    const source = new AudioBufferSourceNode(context, { buffer });
    const logs = [];
    const traced = new Float32Array(trace ? 7 * blocks : 0);
    let tracedBlocks = 0;
    let allTraced = () => {};
    const node = await this.createNode(context, {
      gains,
      device,
      events,
      trace,
      onMessage: (message) => {
        if (message.type === 'log') logs.push(message.line);
        if (message.type !== 'trace' || message.block >= blocks) return;
        traced.set(message.dynamics, 7 * message.block);
        if (++tracedBlocks === blocks) allTraced();
      },
    });
    const everyBlockTraced = new Promise((resolve) => (allTraced = resolve));
    source.connect(node).connect(context.destination);
    source.start(0);
    const rendered = await context.startRendering();
    // The worklet's messages may arrive after the rendering has ended.
    if (trace && tracedBlocks < blocks) await everyBlockTraced;
    return {
      left: rendered.getChannelData(0).slice(0, frames),
      right: rendered.getChannelData(1).slice(0, frames),
      logs,
      trace: traced,
    };
  }
}
