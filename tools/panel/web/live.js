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
let last = [];            // the latest code per input (a failure first)
let lastValue = [];       // and its reading in the input's unit
let lastRange = [];       // its min and max, where the input averages
let channels = [];        // each input's name, unit, decimals and averaging
let lastDigital = null;   // the latest digital inputs
const stream = new LiveStream({
  onBlock,
  onLost: showLost,
  onBusy: (text) => { $('page-error').textContent = text; },
  onOpen: () => { $('page-error').textContent = ''; },
});
let rateCount = 0;

export function drawChart() { drawEveryFrame(chart); }

// The stream's columns of input `i`: an input that averages N times reads
// N conversions one after another.
function columnsOf(i) {
  if (!channels.length) return [i, 1];
  let first = 0;
  for (let k = 0; k < i; ++k) first += channels[k].average || 1;
  return [first, channels[i].average || 1];
}

function showLastValues() {
  const body = $('last-values').tBodies[0];
  const n = channels.length || chart.scale.length;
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
    setText($('ai-mv-' + c), v === undefined || v < 0 ? '' : chart.mv(columnsOf(c)[0], v).toFixed(3));
    const u = lastValue[c];
    const ch = channels[c];
    const range = lastRange[c];
    setText($('ai-value-' + c), u === undefined || u === null || !ch ? ''
      : u.toFixed(ch.decimals) + ' ' + ch.unit + (range
        ? ' (' + range[0].toFixed(ch.decimals) + ' to ' + range[1].toFixed(ch.decimals)
          + ', mean of ' + ch.average + ')' : ''));
  }
}

async function loadHistory() {
  const h = await get(dev('/history?' + chart.historyQuery()));
  epoch = h.epoch;
  stats.epoch = epoch;  // which history the page shows, for benchmarks
  last = [];
  lastValue = [];
  lastRange = [];
  channels = h.channels || [];
  $('last-values').tBodies[0].textContent = '';
  chart.start(h);
  showSchedule(h.schedule, channels);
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
    const inputs = channels.length || b.analog.length;
    for (let c = 0; c < inputs; ++c) {
      // The reading's last code, or the failure that failed it.
      const [first, count] = columnsOf(c);
      const codes = b.analog.slice(first, first + count).map((a) => a[n - 1]);
      last[c] = codes.find((v) => v < 0) ?? codes[codes.length - 1];
      lastValue[c] = b.values ? b.values[c][n - 1] : undefined;
      const lo = b.min && b.min[c] ? b.min[c][n - 1] : null;
      lastRange[c] = lo === null || lastValue[c] === null ? null : [lo, b.max[c][n - 1]];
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
