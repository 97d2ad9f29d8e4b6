// A live spectrum of what goes into the effect and what comes out, from two Web Audio analysers,
// drawn on its own canvas under the response curve with the same frequency axis.
import { COLOURS, fitCanvas } from './curve.js';

const LOWEST_HZ = 20;
const FLOOR_DB = -100;
const TOP_DB = -10;

export class Spectrum {
  constructor(context, canvas) {
    const options = { fftSize: 8192, smoothingTimeConstant: 0.8, minDecibels: FLOOR_DB, maxDecibels: TOP_DB };
    this.input = new AnalyserNode(context, options);
    this.output = new AnalyserNode(context, options);
    this.canvas = canvas;
    this.sampleRate = context.sampleRate;
    this.inData = new Float32Array(this.input.frequencyBinCount);
    this.outData = new Float32Array(this.output.frequencyBinCount);
    this.running = false;
  }

  start() {
    if (this.running) return;
    this.running = true;
    const frame = () => {
      if (!this.running) return;
      this.draw();
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }

  stop() {
    this.running = false;
  }

  draw() {
    this.input.getFloatFrequencyData(this.inData);
    this.output.getFloatFrequencyData(this.outData);
    const { g, width, height } = fitCanvas(this.canvas);
    // The response plot's horizontal margins, so that the two frequency axes line up.
    const left = 48;
    const right = 16;
    const top = 18;
    const bottom = 8;
    const nyquist = this.sampleRate / 2;
    const x = (hz) => left + ((width - left - right) * Math.log(hz / LOWEST_HZ)) / Math.log(nyquist / LOWEST_HZ);
    const y = (db) => top + ((height - top - bottom) * (TOP_DB - Math.max(FLOOR_DB, Math.min(TOP_DB, db)))) / (TOP_DB - FLOOR_DB);
    g.fillStyle = COLOURS.background;
    g.fillRect(0, 0, width, height);
    g.strokeStyle = COLOURS.grid;
    for (const hz of [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000]) {
      if (hz > nyquist) continue;
      g.beginPath();
      g.moveTo(x(hz), top);
      g.lineTo(x(hz), height - bottom);
      g.stroke();
    }
    const binHz = this.sampleRate / (2 * this.inData.length);
    const line = (data, colour) => {
      g.strokeStyle = colour;
      g.lineWidth = 1.5;
      g.beginPath();
      let started = false;
      for (let bin = 1; bin < data.length; ++bin) {
        const hz = bin * binHz;
        if (hz < LOWEST_HZ) continue;
        if (started) g.lineTo(x(hz), y(data[bin]));
        else g.moveTo(x(hz), y(data[bin]));
        started = true;
      }
      g.stroke();
      g.lineWidth = 1;
    };
    line(this.inData, COLOURS.held);
    line(this.outData, COLOURS.total);
    g.font = '12px system-ui, sans-serif';
    g.textBaseline = 'middle';
    g.fillStyle = COLOURS.held;
    g.fillRect(left, 8, 18, 3);
    g.fillStyle = COLOURS.text;
    g.fillText('input spectrum', left + 24, 10);
    g.fillStyle = COLOURS.total;
    g.fillRect(left + 140, 8, 18, 3);
    g.fillStyle = COLOURS.text;
    g.fillText('output spectrum (dBFS, live)', left + 164, 10);
  }
}
