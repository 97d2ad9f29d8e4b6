// The audio side of the tuner: one instance of the real effect, compiled to WebAssembly, in an
// AudioWorklet. It is driven as the platform drives it: created through the library record,
// configured and commanded through `command` (a slider move sends TESK_EQ_SET_GAINS with its
// parameter block, the Bypass that switches the effect off EFFECT_CMD_DISABLE), and each render
// quantum goes through `process`. Switched off, the quanta still go through it, as the audio
// server's do: the effect plays its tail (a 10 ms fade to the unprocessed signal, answering 0),
// then answers -61 (ENODATA) and passes the audio through unchanged until it is switched on.
import createTunerModule from './tuner_wasm.mjs';

// The library's timing report reads a monotonic clock, which Emscripten takes from
// performance.now(); the worklet scope has no `performance`, only Date.
if (typeof globalThis.performance === 'undefined') {
  globalThis.performance = { now: () => Date.now() };
}

const BANDS = 10;
const METER_SECONDS = 0.05;

class TeskEqProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const settings = options.processorOptions;
    this.session = 0;
    this.failed = false;
    this.pending = [];
    // Scripted commands by block index, for renders that must hit exact block positions.
    this.script = new Map();
    for (const event of settings.events ?? []) {
      if (!this.script.has(event.block)) this.script.set(event.block, []);
      this.script.get(event.block).push(event);
    }
    this.trace = Boolean(settings.trace);
    this.meterEvery = settings.meters ? Math.max(1, Math.round((METER_SECONDS * sampleRate) / 128)) : 0;
    this.resetMeters();
    this.port.onmessage = (message) => this.pending.push(message.data);
    try {
      this.load(settings);
    } catch (error) {
      this.fail(`cannot load the effect: ${error}`);
    }
  }

  load(settings) {
    createTunerModule({
      // The module arrives compiled; nothing is fetched here, and this scope has no URL class for
      // Emscripten's default lookup of the .wasm file.
      locateFile: (path) => path,
      instantiateWasm: (imports, receive) => {
        WebAssembly.instantiate(settings.wasmModule, imports).then(
          (instance) => receive(instance),
          (error) => this.fail(`cannot instantiate the effect: ${error}`),
        );
        return {};
      },
      print: (line) => this.port.postMessage({ type: 'log', line }),
      printErr: (line) => this.port.postMessage({ type: 'log', line }),
    }).then((module) => this.start(module, settings), (error) => this.fail(String(error)));
  }

  start(module, settings) {
    this.module = module;
    module._tuner_set_verbose(settings.verbose ? 1 : 0);
    this.gainsPointer = module._malloc(BANDS * 4);
    this.dynamicsPointer = module._malloc(7 * 4);
    this.capacity = 0;
    this.ensureCapacity(128);
    this.writeGains(settings.gains);
    const session = module._tuner_session_create(sampleRate, 128, settings.device, this.gainsPointer);
    const error = module.UTF8ToString(module._tuner_session_error(session));
    if (error) {
      module._tuner_session_destroy(session);
      this.fail(error);
      return;
    }
    this.session = session;
    this.port.postMessage({ type: 'ready', status: this.status() });
  }

  fail(message) {
    this.failed = true;
    this.port.postMessage({ type: 'error', message });
  }

  ensureCapacity(frames) {
    if (frames <= this.capacity) return;
    if (this.capacity) {
      this.module._free(this.inPointer);
      this.module._free(this.outPointer);
    }
    this.inPointer = this.module._malloc(frames * 8);
    this.outPointer = this.module._malloc(frames * 8);
    this.capacity = frames;
  }

  writeGains(gains) {
    this.module.HEAPF32.set(Float32Array.from(gains), this.gainsPointer >> 2);
  }

  status() {
    return this.module.UTF8ToString(this.module._tuner_session_status(this.session));
  }

  apply(command) {
    const module = this.module;
    let result = 0;
    if (command.type === 'gains') {
      this.writeGains(command.gains);
      result = module._tuner_session_set_gains(this.session, this.gainsPointer);
    } else if (command.type === 'device') {
      result = module._tuner_session_set_device(this.session, command.device);
    } else if (command.type === 'enable') {
      result = module._tuner_session_enable(this.session);
    } else if (command.type === 'disable') {
      result = module._tuner_session_disable(this.session);
    } else if (command.type === 'verbose') {
      module._tuner_set_verbose(command.on ? 1 : 0);
      return;
    } else if (command.type === 'status') {
      this.port.postMessage({ type: 'status', status: this.status() });
      return;
    }
    if (result !== 0) {
      this.port.postMessage({
        type: 'log',
        line: module.UTF8ToString(module._tuner_session_error(this.session)),
      });
    }
    if (command.type !== 'gains') this.port.postMessage({ type: 'status', status: this.status() });
  }

  // The RMS processors' levels, the log10f of each, their gains and the peak limiter's gain.
  dynamics() {
    this.module._tuner_session_dynamics(this.session, this.dynamicsPointer);
    return this.module.HEAPF32.slice(this.dynamicsPointer >> 2, (this.dynamicsPointer >> 2) + 7);
  }

  resetMeters() {
    this.meter = { blocks: 0, inPeak: 0, inSquares: 0, outPeak: 0, outSquares: 0, samples: 0 };
  }

  measure(input, output, samples) {
    const m = this.meter;
    for (let i = 0; i < samples; ++i) {
      const x = input[i];
      const y = output[i];
      m.inPeak = Math.max(m.inPeak, Math.abs(x));
      m.outPeak = Math.max(m.outPeak, Math.abs(y));
      m.inSquares += x * x;
      m.outSquares += y * y;
    }
    m.samples += samples;
    if (++m.blocks < this.meterEvery) return;
    const dynamics = this.dynamics();
    this.port.postMessage({
      type: 'meters',
      inPeak: m.inPeak,
      inRms: Math.sqrt(m.inSquares / m.samples),
      outPeak: m.outPeak,
      outRms: Math.sqrt(m.outSquares / m.samples),
      rmsGain: Math.min(dynamics[4], dynamics[5]),
      peakGain: dynamics[6],
    });
    this.resetMeters();
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const frames = out[0].length;
    if (!this.session) {
      for (const channel of out) channel.fill(0);
      return !this.failed;
    }
    // Commands reach the effect between blocks, as a host's command thread would.
    if (this.pending.length) {
      for (const command of this.pending) this.apply(command);
      this.pending.length = 0;
    }
    const block = Math.round(currentFrame / frames);
    const scripted = this.script.get(block);
    if (scripted) for (const command of scripted) this.apply(command);

    this.ensureCapacity(frames);
    const heap = this.module.HEAPF32;
    const input = inputs[0];
    const left = input[0];
    const right = input[1] ?? input[0];  // a mono source feeds both sides
    const inBase = this.inPointer >> 2;
    if (left) {
      for (let i = 0; i < frames; ++i) {
        heap[inBase + 2 * i] = left[i];
        heap[inBase + 2 * i + 1] = right[i];
      }
    } else {
      heap.fill(0, inBase, inBase + 2 * frames);
    }
    this.module._tuner_session_process(this.session, this.inPointer, this.outPointer, frames);
    // The first block allocates the effect's work buffer, which may grow the memory.
    const after = this.module.HEAPF32;
    const outBase = this.outPointer >> 2;
    const outLeft = out[0];
    const outRight = out[1];
    for (let i = 0; i < frames; ++i) {
      outLeft[i] = after[outBase + 2 * i];
      if (outRight) outRight[i] = after[outBase + 2 * i + 1];
    }
    if (this.trace) this.port.postMessage({ type: 'trace', block, dynamics: this.dynamics() });
    if (this.meterEvery) {
      this.measure(after.subarray(inBase, inBase + 2 * frames), after.subarray(outBase, outBase + 2 * frames), 2 * frames);
    }
    return true;
  }
}

registerProcessor('tesk-eq', TeskEqProcessor);
