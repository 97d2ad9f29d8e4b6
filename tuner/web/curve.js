// The response plot: logarithmic frequency from 20 Hz to Nyquist, gain in dB fitted to the
// curve, the response with and without the loudness offset, the offset itself and a marker for
// each band at its applied gain.
import { BAND_CENTRES } from './engine.js';

const LOWEST_HZ = 20;
export const COLOURS = {
  background: '#10161d',
  grid: '#2a3642',
  zero: '#5a6b7b',
  text: '#a9b8c6',
  total: '#ffb347',
  bands: '#5fb3ff',
  offset: '#c792ea',
  marker: '#e8eef3',
  held: '#7d8a96',
  target: '#7fd67f',
};

// Log-spaced frequencies with every band centre below Nyquist among them.
export function curveFrequencies(sampleRate, points = 600) {
  const nyquist = sampleRate / 2;
  const frequencies = [];
  for (let i = 0; i < points; ++i) frequencies.push(LOWEST_HZ * (nyquist / LOWEST_HZ) ** (i / (points - 1)));
  for (const centre of BAND_CENTRES) if (centre < nyquist) frequencies.push(centre);
  return [...new Set(frequencies)].sort((a, b) => a - b);
}

function dbRange(values) {
  let low = -6;
  let high = 6;
  for (const v of values) {
    low = Math.min(low, v);
    high = Math.max(high, v);
  }
  return [Math.floor((low - 2) / 6) * 6, Math.ceil((high + 2) / 6) * 6];
}

const frequencyLabel = (hz) => (hz >= 1000 ? `${hz / 1000}k` : `${hz}`);

// The canvas's pixels made to match its size on screen at the display's pixel ratio; gives its
// 2D context, drawing in CSS pixels, and that size.
export function fitCanvas(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth || canvas.width;
  const height = canvas.clientHeight || canvas.height;
  if (canvas.width !== Math.round(width * ratio)) canvas.width = Math.round(width * ratio);
  if (canvas.height !== Math.round(height * ratio)) canvas.height = Math.round(height * ratio);
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { g, width, height };
}

