// The Tavix panel's page: talks to the panel's JSON API (docs/panel.md).
'use strict';

const $ = (id) => document.getElementById(id);
const CHANNELS = 16;       // analog input channels offered
const DI_BITS = 16;
const DO_BITS = 8;
const EEPROM_PAGE = 64;    // words per table page
const MODEL_POLL_MS = 500; // how often the page asks for the model's changes
const SCROLL_AHEAD = 0.5;  // seconds the chart scrolls on past the latest block
const COLORS = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b',
  '#e377c2', '#7f7f7f', '#bcbd22', '#17becf', '#393b79', '#637939', '#8c6d31',
  '#843c39', '#7b4173', '#3182bd'];

// The panel's own numbers for tests and benchmarks.
const stats = { frames: 0, samples: 0, missed: 0, blocks: 0, drawMs: 0 };
window.tavixPanel = stats;

// ---- the API -------------------------------------------------------------
class ApiError extends Error {}

// The access token of the printed address, when the panel has one. It lives
// in the page and in this tab's storage (which no other port's page can
// read), never in a cookie (which the browser would send to every port of
// the host), and leaves the address bar and the history at once.
const TOKEN_KEY = 'tavix-panel-token';
const token = (() => {
  const address = new URL(window.location.href);
  const given = address.searchParams.get('token');
  if (given === null) return window.sessionStorage.getItem(TOKEN_KEY);
  window.sessionStorage.setItem(TOKEN_KEY, given);
  address.searchParams.delete('token');
  window.history.replaceState(null, '', address.pathname + address.search + address.hash);
  return given;
})();
const tokenHeader = token === null ? {} : { 'X-Tavix-Token': token };
// The stream cannot send a header: its address carries the token.
const withToken = (path) => (token === null ? path
  : path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token));

async function call(method, path, body) {
  let res;
  try {
    res = await fetch(path, {
      method,
      headers: body === undefined ? { ...tokenHeader }
        : { ...tokenHeader, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      credentials: 'omit',
    });
  } catch (e) {
    throw new ApiError('the panel does not answer (' + e.message + ')');
  }
  let json = null;
  try { json = await res.json(); } catch (e) { /* no JSON body */ }
  if (!res.ok) {
    throw new ApiError((json && json.message) || ('HTTP ' + res.status));
  }
  return json;
}
const get = (path) => call('GET', path);
const post = (path, body) => call('POST', path, body);

let device = 0;
const dev = (rest) => 'api/devices/' + device + rest;
const command = (body) => post(dev('/command'), body);

// The library's argument ranges, [lo, hi] by field, from GET /api/limits
// (read before the devices, so every control below has them).
let limits = null;
const lo = (field) => limits[field][0];
const hi = (field) => limits[field][1];

// Runs `work`, showing its failure (or clearing the last one) in `errorId`.
async function guarded(errorId, work) {
  try {
    const r = await work();
    $(errorId).textContent = '';
    return r;
  } catch (e) {
    $(errorId).textContent = e.message;
    return undefined;
  }
}

function parseNumber(text, lo, hi, what) {
  const t = String(text).trim();
  const v = /^0x[0-9a-f]+$/i.test(t) ? parseInt(t, 16)
    : /^\d+$/.test(t) ? parseInt(t, 10) : NaN;
  if (!Number.isInteger(v) || v < lo || v > hi) {
    throw new ApiError(what + ' must be a number from ' + lo + ' to ' + hi +
      ' (decimal or 0x hexadecimal), not "' + t + '"');
  }
  return v;
}
const hex4 = (v) => '0x' + v.toString(16).toUpperCase().padStart(4, '0');

function download(name, text) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text], { type: 'text/csv' }));
  a.download = name;
  document.body.appendChild(a);
  a.click();
  setTimeout(() => { URL.revokeObjectURL(a.href); a.remove(); }, 1000);
}

