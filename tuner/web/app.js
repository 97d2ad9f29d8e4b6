// The tuning page: ten band sliders, the output device and a bypass switch (all gains to 0 dB, or
// the effect switched off) drive one instance of the real effect running in an AudioWorklet, while the response curve is redrawn from the
// library's own design and the meters show what goes in and out.
import { BANDS, BAND_CENTRES, DEVICES, Engine, SPEAKER } from './engine.js';
import { curveFrequencies, drawCurve } from './curve.js';
import * as G from './gains.js';
import { mixToStereo, stereoPlan } from './channels.js';
import { fitTarget, targetCurve } from './fit.js';
import { Spectrum } from './spectrum.js';

const SAMPLE_RATE = 48000;
const EXAMPLE_SECONDS = 8;
const HELD_BANDS = 2;  // on the speaker the effect holds the 31 and 63 Hz bands flat
const LOG_LINES = 400;

const $ = (id) => document.getElementById(id);
const initial = G.readUrl(location.search);
// bypassMode: 'flat' sends all gains at 0 dB; 'off' switches the effect off (EFFECT_CMD_DISABLE)
// and keeps the tuning in it.
const state = {
  tenths: initial.tenths,
  device: initial.device,
  bypass: false,
  bypassMode: 'flat',
  target: null,
  aim: null,
  measurement: false,
};
// The address is rewritten from the first change the user makes, so that a shared link that could
// not be used whole stays there to be read and corrected.
let addressKept = true;
const frequencies = curveFrequencies(SAMPLE_RATE);
let engine = null;
// {context, node, spectrum, on} once the user first plays; `on`: the effect is enabled
let live = null;
let audio = null;  // {buffer, name}
const transport = { playing: false, source: null, offset: 0, startedAt: 0 };
let savedFileUrl = null;

const flatBypass = () => state.bypass && state.bypassMode === 'flat';
const effectOn = () => !(state.bypass && state.bypassMode === 'off');
const effectGains = () => (flatBypass() ? new Array(BANDS).fill(0) : state.tenths.map(G.gainOf));
// The effect switched on or off as the bypass asks; the worklet keeps calling process, which plays
// the tail out and then passes the audio through.
function sendSwitch() {
  if (!live || live.on === effectOn()) return;
  live.on = effectOn();
  live.node.port.postMessage({ type: live.on ? 'enable' : 'disable' });
}

// Notes about what the page was asked for and could not do as asked, at the top where they are seen.
function showNotice(notes) {
  $('notice').hidden = notes.length === 0;
  $('notice').textContent = notes.join(' ');
}

function showStatus(text, kind = '') {
  $('status').textContent = text;
  $('status').className = `status ${kind}`;
}

function log(line) {
  const pre = $('log');
  const lines = (pre.textContent ? pre.textContent.split('\n') : []).concat(line);
  pre.textContent = lines.slice(-LOG_LINES).join('\n');
}

function onEffectMessage(message) {
  if (message.type === 'meters') showMeters(message);
  else if (message.type === 'status') showStatus(`Effect running: ${message.status}`, 'ok');
  else if (message.type === 'log') log(message.line);
}

// --- Sliders -------------------------------------------------------------------------------

const sliders = [];

function buildSliders() {
  const container = $('sliders');
  BAND_CENTRES.forEach((hz, band) => {
    const column = document.createElement('div');
    column.className = 'band';
    // A text box rather than a number box: the browser's number box drops what it cannot read
    // (a decimal comma, a typo) without a word, and the page says why it refused a value.
    const value = document.createElement('input');
    value.type = 'text';
    value.inputMode = 'decimal';
    value.autocomplete = 'off';
    value.spellcheck = false;
    value.className = 'gain-value';
    value.setAttribute('aria-label', `${label(hz)} gain in dB`);
    const range = document.createElement('input');
    range.type = 'range';
    range.min = String(-G.MAX_TENTHS);
    range.max = String(G.MAX_TENTHS);
    range.step = '1';
    range.className = 'gain-slider';
    range.setAttribute('aria-label', `${label(hz)} band`);
    const name = document.createElement('span');
    name.className = 'band-name';
    name.textContent = label(hz);
    value.setAttribute('aria-describedby', 'gain-note');
    column.append(value, range, name);
    container.append(column);

    range.addEventListener('input', () => {
      showGainNote(band, '');
      setBand(band, Number(range.value));
    });
    value.addEventListener('change', () => {
      const typed = G.typedGain(value.value);
      showGainNote(band, typed.error ?? typed.note ?? '', Boolean(typed.error));
      if (typed.error) {
        value.value = G.formatTenths(state.tenths[band]);
        return;
      }
      value.value = G.formatTenths(typed.tenths);
      setBand(band, typed.tenths);
    });
    sliders.push({ range, value, column });
  });
}