// `plot`: {sampleRate, frequencies, total, bands, applied, bandActive, held, offsetDb, active,
// bypass}; `bypass` is false, 'flat' (all gains at 0 dB) or 'off' (the effect switched off)
export function drawCurve(canvas, plot) {
  const { g, width, height } = fitCanvas(canvas);

  g.font = '12px system-ui, sans-serif';
  const rows = legendRows(g, plot, width - 48 - 16);
  const margin = { left: 48, right: 16, top: 18 + 16 * rows.length, bottom: 30 };
  const plotWidth = width - margin.left - margin.right;
  const plotHeight = height - margin.top - margin.bottom;
  const nyquist = plot.sampleRate / 2;
  const target = plot.target ?? [];
  const [low, high] = dbRange([...plot.total, ...plot.bands, ...plot.applied, plot.offsetDb, ...target.filter(Number.isFinite)]);
  const x = (hz) => margin.left + (plotWidth * Math.log(hz / LOWEST_HZ)) / Math.log(nyquist / LOWEST_HZ);
  const y = (db) => margin.top + (plotHeight * (high - db)) / (high - low);

  g.fillStyle = COLOURS.background;
  g.fillRect(0, 0, width, height);
  g.font = '12px system-ui, sans-serif';
  g.lineWidth = 1;

  // Grid: decades and their 2 and 5, every 6 dB (3 dB when the range is small).
  g.strokeStyle = COLOURS.grid;
  g.fillStyle = COLOURS.text;
  g.textAlign = 'center';
  g.textBaseline = 'top';
  for (const hz of [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000]) {
    if (hz > nyquist) continue;
    g.beginPath();
    g.moveTo(x(hz), margin.top);
    g.lineTo(x(hz), margin.top + plotHeight);
    g.stroke();
    g.fillText(frequencyLabel(hz), x(hz), margin.top + plotHeight + 6);
  }
  g.textAlign = 'right';
  g.textBaseline = 'middle';
  const step = high - low <= 24 ? 3 : 6;
  for (let db = low; db <= high; db += step) {
    g.strokeStyle = db === 0 ? COLOURS.zero : COLOURS.grid;
    g.beginPath();
    g.moveTo(margin.left, y(db));
    g.lineTo(margin.left + plotWidth, y(db));
    g.stroke();
    g.fillText(`${db > 0 ? '+' : ''}${db}`, margin.left - 6, y(db));
  }
  g.save();
  g.translate(12, margin.top + plotHeight / 2);
  g.rotate(-Math.PI / 2);
  g.textAlign = 'center';
  g.fillText('dB', 0, 0);
  g.restore();

  g.save();
  g.beginPath();
  g.rect(margin.left, margin.top, plotWidth, plotHeight);
  g.clip();

  // Band centres, each with its applied gain: filled when the band runs, hollow when the device
  // rule holds it flat, a small tick when its gain is 0 (off).
  BAND_CENTRES.forEach((hz, band) => {
    if (hz >= nyquist) return;
    g.strokeStyle = COLOURS.grid;
    g.setLineDash([2, 4]);
    g.beginPath();
    g.moveTo(x(hz), margin.top);
    g.lineTo(x(hz), margin.top + plotHeight);
    g.stroke();
    g.setLineDash([]);
    g.beginPath();
    g.arc(x(hz), y(plot.applied[band]), 5, 0, 2 * Math.PI);
    if (plot.held[band]) {
      g.strokeStyle = COLOURS.held;
      g.stroke();
    } else if (plot.bandActive[band]) {
      g.fillStyle = COLOURS.marker;
      g.fill();
    } else {
      g.strokeStyle = COLOURS.marker;
      g.stroke();
    }
  });

  if (plot.active) {
    g.strokeStyle = COLOURS.offset;
    g.setLineDash([6, 4]);
    g.beginPath();
    g.moveTo(margin.left, y(plot.offsetDb));
    g.lineTo(margin.left + plotWidth, y(plot.offsetDb));
    g.stroke();
    g.setLineDash([]);
  }

  const line = (values, colour, width, dash = []) => {
    g.strokeStyle = colour;
    g.lineWidth = width;
    g.setLineDash(dash);
    g.beginPath();
    plot.frequencies.forEach((hz, i) => (i ? g.lineTo(x(hz), y(values[i])) : g.moveTo(x(hz), y(values[i]))));
    g.stroke();
    g.setLineDash([]);
    g.lineWidth = 1;
  };
  // A loaded target, lined up with the bands alone over its range (the level is free); no line
  // where it has no value.
  if (plot.target) {
    g.strokeStyle = COLOURS.target;
    g.lineWidth = 2;
    g.beginPath();
    let drawing = false;
    plot.frequencies.forEach((hz, i) => {
      const db = plot.target[i];
      if (!Number.isFinite(db)) {
        drawing = false;
        return;
      }
      if (drawing) g.lineTo(x(hz), y(db));
      else g.moveTo(x(hz), y(db));
      drawing = true;
    });
    g.stroke();
    g.lineWidth = 1;
  }
  line(plot.bands, plot.bypass ? COLOURS.held : COLOURS.bands, 1.5, [5, 3]);
  line(plot.total, plot.bypass ? COLOURS.held : COLOURS.total, 2.5);
  g.restore();

  // Legend above the plot, clear of the curve, in as many rows as the width needs.
  g.textAlign = 'left';
  g.textBaseline = 'middle';
  rows.forEach((row, r) => {
    const top = 16 + 16 * r;
    let at = margin.left;
    for (const { colour, label, width: labelWidth, swatch } of row) {
      if (swatch) {
        g.fillStyle = colour;
        g.fillRect(at, top - 2, 18, 3);
      }
      g.fillStyle = swatch ? COLOURS.text : colour;
      g.fillText(label, at + (swatch ? 24 : 0), top);
      at += labelWidth + 10;
    }
  });
}

// The legend's entries laid out in rows no wider than `width`. Bypassed, every entry is in the grey
// of the kept tuning, since none of it is what is heard, and a last entry says so.
function legendRows(g, plot, width) {
  const colour = (normal) => (plot.bypass ? COLOURS.held : normal);
  const entries = [
    { colour: colour(COLOURS.total), label: plot.bypass ? 'kept tuning' : 'response with loudness offset', swatch: true },
    { colour: colour(COLOURS.bands), label: 'bands alone', swatch: true },
    { colour: colour(COLOURS.offset), label: `loudness offset ${plot.offsetDb.toFixed(2)} dB`, swatch: true },
  ];
  if (plot.target) entries.push({ colour: COLOURS.target, label: 'target (level aligned)', swatch: true });
  if (plot.bypass) {
    const label = plot.bypass === 'off' ? 'bypassed: the effect is switched off' : 'bypassed: the effect runs flat';
    entries.push({ colour: COLOURS.offset, label, swatch: false });
  }
  const rows = [[]];
  let used = 0;
  for (const entry of entries) {
    entry.width = g.measureText(entry.label).width + (entry.swatch ? 24 : 0);
    if (used > 0 && used + entry.width > width) {
      rows.push([]);
      used = 0;
    }
    rows[rows.length - 1].push(entry);
    used += entry.width + 10;
  }
  return rows;
}
