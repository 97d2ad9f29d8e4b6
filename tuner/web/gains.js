// Gains as the tuner keeps them: whole tenths of a dB within ±24 dB, and their text forms: the
// tesk-eq --gains list, the gains file for --gains @FILE, the SET_PARAM block in hex, the URL.
import { BAND_CENTRES, BANDS, DEVICES } from './engine.js';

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

// The band design is made and tested for ±24 dB: the sliders span that, and gains beyond it
// (which tesk-eq also takes, with a warning) are kept but draw the same warning.
export const TESTED_DB = 24;

// A number as typed or read from a file: a decimal comma is taken for a point ("3,5" is 3.5).
// Null unless the text is a number whose float32 value is finite, as tesk-eq requires.
export function numberOf(text) {
  let item = String(text).trim();
  if (/^[+-]?\d*,\d+$/.test(item)) item = item.replace(',', '.');
  if (item === '' || !/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(item)) return null;
  const value = Number(item);
  return Number.isFinite(Math.fround(value)) ? value : null;
}

const bandLabel = (band) => {
  const hz = BAND_CENTRES[band];
  return hz >= 1000 ? `${hz / 1000}k` : String(hz);
};
const signedDb = (db) => `${db > 0 ? '+' : ''}${db} dB`;

// A value typed into a band's box: {tenths, note} with a note when what applies is not what was
// typed, or {error} saying why the value was refused.
export function typedGain(text) {
  const typed = String(text).trim();
  const db = numberOf(typed);
  if (db === null) return { error: `"${typed}" is not a number` };
  const tenths = Math.round(db * 10);
  if (Math.abs(tenths) > MAX_TENTHS) {
    const shown = formatTenths(tenths);
    return {
      error:
        shown === typed
          ? `${typed} dB is outside the sliders' ±${TESTED_DB} dB`
          : `${typed} rounds to ${shown} dB, outside the sliders' ±${TESTED_DB} dB`,
    };
  }
  const applied = formatTenths(tenths);
  if (Math.abs(db * 10 - tenths) > 1e-9) return { tenths, note: `rounded to ${applied} dB (0.1 dB steps)` };
  if (applied !== typed.replace(',', '.')) return { tenths, note: `applied as ${applied} dB` };
  return { tenths };
}

// Ten gains from a --gains list or a gains file, as tesk-eq takes them: commas or whitespace
// between them, `#` starts a comment, ten finite numbers. Gives {tenths, warnings} or {error};
// `rounded` tells whether a value was not on the 0.1 dB grid. A gain beyond ±24 dB is kept, with
// the warning tesk-eq gives for it.
export function parseGains(text) {
  const items = text
    .split('\n')
    .map((line) => line.replace(/#.*/, ''))
    .join(' ')
    .split(/[\s,]+/)
    .filter((item) => item !== '');
  if (items.length !== BANDS) return { error: `needs ten gains, found ${items.length}` };
  const tenths = [];
  const untested = [];
  let rounded = false;
  items.forEach((item, band) => {
    const db = numberOf(item);
    if (db === null) return;
    const value = Math.round(db * 10);
    rounded ||= Math.abs(db * 10 - value) > 1e-9;
    if (Math.abs(db) > TESTED_DB) untested.push(`${bandLabel(band)} Hz at ${signedDb(db)}`);
    tenths.push(value);
  });
  if (tenths.length !== BANDS) {
    const bad = items.find((item) => numberOf(item) === null);
    return { error: `"${bad}" is not a finite number` };
  }
  const warnings = untested.length
    ? [
        `${untested.join(', ')} ${untested.length === 1 ? 'is' : 'are'} outside ±${TESTED_DB} dB, ` +
          'the range the band design is made and tested for',
      ]
    : [];
  return { tenths, rounded, warnings };
}

export function deviceName(mask) {
  return Object.keys(DEVICES).find((name) => DEVICES[name] === mask) ?? 'headphone';
}

// The tuning in the page's address: ?gains=...&device=... Gives the gains and the device to start
// with and the notes on what of the address could not be used.
export function readUrl(search) {
  const query = new URLSearchParams(search);
  const notes = [];
  let tenths = new Array(BANDS).fill(0);
  if (query.has('gains')) {
    const parsed = parseGains(query.get('gains'));
    if (parsed.error) notes.push(`The address's gains were not used: ${parsed.error}.`);
    else {
      tenths = parsed.tenths;
      notes.push(...parsed.warnings.map((warning) => `The address's gains: ${warning}.`));
    }
  }
  let device = DEVICES.headphone;
  if (query.has('device')) {
    const name = query.get('device');
    if (name in DEVICES) device = DEVICES[name];
    else notes.push(`The address names the device "${name}", which the page does not know (${Object.keys(DEVICES).join(', ')}): headphone is used.`);
  }
  return { tenths, device, notes };
}

export function writeUrl(tenths, device) {
  const query = new URLSearchParams({ gains: formatList(tenths), device: deviceName(device) });
  return `?${query.toString().replace(/%2C/g, ',')}`;
}