// Why a typed value was refused or changed, just under its box and kept inside the sliders' area.
function showGainNote(band, text, refused = false) {
  const note = $('gain-note');
  note.textContent = text;
  note.hidden = text === '';
  note.classList.toggle('refused', refused);
  if (note.hidden) return;
  const area = $('sliders').getBoundingClientRect();
  const box = sliders[band].value.getBoundingClientRect();
  const width = note.offsetWidth;
  const centre = box.left + box.width / 2 - area.left;
  note.style.top = `${box.bottom - area.top + 4}px`;
  note.style.left = `${Math.max(0, Math.min(area.width - width, centre - width / 2))}px`;
}

const label = (hz) => (hz >= 1000 ? `${hz / 1000} kHz` : `${hz} Hz`);

function setBand(band, tenths) {
  state.tenths[band] = tenths;
  changed();
}

function showSliders() {
  const held = state.device === SPEAKER;
  sliders.forEach(({ range, value, column }, band) => {
    range.value = String(state.tenths[band]);
    range.setAttribute('aria-valuetext', `${G.formatTenths(state.tenths[band])} dB`);
    if (document.activeElement !== value) value.value = G.formatTenths(state.tenths[band]);
    column.classList.toggle('held', held && band < HELD_BANDS);
  });
  $('device-rule').textContent = held
    ? 'On the speaker the effect holds the 31 Hz and 63 Hz bands flat; their sliders keep your values for the other devices.'
    : 'On the speaker the effect would hold the 31 Hz and 63 Hz bands flat.';
}

// --- Everything that follows a change ------------------------------------------------------

function changed({ toEffect = true, byUser = true } = {}) {
  showSliders();
  if (toEffect && live) live.node.port.postMessage({ type: 'gains', gains: effectGains() });
  if (toEffect) sendSwitch();
  drawResponse();
  showExport();
  if (byUser) addressKept = false;
  if (!addressKept) history.replaceState(null, '', G.writeUrl(state.tenths, state.device));
}

function drawResponse() {
  if (!engine) return;
  const response = engine.response(state.tenths.map(G.gainOf), state.device, SAMPLE_RATE, frequencies);
  const held = BAND_CENTRES.map((_, band) => state.device === SPEAKER && band < HELD_BANDS && state.tenths[band] !== 0);
  const bypass = state.bypass && state.bypassMode;
  drawCurve($('curve'), {
    sampleRate: SAMPLE_RATE,
    frequencies,
    ...response,
    held,
    bypass,
    target: state.target && alignedTarget(response.bands),
  });
  const at1k = response.total[frequencies.indexOf(1000)];
  if (bypass === 'off') {
    $('offset').textContent =
      'Bypassed: the effect is switched off (EFFECT_CMD_DISABLE); it faded to the unprocessed signal over 10 ms ' +
      'and passes the audio through unchanged. The curve in grey is the tuning it keeps, faded in again when ' +
      'Bypass is switched off.';
    return;
  }
  if (bypass) {
    $('offset').textContent =
      'Bypassed: the effect runs with all gains at 0 dB and passes the audio through unchanged. ' +
      'The curve in grey is the tuning you keep, heard again when Bypass is switched off.';
    return;
  }
  $('offset').textContent = response.active
    ? `Loudness offset ${response.offsetDb.toFixed(2)} dB; response at 1 kHz ${at1k.toFixed(2)} dB. ` +
      'The small-signal response: the RMS limiters and the peak limiter act on loud signals on top of it.'
    : 'All gains are 0 dB: the effect passes the audio through unchanged.';
}

// --- Target and fit ------------------------------------------------------------------------

const FIT_LOWEST_HZ = 20;
const FIT_HIGHEST_HZ = 16000;

// The curve the fit aims at, where it compares it: the target, or a measurement's correction
// (the aim, or flat, minus the measurement) over the range both cover.
function aimedCurve() {
  const { target, aim } = state;
  if (!state.measurement) return target;
  const db = Array.from(target.db, (value, i) => (aim ? aim.db[i] : 0) - value);
  return {
    db,
    lowHz: Math.max(target.lowHz, aim ? aim.lowHz : 0),
    highHz: Math.min(target.highHz, aim ? aim.highHz : Infinity),
  };
}