// ---- status --------------------------------------------------------------
let lastStatus = null;
function showStatus(st) {
  lastStatus = st;
  const link = $('link');
  link.textContent = st.link;
  link.className = 'badge ' + st.link;
  $('link-text').textContent = st.link_text;
  $('ident').textContent = st.device_id === null ? 'id ?'
    : 'id ' + st.device_id + ' (' + hex4(st.device_id) + '), info word ' + hex4(st.info_word);
  $('counts').textContent = st.exchanges + ' exchanges, ' + st.failed +
    ' failed, ' + st.refused + ' refused';
  const failing = st.link !== 'up';
  $('analog-in-error').textContent = failing ? st.link_text +
    (st.last_error ? ' (last failure: ' + st.last_error + ')' : '') : '';
}

// ---- the chart -----------------------------------------------------------
// Samples are folded into one bucket per couple of pixels, min and max per
// channel, so a short peak stays visible whatever the window.
const chart = {
  plot: null, window: 60, buckets: 600, width: 0.1, slots: [], latest: 0, latestAt: 0,
  schedule: null, scale: [], epoch: -1, paused: false, dirty: false,
  last: [], lastDigital: null,
};

function mv(c, code) {
  const s = chart.scale[c];
  return s[0] + (s[1] - s[0]) * code / 65535;
}

function resetBuckets() {
  chart.width = chart.window / chart.buckets;
  chart.slots = new Array(chart.buckets + 2).fill(null);
}

function slot(k) {
  const i = ((k % chart.slots.length) + chart.slots.length) % chart.slots.length;
  let s = chart.slots[i];
  if (!s || s.k !== k) {
    const n = chart.scale.length;
    s = chart.slots[i] = { k, min: new Array(n).fill(null), max: new Array(n).fill(null) };
  }
  return s;
}

function fold(s, c, v) {
  if (s.min[c] === null || v < s.min[c]) s.min[c] = v;
  if (s.max[c] === null || v > s.max[c]) s.max[c] = v;
}

function makePlot() {
  const el = $('chart');
  el.textContent = '';
  const n = chart.scale.length;
  const series = [{ label: 't (s)' }];
  for (let c = 0; c < n; ++c) {
    series.push({ label: 'AI' + chart.schedule.analog[c].channel + ' (mV)',
      stroke: COLORS[chart.schedule.analog[c].channel % COLORS.length],
      width: 1, points: { show: false }, spanGaps: false });
  }
  const empty = [[]].concat(series.slice(1).map(() => []));
  chart.plot = new uPlot({
    width: Math.max(300, el.clientWidth || 800), height: 320,
    series, legend: { live: false },
    scales: {
      x: { time: false, range: () => [-chart.window, 0] },
      y: { range: (u, lo, hi) => yRange(lo, hi) },
    },
    axes: [{ label: 'seconds before the latest sample' }, { label: 'mV', size: 70 }],
    hooks: { draw: [() => { stats.frames += 1; }] },
  }, empty, el);
}

function yRange(lo, hi) {
  if (!$('autoscale').checked && chart.scale.length) {
    const all = chart.scale.flat();
    return [Math.min(...all), Math.max(...all)];
  }
  if (lo === null || hi === null || lo === undefined) return [0, 1];
  if (lo === hi) return [lo - 1, hi + 1];
  const pad = (hi - lo) * 0.05;
  return [lo - pad, hi + pad];
}

// The device's time now, as the page estimates it: the latest sample's time
// plus the time since it arrived, so the chart scrolls smoothly between
// blocks (and stops soon when they stop).
function deviceNow() {
  const ahead = (performance.now() - chart.latestAt) / 1000;
  return chart.latest + Math.min(Math.max(ahead, 0), SCROLL_AHEAD);
}

