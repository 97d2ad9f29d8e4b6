// Gains as the tuner keeps them: whole tenths of a dB within ±24 dB, and their text forms: the
// tesk-eq --gains list, the gains file for --gains @FILE, the SET_PARAM block in hex, the URL.
import { BANDS, DEVICES } from './engine.js';

export const MAX_TENTHS = 240;

// Tenths of a dB to the float32 gain the effect receives.
export const gainOf = (tenths) => Math.fround(tenths / 10);

export function formatTenths(tenths) {
  const sign = tenths < 0 ? '-' : '';
  const size = Math.abs(tenths);
  const whole = Math.trunc(size / 10);
  const tenth = size % 10;
  return sign + whole + (tenth ? `.${tenth}` : '');
}

export const formatList = (tenths) => tenths.map(formatTenths).join(',');

export const formatFile = (tenths) =>
  `# TESK EQ band gains in dB, 31 Hz to 16 kHz (tesk-eq --gains @FILE)\n${formatList(tenths)}\n`;

export function formatHex(bytes) {
  const words = [];
  for (let i = 0; i < bytes.length; i += 4) {
    words.push(Array.from(bytes.subarray(i, i + 4), (b) => b.toString(16).padStart(2, '0')).join(''));
  }
  return words.join(' ');
}

// A typed or imported value in dB to whole tenths; null when it is not a number within range.
export function tenthsOf(value) {
  const db = typeof value === 'number' ? value : Number(String(value).trim());
  if (!Number.isFinite(db) || String(value).trim() === '') return null;
  const tenths = Math.round(db * 10);
  return Math.abs(tenths) <= MAX_TENTHS ? tenths : null;
}

// Ten gains from a --gains list or a gains file: commas or whitespace between them, `#` starts a
// comment. Gives {tenths} or {error}; `rounded` tells whether a value was not on the 0.1 dB grid.
export function parseGains(text) {
  const items = text
    .split('\n')
    .map((line) => line.replace(/#.*/, ''))
    .join(' ')
    .split(/[\s,]+/)
    .filter((item) => item !== '');
  if (items.length !== BANDS) return { error: `needs ten gains, found ${items.length}` };
  const tenths = [];
  let rounded = false;
  for (const item of items) {
    const value = tenthsOf(item);
    if (value === null) return { error: `"${item}" is not a gain from -24 to 24 dB` };
    rounded ||= Math.abs(Number(item) * 10 - value) > 1e-9;
    tenths.push(value);
  }
  return { tenths, rounded };
}

export function deviceName(mask) {
  return Object.keys(DEVICES).find((name) => DEVICES[name] === mask) ?? 'headphone';
}

// The tuning in the page's address: ?gains=...&device=...
export function readUrl(search) {
  const query = new URLSearchParams(search);
  const parsed = query.has('gains') ? parseGains(query.get('gains')) : { tenths: new Array(BANDS).fill(0) };
  const device = DEVICES[query.get('device')] ?? DEVICES.headphone;
  return { tenths: parsed.tenths ?? new Array(BANDS).fill(0), device, error: parsed.error };
}

export function writeUrl(tenths, device) {
  const query = new URLSearchParams({ gains: formatList(tenths), device: deviceName(device) });
  return `?${query.toString().replace(/%2C/g, ',')}`;
}