// The aimed curve, moved by the level that lines it up with the bands, and nothing outside the
// fit's range.
function alignedTarget(bands) {
  const curve = aimedCurve();
  const low = Math.max(FIT_LOWEST_HZ, curve.lowHz);
  const high = Math.min(FIT_HIGHEST_HZ, curve.highHz);
  const inside = frequencies.map((hz) => hz >= low && hz <= high);
  let sum = 0;
  let count = 0;
  inside.forEach((yes, i) => {
    if (!yes) return;
    sum += bands[i] - curve.db[i];
    count += 1;
  });
  const level = count ? sum / count : 0;
  return Array.from(curve.db, (db, i) => (inside[i] ? db + level : NaN));
}

async function readCurve(file) {
  const text = await file.text();
  const curve = targetCurve(engine, text, file.name, SAMPLE_RATE, frequencies);
  return curve.error ? curve : { name: file.name, text, ...curve };
}

async function loadTarget(file) {
  const curve = await readCurve(file);
  if (curve.error) {
    $('target-note').textContent = curve.error;
    return;
  }
  state.target = curve;
  $('target-note').textContent = `Target ${file.name}, shown on the curve in green. Fit sets the sliders.`;
  $('fit-note').textContent = '';
  $('fit').disabled = false;
  drawResponse();
}

async function loadAim(file) {
  const curve = await readCurve(file);
  if (curve.error) {
    $('target-note').textContent = curve.error;
    return;
  }
  state.aim = curve;
  state.measurement = true;
  $('measurement').checked = true;
  $('target-note').textContent = `A measurement is brought to ${file.name}.`;
  drawResponse();
}

function limit(id) {
  const value = Number(String($(id).value).replace(',', '.'));
  return Number.isFinite(value) && value >= 0 ? Math.min(value, 24) : 24;
}

function fit() {
  if (!state.target) return;
  const result = fitTarget(engine, state.target, {
    sampleRate: SAMPLE_RATE,
    device: state.device,
    maxBoost: limit('max-boost'),
    maxCut: limit('max-cut'),
    measurement: state.measurement,
    aim: state.measurement ? state.aim : null,
  });
  if (result.error) {
    $('fit-note').textContent = result.error;
    return;
  }
  state.tenths = result.gains.map((gain) => Math.round(gain * 10));
  showGainNote(0, '');
  const at = result.maxHz >= 1000 ? `${(result.maxHz / 1000).toFixed(2)} kHz` : `${result.maxHz.toFixed(0)} Hz`;
  $('fit-note').textContent =
    `Error ${result.rmsDb.toFixed(2)} dB RMS, largest ${result.maxDb.toFixed(2)} dB at ${at}; ` +
    `loudness offset ${result.offsetDb.toFixed(2)} dB.`;
  $('fit-note').dataset.rms = String(result.rmsDb);
  changed();
}

const isTextFile = (file) => /\.(txt|csv)$/i.test(file.name) || file.type.startsWith('text/');

function showExport() {
  $('export-list').value = `--gains ${G.formatList(state.tenths)}`;
  const file = G.formatFile(state.tenths);
  $('export-file').value = file;
  if (savedFileUrl) URL.revokeObjectURL(savedFileUrl);
  savedFileUrl = URL.createObjectURL(new Blob([file], { type: 'text/plain' }));
  $('save-file').href = savedFileUrl;
  if (engine) $('export-hex').value = G.formatHex(engine.gainsBlock(state.tenths.map(G.gainOf)));
}

async function importGains(file) {
  const parsed = G.parseGains(await file.text());
  if (parsed.error) {
    $('import-note').textContent = `${file.name}: ${parsed.error}`;
    return;
  }
  state.tenths = parsed.tenths;
  showGainNote(0, '');
  const warnings = parsed.warnings.map((warning) => ` Warning: ${warning}.`).join('');
  $('import-note').textContent = `Loaded ${file.name}${parsed.rounded ? ' (rounded to 0.1 dB)' : ''}.${warnings}`;
  changed();
}

// --- Meters --------------------------------------------------------------------------------

