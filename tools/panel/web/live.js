// The shown device's analog inputs: its chart from the history, then the
// live stream, the latest values, the rate and what the page missed.
import { dev, get, device } from './api.js';
import { $, guarded, setText } from './page.js';
import { LiveChart, drawEveryFrame } from './chart.js';
import { LiveStream } from './stream.js';
import { stats } from './stats.js';
import { showStatus, showLost } from './status.js';
import { showSchedule } from './schedule.js';
import { showDigitalInputs } from './outputs.js';

export const chart = new LiveChart($('chart'), { autoscale: () => $('autoscale').checked });
let epoch = -1;
let last = [];            // the latest code per channel
let lastValue = [];       // and its value in the channel's unit
let channels = [];        // each channel's name, unit and decimals
let lastDigital = null;   // the latest digital inputs
const stream = new LiveStream({
  onBlock,
  onLost: showLost,
  onOpen: () => { $('page-error').textContent = ''; },
});
let rateCount = 0;

export function drawChart() { drawEveryFrame(chart); }

function showLastValues() {
  const body = $('last-values').tBodies[0];
  const n = chart.scale.length;
  if (body.rows.length !== n) {
    body.textContent = '';
    for (let c = 0; c < n; ++c) {
      const row = body.insertRow();
      row.insertCell().textContent = channels[c] ? channels[c].name
        : 'AI' + chart.schedule.analog[c].channel;
      row.insertCell().id = 'ai-code-' + c;
      row.insertCell().id = 'ai-mv-' + c;
      row.insertCell().id = 'ai-value-' + c;
    }
  }
  for (let c = 0; c < n; ++c) {
    const v = last[c];
    setText($('ai-code-' + c), v === undefined ? '' : v < 0 ? (v === -2 ? 'refused' : 'no reply') : v);
    setText($('ai-mv-' + c), v === undefined || v < 0 ? '' : chart.mv(c, v).toFixed(3));
    const u = lastValue[c];
    setText($('ai-value-' + c), u === undefined || u === null || !channels[c] ? ''
      : u.toFixed(channels[c].decimals) + ' ' + channels[c].unit);
  }
}

async function loadHistory() {
  const h = await get(dev('/history?' + chart.historyQuery()));
  epoch = h.epoch;
  stats.epoch = epoch;  // which history the page shows, for benchmarks
  last = [];
  lastValue = [];
  channels = h.channels || [];
  $('last-values').tBodies[0].textContent = '';
  chart.start(h);
  showSchedule(h.schedule);
  showLastValues();
  return h.next;
}

// (Re)starts the chart from the history and follows the stream from there.
export async function startStream() {
  stream.close();
  const next = await guarded('analog-in-error', loadHistory);
  if (next === undefined) { setTimeout(startStream, 1000); return; }
  stream.open([[device, next]]);
}

// The status, the latest values and the lights, at most this often: the
// browser's style, layout and paint of them then cost little, whatever the
// rate of blocks.
const SHOW_MS = 100;
let latestStatus = null;
let changed = false;
setInterval(() => {
  if (!changed) return;
  changed = false;
  showStatus(latestStatus);
  showLastValues();
  showDigitalInputs(lastDigital);
}, SHOW_MS);

function onBlock(b) {
  if (b.device !== device) return;  // a block on its way as the device changed
  latestStatus = b.status;
  changed = true;
  if (b.epoch !== epoch) { showStatus(b.status); startStream(); return; }
  if (b.missed) {
    stats.missed += b.missed;
    $('missed').textContent = stats.missed + ' samples missed (the page fell behind)';
  }
  const n = b.t.length;
  stats.samples += n;
  rateCount += n;
  chart.add(b);
  if (n) {
    for (let c = 0; c < b.analog.length; ++c) {
      last[c] = b.analog[c][n - 1];
      lastValue[c] = b.values ? b.values[c][n - 1] : undefined;
    }
    for (let i = n - 1; i >= 0; --i) {
      if (b.digital[i] !== null) { lastDigital = b.digital[i]; break; }
    }
  }
}

setInterval(() => {
  setText($('rate'), rateCount + ' samples/s');
  rateCount = 0;
}, 1000);