function chartData() {
  const n = chart.scale.length;
  const now = deviceNow();
  const kLatest = Math.floor(now / chart.width);
  const kFirst = kLatest - chart.buckets;
  const xs = [];
  const ys = Array.from({ length: n }, () => []);
  for (let k = kFirst; k <= kLatest; ++k) {
    const i = ((k % chart.slots.length) + chart.slots.length) % chart.slots.length;
    const s = chart.slots[i];
    if (!s || s.k !== k) continue;
    const t = k * chart.width - now;
    xs.push(t, t + chart.width / 2);
    for (let c = 0; c < n; ++c) {
      ys[c].push(s.min[c] === null ? null : mv(c, s.min[c]),
                 s.max[c] === null ? null : mv(c, s.max[c]));
    }
  }
  return [xs].concat(ys);
}

// Draws every animation frame while the chart moves.
function redraw() {
  const moving = performance.now() - chart.latestAt < SCROLL_AHEAD * 1000;
  if (chart.plot && !chart.paused && (chart.dirty || moving)) {
    const t0 = performance.now();
    chart.plot.setData(chartData());
    stats.drawMs += performance.now() - t0;
    chart.dirty = false;
  }
  requestAnimationFrame(redraw);
}

function showLastValues() {
  const body = $('last-values').tBodies[0];
  const n = chart.scale.length;
  if (body.rows.length !== n) {
    body.textContent = '';
    for (let c = 0; c < n; ++c) {
      const row = body.insertRow();
      row.insertCell().textContent = 'AI' + chart.schedule.analog[c].channel;
      row.insertCell().id = 'ai-code-' + c;
      row.insertCell().id = 'ai-mv-' + c;
    }
  }
  for (let c = 0; c < n; ++c) {
    const v = chart.last[c];
    $('ai-code-' + c).textContent = v === undefined ? '' : v < 0 ? (v === -2 ? 'refused' : 'no reply') : v;
    $('ai-mv-' + c).textContent = v === undefined || v < 0 ? '' : mv(c, v).toFixed(3);
  }
}

async function loadHistory() {
  const width = Math.max(300, $('chart').clientWidth || 800);
  chart.buckets = Math.max(100, Math.round(width / 2));
  const h = await get(dev('/history?window_ms=' + chart.window * 1000 +
    '&buckets=' + chart.buckets));
  chart.schedule = h.schedule;
  chart.scale = h.scale;
  chart.epoch = h.epoch;
  chart.latest = h.now;
  chart.latestAt = performance.now();
  chart.last = [];
  resetBuckets();
  for (let b = 0; b < h.start.length; ++b) {
    if (!h.samples[b]) continue;
    const s = slot(Math.floor((h.start[b] + chart.width / 2) / chart.width));
    h.analog.forEach((a, c) => {
      if (a.min[b] !== null) { fold(s, c, a.min[b]); fold(s, c, a.max[b]); }
    });
  }
  showSchedule(h.schedule);
  makePlot();
  showLastValues();
  chart.dirty = true;
  return h.next;
}

// ---- the live stream -----------------------------------------------------
let stream = null;
let rateCount = 0;
let recording = null;

async function startStream() {
  if (stream) stream.close();
  const next = await guarded('analog-in-error', loadHistory);
  if (next === undefined) { setTimeout(startStream, 1000); return; }
  stream = new EventSource(withToken(dev('/stream?from=' + next)));
  stream.addEventListener('samples', (ev) => onBlock(JSON.parse(ev.data)));
  stream.onerror = () => {
    $('link').textContent = 'panel lost';
    $('link').className = 'badge lost';
    $('page-error').textContent = 'the connection to the panel was lost; retrying';
  };
  stream.onopen = () => { $('page-error').textContent = ''; };
}

function onBlock(b) {
  stats.blocks += 1;
  showStatus(b.status);
  if (b.epoch !== chart.epoch) { startStream(); return; }
  if (b.missed) {
    stats.missed += b.missed;
    $('missed').textContent = stats.missed + ' samples missed (the page fell behind)';
  }
  const n = b.t.length;
  stats.samples += n;
  rateCount += n;
  for (let i = 0; i < n; ++i) {
    const s = slot(Math.floor(b.t[i] / chart.width));
    for (let c = 0; c < b.analog.length; ++c) {
      const v = b.analog[c][i];
      chart.last[c] = v;
      if (v >= 0) fold(s, c, v);
    }
    if (b.digital[i] !== null) chart.lastDigital = b.digital[i];
    if (recording) recordRow(b, i);
  }
  if (n) {
    chart.latest = b.t[n - 1];
    chart.latestAt = performance.now();
    chart.dirty = true;
    showLastValues();
    showDigitalInputs(chart.lastDigital);
  }
}