const dbfs = (x) => (x > 0 ? 20 * Math.log10(x) : -Infinity);
const levelWidth = (x) => `${Math.max(0, Math.min(100, ((dbfs(x) + 60) / 60) * 100))}%`;
const reductionWidth = (gain) => `${Math.max(0, Math.min(100, (-dbfs(gain) / 12) * 100))}%`;
const dbText = (x) => (x > 0 ? `${dbfs(x).toFixed(1)}` : '-inf');

function showMeters(m) {
  $('in-rms').style.width = levelWidth(m.inRms);
  $('in-peak').style.left = levelWidth(m.inPeak);
  $('out-rms').style.width = levelWidth(m.outRms);
  $('out-peak').style.left = levelWidth(m.outPeak);
  $('in-text').textContent = `${dbText(m.inPeak)} / ${dbText(m.inRms)}`;
  $('out-text').textContent = `${dbText(m.outPeak)} / ${dbText(m.outRms)}`;
  $('rms-gr').style.width = reductionWidth(m.rmsGain);
  $('peak-gr').style.width = reductionWidth(m.peakGain);
  $('rms-gr-text').textContent = `${Math.min(0, dbfs(m.rmsGain)).toFixed(1)} dB`;
  $('peak-gr-text').textContent = `${Math.min(0, dbfs(m.peakGain)).toFixed(1)} dB`;
}

// --- Audio ---------------------------------------------------------------------------------

async function ensureLive() {
  if (live) return live;
  const context = new AudioContext({ sampleRate: SAMPLE_RATE, latencyHint: 'interactive' });
  const node = await engine.createNode(context, {
    gains: effectGains(),
    device: state.device,
    meters: true,
    verbose: $('verbose').checked,
    onMessage: onEffectMessage,
  });
  node.connect(context.destination);
  const spectrum = new Spectrum(context, $('spectrum'));
  node.connect(spectrum.output);
  live = { context, node, spectrum, on: true };
  // Before the first block: a bypass that switches the effect off is already in force.
  sendSwitch();
  return live;
}

// The decoded audio as the effect gets it: more than two channels are mixed to stereo here, so
// that what is heard is what tesk-eq --downmix makes of the file.
function setAudio(decoded, name) {
  const plan = stereoPlan(decoded.numberOfChannels);
  if (plan.error) {
    $('source-name').textContent = `${name}: ${plan.error}.`;
    return;
  }
  let buffer = decoded;
  if (plan.weights) {
    const { left, right } = mixToStereo(plan.weights, decoded.length, (c) => decoded.getChannelData(c));
    buffer = new AudioBuffer({ numberOfChannels: 2, length: decoded.length, sampleRate: decoded.sampleRate });
    buffer.copyToChannel(left, 0);
    buffer.copyToChannel(right, 1);
  }
  if (transport.playing) stop();
  audio = { buffer, name };
  transport.offset = 0;
  $('source-name').textContent = `${name}: ${buffer.duration.toFixed(1)} s, ${plan.description}, played at ${SAMPLE_RATE} Hz in a loop.`;
  $('play').disabled = false;
  $('position').disabled = false;
  showPosition();
}

async function loadFile(file) {
  try {
    const decoder = live?.context ?? new OfflineAudioContext(2, 1, SAMPLE_RATE);
    setAudio(await decoder.decodeAudioData(await file.arrayBuffer()), file.name);
  } catch (error) {
    $('source-name').textContent = `${file.name}: the browser cannot decode this file (${error.message ?? error}).`;
  }
}

function loadExample() {
  const [left, right] = engine.example(SAMPLE_RATE, EXAMPLE_SECONDS);
  const buffer = new AudioBuffer({ numberOfChannels: 2, length: left.length, sampleRate: SAMPLE_RATE });
  buffer.copyToChannel(left, 0);
  buffer.copyToChannel(right, 1);
  setAudio(buffer, 'Example signal');
}

function position() {
  if (!audio) return 0;
  if (!transport.playing) return transport.offset;
  return (live.context.currentTime - transport.startedAt) % audio.buffer.duration;
}

async function play() {
  const { context, node } = await ensureLive();
  await context.resume();
  const source = new AudioBufferSourceNode(context, { buffer: audio.buffer, loop: true });
  source.connect(node);
  source.connect(live.spectrum.input);
  live.spectrum.start();
  source.start(0, transport.offset);
  transport.source = source;
  transport.startedAt = context.currentTime - transport.offset;
  transport.playing = true;
  $('play').textContent = 'Pause';
  requestAnimationFrame(tick);
}

