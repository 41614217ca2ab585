// The page of every device at once: a live chart each, all on one stream
// (GET /api/stream?devices=0:SEQ,1:SEQ,...), each from its history.
import { get } from './api.js';
import { $, guarded } from './page.js';
import { LiveChart, drawEveryFrame } from './chart.js';
import { LiveStream } from './stream.js';
import { stats } from './stats.js';

// Per device, also for tests and benchmarks: window.tavixPanel.devices[d].
const shown = [];
stats.devices = shown;

const stream = new LiveStream({
  onBlock,
  onLost: () => { $('page-error').textContent = 'the connection to the panel was lost; retrying'; },
  onBusy: (text) => { $('page-error').textContent = text; },
  onOpen: () => { stats.opens = (stats.opens || 0) + 1; $('page-error').textContent = ''; },
});

function card(d, name) {
  const section = document.createElement('section');
  section.className = 'device';
  section.id = 'device-' + d;
  section.innerHTML = '<h2><a></a> <span class="badge">connecting</span> ' +
    '<span class="note rate"></span> <span class="note missed"></span></h2><div class="chart"></div>' +
    '<p class="error" role="alert"></p>';
  section.querySelector('a').textContent = name;
  section.querySelector('a').href = './?device=' + d;
  $('devices').appendChild(section);
  const view = {
    section, chart: new LiveChart(section.querySelector('.chart'), { height: 220 }),
    epoch: -1, loading: false, samples: 0, missed: 0, blocks: 0, breaks: 0, next: undefined,
    rateCount: 0,
    get frames() { return this.chart.frames; },
  };
  drawEveryFrame(view.chart);
  return view;
}

// The device's chart from its history; resolves to where its stream goes on.
async function loadHistory(d) {
  const v = shown[d];
  const h = await get('api/devices/' + d + '/history?' + v.chart.historyQuery());
  v.epoch = h.epoch;
  v.next = undefined;
  v.chart.start(h);
  return h.next;
}

// A device's samples changed layout: its chart starts again from the
// history, and the stream goes on with every other device where it is.
async function restart(d) {
  const v = shown[d];
  if (v.loading) return;
  v.loading = true;
  const next = await guarded('page-error', () => loadHistory(d));
  v.loading = false;
  if (next === undefined) { setTimeout(() => restart(d), 1000); return; }
  const positions = new Map(stream.next);
  positions.set(d, next);
  stream.open(positions);
}

function onBlock(b) {
  const v = shown[b.device];
  if (!v || v.loading) return;
  const badge = v.section.querySelector('.badge');
  badge.textContent = b.status.link;
  badge.className = 'badge ' + b.status.link;
  v.section.querySelector('.error').textContent = b.status.link === 'up' ? '' : b.status.link_text;
  if (b.epoch !== v.epoch) { restart(b.device); return; }
  // Every block goes on where the last one ended, across reconnections;
  // counted for the tests.
  if (v.next !== undefined && b.first !== v.next) v.breaks += 1;
  v.next = b.next;
  v.blocks += 1;
  v.samples += b.t.length;
  v.rateCount += b.t.length;
  if (b.missed) {
    v.missed += b.missed;
    v.section.querySelector('.missed').textContent = v.missed + ' samples missed (the page fell behind)';
  }
  v.chart.add(b);
}

async function start() {
  const list = await guarded('page-error', () => get('api/devices'));
  if (!list) { setTimeout(start, 2000); return; }
  for (const d of list.devices) shown[d.index] = card(d.index, d.status.name);
  const positions = new Map();
  for (const d of list.devices) {
    const next = await guarded('page-error', () => loadHistory(d.index));
    positions.set(d.index, next === undefined ? null : next);
  }
  stream.open(positions);
  setInterval(() => {
    for (const v of shown) {
      v.section.querySelector('.rate').textContent = v.rateCount + ' samples/s';
      v.rateCount = 0;
    }
  }, 1000);
}

start();
