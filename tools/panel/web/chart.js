// A live chart of analog inputs (uPlot). Samples are folded into one bucket
// per couple of pixels, min and max per channel, so a short peak stays
// visible whatever the window, and a frame costs the same for a minute as
// for an hour. The buckets are a ring reused as time goes on, and a frame's
// points are written into arrays made once per chart, so that drawing
// allocates next to nothing (the garbage collector would take the time).
import { stats } from './stats.js';

const SCROLL_AHEAD = 0.5;  // seconds the chart scrolls on past the latest block
const COLORS = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b',
  '#e377c2', '#7f7f7f', '#bcbd22', '#17becf', '#393b79', '#637939', '#8c6d31',
  '#843c39', '#7b4173', '#3182bd'];

export class LiveChart {
  // `el` holds the chart; `autoscale()` says whether the y axis follows the
  // data or shows the inputs' whole ranges.
  constructor(el, { height = 320, autoscale = () => true } = {}) {
    this.el = el;
    this.height = height;
    this.autoscale = autoscale;
    this.plot = null;
    this.window = 60;
    this.buckets = 600;
    this.width = 0.1;
    this.slots = [];
    this.xs = new Float64Array(0);  // a frame's times, two per bucket
    this.ys = [];                   // its millivolts per channel (null: none)
    this.frame = [this.xs];         // what uPlot is given: [xs, ...ys]
    this.fullRange = [0, 1];        // every input's whole range, in mV
    this.latest = 0;
    this.latestAt = 0;
    this.schedule = null;
    this.scale = [];
    this.paused = false;
    this.dirty = false;
    this.frames = 0;  // drawn by uPlot
  }

  // The millivolts of channel `c`'s `code`.
  mv(c, code) {
    const s = this.scale[c];
    return s[0] + (s[1] - s[0]) * code / 65535;
  }

  // The history request's query for this chart's window and width.
  historyQuery() {
    const width = Math.max(300, this.el.clientWidth || 800);
    this.buckets = Math.max(100, Math.round(width / 2));
    return 'window_ms=' + this.window * 1000 + '&buckets=' + this.buckets;
  }

  // Starts again from a history reply (GET .../history).
  start(h) {
    this.schedule = h.schedule;
    this.scale = h.scale;
    this.latest = h.now;
    this.latestAt = performance.now();
    this.width = this.window / this.buckets;
    const n = this.scale.length;
    this.slots = Array.from({ length: this.buckets + 2 }, () => ({
      k: null, min: new Array(n).fill(null), max: new Array(n).fill(null),
      lo: new Array(n).fill(null), hi: new Array(n).fill(null), stale: false,
    }));
    this.xs = new Float64Array(2 * this.slots.length);
    this.ys = Array.from({ length: n }, () => []);
    this.frame = [this.xs, ...this.ys];
    const all = this.scale.flat();
    this.fullRange = all.length ? [Math.min(...all), Math.max(...all)] : [0, 1];
    for (let b = 0; b < h.start.length; ++b) {
      if (!h.samples[b]) continue;
      const s = this.slot(Math.floor((h.start[b] + this.width / 2) / this.width));
      h.analog.forEach((a, c) => {
        if (a.min[b] !== null) { fold(s, c, a.min[b]); fold(s, c, a.max[b]); }
      });
    }
    this.makePlot();
    this.dirty = true;
  }

  // Folds a stream block's samples in (failed readings, below 0, are gaps).
  add(b) {
    const n = b.t.length;
    for (let i = 0; i < n; ++i) {
      const s = this.slot(Math.floor(b.t[i] / this.width));
      for (let c = 0; c < b.analog.length; ++c) {
        const v = b.analog[c][i];
        if (v >= 0) fold(s, c, v);
      }
    }
    if (n) {
      this.latest = b.t[n - 1];
      this.latestAt = performance.now();
      this.dirty = true;
    }
  }

  // Bucket k's place in the ring, emptied when it held an older bucket.
  slot(k) {
    const i = ((k % this.slots.length) + this.slots.length) % this.slots.length;
    const s = this.slots[i];
    if (s.k !== k) {
      s.k = k;
      s.min.fill(null);
      s.max.fill(null);
    }
    s.stale = true;
    return s;
  }