function stop() {
  transport.offset = position();
  transport.source.stop();
  transport.source.disconnect();
  transport.source = null;
  transport.playing = false;
  $('play').textContent = 'Play';
}

const clock = (seconds) => `${Math.floor(seconds / 60)}:${String(Math.floor(seconds % 60)).padStart(2, '0')}`;

function showPosition() {
  const duration = audio?.buffer.duration ?? 0;
  const at = position();
  $('position').max = String(duration || 1);
  $('position').value = String(at);
  $('time').textContent = `${clock(at)} / ${clock(duration)}`;
}

function tick() {
  showPosition();
  if (transport.playing) requestAnimationFrame(tick);
}

function seek(seconds) {
  const wasPlaying = transport.playing;
  if (wasPlaying) stop();
  transport.offset = seconds;
  if (wasPlaying) play();
  else showPosition();
}

// --- Wiring --------------------------------------------------------------------------------

function wire() {
  $('file').addEventListener('change', (event) => event.target.files[0] && loadFile(event.target.files[0]));
  $('example').addEventListener('click', loadExample);
  $('play').addEventListener('click', () => (transport.playing ? stop() : play()));
  $('position').addEventListener('input', (event) => seek(Number(event.target.value)));
  $('device').value = G.deviceName(state.device);
  $('device').addEventListener('change', (event) => {
    state.device = DEVICES[event.target.value];
    if (live) live.node.port.postMessage({ type: 'device', device: state.device });
    changed({ toEffect: false });
  });
  $('bypass').addEventListener('change', (event) => {
    state.bypass = event.target.checked;
    changed();
  });
  $('bypass-mode').addEventListener('change', (event) => {
    state.bypassMode = event.target.value;
    changed();
  });
  $('reset').addEventListener('click', () => {
    state.tenths = new Array(BANDS).fill(0);
    changed();
  });
  $('target-file').addEventListener('change', (event) => event.target.files[0] && loadTarget(event.target.files[0]));
  $('fit').addEventListener('click', fit);
  $('aim-file').addEventListener('change', (event) => event.target.files[0] && loadAim(event.target.files[0]));
  $('measurement').addEventListener('change', (event) => {
    state.measurement = event.target.checked;
    drawResponse();
  });
  $('import-file').addEventListener('change', (event) => event.target.files[0] && importGains(event.target.files[0]));
  $('verbose').addEventListener('change', (event) =>
    live?.node.port.postMessage({ type: 'verbose', on: event.target.checked }),
  );
  for (const type of ['dragenter', 'dragover']) {
    document.addEventListener(type, (event) => {
      event.preventDefault();
      $('drop').classList.add('dragging');
    });
  }
  document.addEventListener('dragleave', () => $('drop').classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    $('drop').classList.remove('dragging');
    const file = event.dataTransfer.files[0];
    if (file) (isTextFile(file) ? loadTarget(file) : loadFile(file));
  });
  window.addEventListener('resize', drawResponse);
}

// What the browser tests drive besides the controls: offline renders through the same worklet.
function testingInterface() {
  return {
    engine,
    state: () => ({ tenths: [...state.tenths], device: state.device, bypass: state.bypass, bypassMode: state.bypassMode }),
    // The first frames of what the page plays, after any mix to stereo.
    source: (frames) =>
      audio && {
        channels: audio.buffer.numberOfChannels,
        left: Array.from(audio.buffer.getChannelData(0).subarray(0, frames)),
        right: Array.from(audio.buffer.getChannelData(1).subarray(0, frames)),
      },
    sampleRate: SAMPLE_RATE,
    // Renders two channels with the page's current gains, device and bypass (the effect switched
    // off before the first block when the bypass switches it off).
    renderCurrent: (left, right) =>
      engine.renderOffline({
        left,
        right,
        sampleRate: SAMPLE_RATE,
        gains: effectGains(),
        device: state.device,
        events: effectOn() ? [] : [{ block: 0, type: 'disable' }],
      }),
  };
}

async function start() {
  buildSliders();
  wire();
  showSliders();
  showExport();
  showNotice(initial.notes);
  try {
    engine = await Engine.load();
  } catch (error) {
    showStatus(`The effect could not be loaded: ${error.message ?? error}`, 'error');
    throw error;
  }
  showStatus('Effect loaded. Choose audio and press Play.', 'ok');
  $('example').disabled = false;
  changed({ toEffect: false, byUser: false });
  window.tuner = testingInterface();
  document.body.dataset.ready = 'true';
}

start();