setInterval(() => {
  $('rate').textContent = rateCount + ' samples/s';
  rateCount = 0;
}, 1000);

// ---- schedule ------------------------------------------------------------
function buildChannelBoxes() {
  const box = $('channels');
  for (let c = 0; c < CHANNELS; ++c) {
    const l = document.createElement('label');
    l.innerHTML = '<input type="checkbox" id="ch-' + c + '"> ' + c;
    box.appendChild(l);
  }
}

function showSchedule(s) {
  for (let c = 0; c < CHANNELS; ++c) $('ch-' + c).checked = false;
  for (const a of s.analog) if (a.channel < CHANNELS) $('ch-' + a.channel).checked = true;
  if (s.analog.length) {
    $('range').value = s.analog[0].range;
    $('setting').value = s.analog[0].setting;
  }
  $('interval').value = s.interval_ms;
}

async function applySchedule() {
  await guarded('analog-in-error', async () => {
    const range = Number($('range').value);
    const setting = parseNumber($('setting').value, lo('setting'), hi('setting'), 'the setting');
    const analog = [];
    for (let c = 0; c < CHANNELS; ++c) {
      if ($('ch-' + c).checked) analog.push({ channel: c, setting, range });
    }
    const interval = Number($('interval').value);
    await post(dev('/schedule'), { analog, digital_inputs: true, interval_ms: interval });
  });
  startStream();
}

// ---- recording -----------------------------------------------------------
function recordRow(b, i) {
  const cols = [b.t[i].toFixed(6), b.first + i];
  for (let c = 0; c < b.analog.length; ++c) {
    const v = b.analog[c][i];
    cols.push(v, v >= 0 ? mv(c, v).toFixed(3) : '');
  }
  cols.push(b.digital[i] === null ? '' : b.digital[i]);
  recording.push(cols.join(','));
}

function toggleRecording() {
  if (!recording) {
    const head = ['time_s', 'seq'];
    for (const a of chart.schedule.analog) head.push('ai' + a.channel + '_code', 'ai' + a.channel + '_mv');
    head.push('digital_inputs');
    recording = [head.join(',')];
    $('record').textContent = 'Stop and download';
    return;
  }
  const text = recording.join('\n') + '\n';
  recording = null;
  $('record').textContent = 'Record CSV';
  download('tavix-record-' + new Date().toISOString().replace(/[:.]/g, '-') + '.csv', text);
}

