// The digital inputs' lights, the outputs' switches and sliders, and the
// device's read-back they show (the service's device model): never what
// was clicked, so a command that failed leaves them as the device is.
import { get, dev, command } from './api.js';
import { $, guarded, parseNumber, hex4, setText } from './page.js';
import { lo, hi } from './limits.js';
import { loadAlarms } from './alarms.js';

const DI_BITS = 16;
const DO_BITS = 8;
const MODEL_POLL_MS = 500; // how often the page asks for the model's changes

export function buildDigital() {
  for (let b = 0; b < DI_BITS; ++b) {
    const d = document.createElement('div');
    d.className = 'light';
    d.id = 'di-' + b;
    d.innerHTML = '<span></span>' + b;
    $('di').appendChild(d);
  }
  for (let b = 0; b < DO_BITS; ++b) {
    const d = document.createElement('label');
    d.className = 'switch';
    d.innerHTML = '<input type="checkbox" id="do-' + b + '">' + b;
    $('do').appendChild(d);
    d.firstChild.addEventListener('change', writeOutputs);
  }
}

// The channel file's analog outputs by channel: name, unit and scale.
const outputNames = new Map();

// Names the lights, switches and analog outputs the channel file names
// (GET /api/devices' `names`), each keeping its number as its title.
export function nameLines(names) {
  if (!names) return;
  const label = (el, l) => {
    if (!el) return;
    el.lastChild.textContent = l.name;
    el.title = 'bit ' + l.bit;
  };
  for (const l of names.digital_inputs) label($('di-' + l.bit), l);
  for (const l of names.digital_outputs) label($('do-' + l.bit)?.parentNode, l);
  for (const o of names.analog_outputs) outputNames.set(o.channel, o);
}

export function showDigitalInputs(v) {
  if (v === null || v === undefined) return;
  setText($('di-error'), v < 0 ? (v === -2 ? 'the device refused to read the digital inputs'
    : 'no valid reply to the digital inputs') : '');
  if (v < 0) return;
  for (let b = 0; b < DI_BITS; ++b) {
    $('di-' + b).classList.toggle('on', ((v >> b) & 1) === 1);
  }
}

async function writeOutputs() {
  let value = 0;
  for (let b = 0; b < DO_BITS; ++b) if ($('do-' + b).checked) value |= 1 << b;
  await guarded('do-error', async () => {
    try {
      await command({ op: 'do', value });
    } finally {
      await command({ op: 'rdo' }).catch(() => {});
      await loadState().catch(() => {});
    }
  });
}

// ---- the device's read-back ----------------------------------------------
let modelNext = null;

function showDigitalOutputs(o) {
  const v = o.read_back === null ? null : o.read_back.value;
  $('do-readback').textContent = v === null ? '?' : hex4(v);
  for (let b = 0; b < DO_BITS; ++b) $('do-' + b).checked = v !== null && ((v >> b) & 1) === 1;
}

function showAnalogOutput(c, o) {
  const v = o && o.read_back ? o.read_back.value : null;
  const named = outputNames.get(c);
  // In the output's unit too where the file gives one (its scale: raw to unit).
  const unit = v !== null && named && named.unit
    ? ' = ' + (named.gain * v + named.offset).toPrecision(4) + ' ' + named.unit : '';
  $('ao-readback-' + c).textContent = v === null ? '?' : v + ' (' + hex4(v) + ')' + unit;
  if (v === null) return;
  $('ao-slider-' + c).value = v;
  $('ao-value-' + c).value = v;
}

function showOutputs(s) {
  showDigitalOutputs(s.digital_outputs);
  const rows = $('ao').tBodies[0].rows.length;
  for (let c = 0; c < rows; ++c) showAnalogOutput(c, s.analog_outputs[c]);
}

export async function loadState() {
  const s = await get(dev('/state'));
  showOutputs(s);
  if (modelNext === null) modelNext = s.seq + 1;
  return s;
}

function showEvent(e) {
  $('model-event').textContent = e.kind + ': ' + e.text + ' (at ' + e.time.toFixed(1) + ' s)';
  $('model-event').dataset.kind = e.kind;
}

// Follows the model's changes of device `which` while it is shown: its
// events go to the status, any other change to the controls.
let watchedDevice = null;
export async function watchModel(which) {
  if (watchedDevice !== which) return;
  try {
    const r = await get(dev('/changes?from=' + modelNext));
    let outputs = r.state !== undefined;
    let alarms = r.state !== undefined;
    for (const c of r.changes) {
      if (c.kind === 'event') showEvent(c.event);
      else if (c.kind !== 'failure') outputs = true;
      if (c.kind === 'event' && c.event.kind === 'alarm') alarms = true;
    }
    if (alarms) loadAlarms();
    modelNext = r.next;
    if (outputs) await loadState();
  } catch (e) { /* the stream's status already shows a lost panel */ }
  setTimeout(() => watchModel(which), MODEL_POLL_MS);
}

export function watchDevice(which) {
  modelNext = null;
  watchedDevice = which;
}

// ---- analog outputs ------------------------------------------------------
export function buildAnalogOutputs() {
  const body = $('ao').tBodies[0];
  body.textContent = '';
  const n = Math.min(16, Math.max(1, Number($('ao-count').value) || 4));
  for (let c = 0; c < n; ++c) {
    const row = body.insertRow();
    const named = outputNames.get(c);
    row.insertCell().textContent = named ? named.name + ' (AO' + c + ')' : 'AO' + c;
    const slider = document.createElement('input');
    slider.type = 'range'; slider.min = lo('value'); slider.max = hi('value'); slider.id = 'ao-slider-' + c;
    const number = document.createElement('input');
    number.type = 'text'; number.size = 7; number.id = 'ao-value-' + c;
    row.insertCell().appendChild(slider);
    row.insertCell().appendChild(number);
    const back = row.insertCell();
    back.id = 'ao-readback-' + c;
    slider.addEventListener('input', () => { number.value = slider.value; });
    slider.addEventListener('change', () => writeAnalog(c, slider.value));
    number.addEventListener('change', () => writeAnalog(c, number.value));
  }
  loadState().catch(() => {});
}

async function writeAnalog(c, text) {
  await guarded('ao-error', async () => {
    try {
      const value = parseNumber(text, lo('value'), hi('value'), 'AO' + c);
      const load = document.querySelector('input[name=ao-mode]:checked').value === 'load';
      await command({ op: load ? 'da-load' : 'da', channel: c, value });
    } finally {
      await command({ op: 'rda', channel: c }).catch(() => {});
      await loadState().catch(() => {});
    }
  });
}

export async function updateAnalog() {
  await guarded('ao-error', async () => {
    try {
      await command({ op: 'da-update' });
    } finally {
      await loadState().catch(() => {});
    }
  });
}
