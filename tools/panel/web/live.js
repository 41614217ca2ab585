// The shown device's analog inputs: its chart from the history, then the
// live stream, the latest values, the rate and what the page missed.
import { dev, get, device } from './api.js';
import { $, guarded } from './page.js';
import { LiveChart, drawEveryFrame } from './chart.js';
import { LiveStream } from './stream.js';
import { stats } from './stats.js';
import { showStatus, showLost } from './status.js';
import { recordBlock } from './recording.js';
import { showSchedule } from './schedule.js';
import { showDigitalInputs } from './outputs.js';

export const chart = new LiveChart($('chart'), { autoscale: () => $('autoscale').checked });
let epoch = -1;
let last = [];            // the latest code per channel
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
      row.insertCell().textContent = 'AI' + chart.schedule.analog[c].channel;
      row.insertCell().id = 'ai-code-' + c;
      row.insertCell().id = 'ai-mv-' + c;
    }
  }
  for (let c = 0; c < n; ++c) {
    const v = last[c];
    $('ai-code-' + c).textContent = v === undefined ? '' : v < 0 ? (v === -2 ? 'refused' : 'no reply') : v;
    $('ai-mv-' + c).textContent = v === undefined || v < 0 ? '' : chart.mv(c, v).toFixed(3);
  }
}

async function loadHistory() {
  const h = await get(dev('/history?' + chart.historyQuery()));
  epoch = h.epoch;
  last = [];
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

function onBlock(b) {
  if (b.device !== device) return;  // a block on its way as the device changed
  showStatus(b.status);
  if (b.epoch !== epoch) { startStream(); return; }
  if (b.missed) {
    stats.missed += b.missed;
    $('missed').textContent = stats.missed + ' samples missed (the page fell behind)';
  }
  const n = b.t.length;
  stats.samples += n;
  rateCount += n;
  chart.add(b);
  recordBlock(b, chart);
  if (n) {
    for (let c = 0; c < b.analog.length; ++c) last[c] = b.analog[c][n - 1];
    for (let i = n - 1; i >= 0; --i) {
      if (b.digital[i] !== null) { lastDigital = b.digital[i]; break; }
    }
    showLastValues();
    showDigitalInputs(lastDigital);
  }
}

setInterval(() => {
  $('rate').textContent = rateCount + ' samples/s';
  rateCount = 0;
}, 1000);