// ---- digital inputs and outputs ------------------------------------------
function buildDigital() {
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

function showDigitalInputs(v) {
  if (v === null || v === undefined) return;
  $('di-error').textContent = v < 0 ? (v === -2 ? 'the device refused to read the digital inputs'
    : 'no valid reply to the digital inputs') : '';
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
// The switches, sliders and boxes show what the device reads back (the
// service's device model), never what was clicked: a command that failed
// leaves them as the device is.
let modelNext = null;

function showDigitalOutputs(o) {
  const v = o.read_back === null ? null : o.read_back.value;
  $('do-readback').textContent = v === null ? '?' : hex4(v);
  for (let b = 0; b < DO_BITS; ++b) $('do-' + b).checked = v !== null && ((v >> b) & 1) === 1;
}

function showAnalogOutput(c, o) {
  const v = o && o.read_back ? o.read_back.value : null;
  $('ao-readback-' + c).textContent = v === null ? '?' : v + ' (' + hex4(v) + ')';
  if (v === null) return;
  $('ao-slider-' + c).value = v;
  $('ao-value-' + c).value = v;
}

function showOutputs(s) {
  showDigitalOutputs(s.digital_outputs);
  const rows = $('ao').tBodies[0].rows.length;
  for (let c = 0; c < rows; ++c) showAnalogOutput(c, s.analog_outputs[c]);
}

async function loadState() {
  const s = await get(dev('/state'));
  showOutputs(s);
  if (modelNext === null) modelNext = s.seq + 1;
  return s;
}

function showEvent(e) {
  $('model-event').textContent = e.kind + ': ' + e.text + ' (at ' + e.time.toFixed(1) + ' s)';
  $('model-event').dataset.kind = e.kind;
}

// Follows the model's changes: its events go to the status, any other
// change to the controls.
let watchedDevice = null;
async function watchModel(which) {
  if (watchedDevice !== which) return;
  try {
    const r = await get(dev('/changes?from=' + modelNext));
    let outputs = r.state !== undefined;
    for (const c of r.changes) {
      if (c.kind === 'event') showEvent(c.event);
      else if (c.kind !== 'failure') outputs = true;
    }
    modelNext = r.next;
    if (outputs) await loadState();
  } catch (e) { /* the stream's status already shows a lost panel */ }
  setTimeout(() => watchModel(which), MODEL_POLL_MS);
}

// ---- analog outputs ------------------------------------------------------
function buildAnalogOutputs() {
  const body = $('ao').tBodies[0];
  body.textContent = '';
  const n = Math.min(16, Math.max(1, Number($('ao-count').value) || 4));
  for (let c = 0; c < n; ++c) {
    const row = body.insertRow();
    row.insertCell().textContent = 'AO' + c;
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

async function updateAnalog() {
  await guarded('ao-error', async () => {
    try {
      await command({ op: 'da-update' });
    } finally {
      await loadState().catch(() => {});
    }
  });
}

// ---- EEPROM --------------------------------------------------------------
let eepromStart = 0;

async function readWords(start, count) {
  const r = await get(dev('/eeprom?start=' + start + '&count=' + count));
  return r.words;
}

async function loadEeprom() {
  await guarded('eeprom-error', async () => {
    eepromStart = parseNumber($('eeprom-start').value, lo('address'),
      hi('address') - EEPROM_PAGE + 1, 'the address');
    $('eeprom-start').value = hex4(eepromStart);
    const words = await readWords(eepromStart, EEPROM_PAGE);
    const table = $('eeprom-table');
    table.textContent = '';
    const head = table.createTHead().insertRow();
    head.appendChild(document.createElement('th'));
    for (let c = 0; c < 8; ++c) {
      const th = document.createElement('th');
      th.textContent = '+' + c;
      head.appendChild(th);
    }
    const body = table.createTBody();
    for (let r = 0; r < EEPROM_PAGE / 8; ++r) {
      const row = body.insertRow();
      const th = document.createElement('th');
      th.textContent = hex4(eepromStart + r * 8);
      row.appendChild(th);
      for (let c = 0; c < 8; ++c) {
        const address = eepromStart + r * 8 + c;
        const cell = row.insertCell();
        cell.id = 'eep-' + address;
        cell.dataset.address = address;
        showWord(cell, words[r * 8 + c]);
        cell.addEventListener('click', () => editWord(cell));
      }
    }
  });
}

function showWord(cell, v) {
  cell.textContent = '';
  cell.dataset.value = v === null ? '' : v;
  if (v === null) { cell.textContent = '?'; return; }
  cell.append(hex4(v));
  const small = document.createElement('small');
  small.textContent = v;
  cell.appendChild(small);
}

function editWord(cell) {
  if (cell.querySelector('input')) return;
  const input = document.createElement('input');
  input.value = cell.dataset.value === '' ? '' : hex4(Number(cell.dataset.value));
  cell.textContent = '';
  cell.appendChild(input);
  input.focus();
  input.select();
  const address = Number(cell.dataset.address);
  const restore = () => showWord(cell, cell.dataset.value === '' ? null : Number(cell.dataset.value));
  input.addEventListener('keydown', async (ev) => {
    if (ev.key === 'Escape') { restore(); return; }
    if (ev.key !== 'Enter') return;
    const ok = await guarded('eeprom-error', async () => {
      const value = parseNumber(input.value, lo('value'), hi('value'), 'the word at ' + hex4(address));
      await command({ op: 'eeprom-write', address, value });
      const back = await command({ op: 'eeprom-read', address });
      showWord(cell, back.value);
      if (back.value !== value) {
        throw new ApiError('the word at ' + hex4(address) + ' reads back as ' +
          hex4(back.value) + ', not ' + hex4(value));
      }
      return true;
    });
    if (!ok && cell.querySelector('input')) input.focus();
  });
  input.addEventListener('blur', () => { if (cell.contains(input)) restore(); });
}

async function exportEeprom() {
  await guarded('eeprom-error', async () => {
    const start = parseNumber($('export-start').value, lo('address'), hi('address'), 'the first address');
    const count = parseNumber($('export-count').value, 1, hi('address') + 1 - start, 'the number of words');
    const lines = ['address,value'];
    for (let a = start; a < start + count; a += 256) {
      const n = Math.min(256, start + count - a);
      const words = await readWords(a, n);
      words.forEach((w, i) => lines.push((a + i) + ',' + w));
    }
    download('tavix-eeprom-' + hex4(start) + '-' + count + '.csv', lines.join('\n') + '\n');
  });
}

// ---- calibration ---------------------------------------------------------
async function calibrate() {
  if (!window.confirm('Send the calibration command to the device? ' +
    'It changes the device\'s calibration.')) return;
  $('cal-result').textContent = 'calibrating...';
  const r = await guarded('cal-error', () => command({ op: 'cal', confirm: true }));
  $('cal-result').textContent = r ? 'calibrated at ' + new Date().toLocaleTimeString() : '';
}

// ---- start ---------------------------------------------------------------
async function selectDevice() {
  device = Number($('device').value);
  startStream();
  modelNext = null;
  watchedDevice = device;
  buildAnalogOutputs();
  await guarded('do-error', loadState);
  watchModel(device);
  loadEeprom();
}

async function start() {
  buildChannelBoxes();
  buildDigital();
  $('apply-schedule').addEventListener('click', applySchedule);
  $('window').addEventListener('change', () => {
    chart.window = Number($('window').value);
    startStream();
  });
  $('pause').addEventListener('click', () => {
    chart.paused = !chart.paused;
    $('pause').textContent = chart.paused ? 'Resume' : 'Pause';
    chart.dirty = true;
  });
  $('autoscale').addEventListener('change', () => { chart.dirty = true; if (chart.plot) chart.plot.redraw(); });
  $('record').addEventListener('click', toggleRecording);
  $('ao-count').addEventListener('change', buildAnalogOutputs);
  $('ao-update').addEventListener('click', updateAnalog);
  $('eeprom-load').addEventListener('click', loadEeprom);
  $('eeprom-prev').addEventListener('click', () => {
    $('eeprom-start').value = hex4(Math.max(lo('address'), eepromStart - EEPROM_PAGE));
    loadEeprom();
  });
  $('eeprom-next').addEventListener('click', () => {
    $('eeprom-start').value = hex4(Math.min(hi('address') + 1 - EEPROM_PAGE, eepromStart + EEPROM_PAGE));
    loadEeprom();
  });
  $('export').addEventListener('click', exportEeprom);
  $('cal').addEventListener('click', calibrate);
  $('device').addEventListener('change', selectDevice);

  loadDevices();
}

async function loadDevices() {
  if (!limits) limits = await guarded('page-error', () => get('api/limits'));
  const list = limits && await guarded('page-error', () => get('api/devices'));
  if (!list) { setTimeout(loadDevices, 2000); return; }
  for (const d of list.devices) {
    const o = document.createElement('option');
    o.value = d.index;
    o.textContent = d.status.name;
    $('device').appendChild(o);
  }
  showStatus(list.devices[0].status);
  redraw();
  selectDevice();
}

start();