  makePlot() {
    const el = this.el;
    el.textContent = '';
    const n = this.scale.length;
    const series = [{ label: 't (s)' }];
    for (let c = 0; c < n; ++c) {
      series.push({ label: 'AI' + this.schedule.analog[c].channel + ' (mV)',
        stroke: COLORS[this.schedule.analog[c].channel % COLORS.length],
        width: 1, points: { show: false }, spanGaps: false });
    }
    const empty = [[]].concat(series.slice(1).map(() => []));
    this.plot = new uPlot({
      width: Math.max(300, el.clientWidth || 800), height: this.height,
      series, legend: { live: false },
      scales: {
        x: { time: false, range: () => [-this.window, 0] },
        y: { range: (u, lo, hi) => this.yRange(lo, hi) },
      },
      axes: [{ label: 'seconds before the latest sample' }, { label: 'mV', size: 70 }],
      hooks: { draw: [() => { this.frames += 1; stats.frames += 1; }] },
    }, empty, el);
  }

  yRange(lo, hi) {
    if (!this.autoscale() && this.scale.length) return this.fullRange;
    if (lo === null || hi === null || lo === undefined) return [0, 1];
    if (lo === hi) return [lo - 1, hi + 1];
    const pad = (hi - lo) * 0.05;
    return [lo - pad, hi + pad];
  }

  // The device's time now, as the page estimates it: the latest sample's
  // time plus the time since it arrived, so the chart scrolls smoothly
  // between blocks (and stops soon when they stop).
  deviceNow() {
    const ahead = (performance.now() - this.latestAt) / 1000;
    return this.latest + Math.min(Math.max(ahead, 0), SCROLL_AHEAD);
  }

  // The points of the window now, in the chart's own arrays: two per
  // bucket (its min, then its max, half a bucket later). A bucket's
  // millivolts are worked out again only when a sample changed it.
  data() {
    const n = this.scale.length;
    const now = this.deviceNow();
    const kLatest = Math.floor(now / this.width);
    const kFirst = kLatest - this.buckets;
    const { xs, ys } = this;
    let j = 0;
    for (let k = kFirst; k <= kLatest; ++k) {
      const i = ((k % this.slots.length) + this.slots.length) % this.slots.length;
      const s = this.slots[i];
      if (s.k !== k) continue;
      if (s.stale) {
        for (let c = 0; c < n; ++c) {
          s.lo[c] = s.min[c] === null ? null : this.mv(c, s.min[c]);
          s.hi[c] = s.max[c] === null ? null : this.mv(c, s.max[c]);
        }
        s.stale = false;
      }
      const t = k * this.width - now;
      xs[j] = t;
      xs[j + 1] = t + this.width / 2;
      for (let c = 0; c < n; ++c) {
        ys[c][j] = s.lo[c];
        ys[c][j + 1] = s.hi[c];
      }
      j += 2;
    }
    for (const y of ys) y.length = j;
    this.frame[0] = xs.subarray(0, j);
    return this.frame;
  }

  // Draws while the chart moves or has changed.
  draw() {
    const moving = performance.now() - this.latestAt < SCROLL_AHEAD * 1000;
    if (this.plot && !this.paused && (this.dirty || moving)) {
      const t0 = performance.now();
      this.plot.setData(this.data());
      stats.drawMs += performance.now() - t0;
      this.dirty = false;
    }
  }

  // The y axis again (autoscale changed).
  rescale() {
    this.dirty = true;
    if (this.plot) this.plot.redraw();
  }
}

function fold(s, c, v) {
  if (s.min[c] === null || v < s.min[c]) s.min[c] = v;
  if (s.max[c] === null || v > s.max[c]) s.max[c] = v;
}

// Draws every chart of the page on every animation frame, or at most
// `setFrameRate(fps)` times a second (0: every frame): a slow machine spends
// less on drawing. A frame is drawn once three quarters of the interval
// have passed, so 30 a second on a 60 Hz display is every other frame.
const charts = new Set();
let frameGap = 0;  // ms
let drawnAt = -Infinity;
export function setFrameRate(fps) { frameGap = fps > 0 ? 1000 / fps : 0; }
export function drawEveryFrame(chart) {
  if (charts.size === 0) {
    const frame = (now) => {
      if (now - drawnAt >= frameGap * 0.75) {
        drawnAt = now;
        for (const c of charts) c.draw();
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }
  charts.add(chart);
}
