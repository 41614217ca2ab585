// The panel's figures, against one fast simulated device (tavix-sim --pad)
// with 8 analog inputs and the digital inputs sampled as fast as it answers:
//   1. samples per second that reach the page (counted by the page), against
//      the library alone on the same sweep (tavix_sweep_rate) on a twin of
//      the device, in turns: >= 0.95;
//   2. where the time goes: the same turns with no reader of the stream,
//      with a plain HTTP reader, with the page's chart paused and drawing:
//      the service's sweeps against the library's, and per second the CPU
//      of the panel, the simulator and Chromium (by thread, from /proc), and
//      the page's main thread (script, style and layout; Chromium's
//      performance metrics);
//   3. how long 1000 commands sent from the page wait behind sampling, in
//      exchanges that ended between queueing and the command's start (the
//      service's count), median and worst: at most one; and in microseconds;
//   4. frames per second the page draws with 8 channels over a full 60 s
//      window in headless Chromium: >= 30.
// Prints a table and a JSON line with the load average; exits 0 either way
// (figures, not tests).
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { Bench, until, sleep } from '../tools/panel/tests/harness.mjs';
import { cpuOf, treeOf, threadsOf, perSecond, loadAverage } from './proc_cpu.mjs';

const sweepRate = process.env.TAVIX_SWEEP_RATE;
const fill = Number(process.env.TAVIX_PANEL_BENCH_FILL || 60);  // seconds
const rounds = 9;          // of the page's figure
const profileRounds = 4;   // of each other way of reading the stream
const turnSeconds = 2;
const channels = [0, 1, 2, 3, 4, 5, 6, 7];
const bench = new Bench();
const rows = [];
const row = (what, value, target = '', pass = '') => rows.push({ what, value, target, pass });
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const loads = [loadAverage()];

// Reads a stream with a plain HTTP client, counting its samples.
function httpReader(url) {
  const r = { samples: 0, controller: new AbortController() };
  r.done = fetch(url + 'api/stream?devices=0', { signal: r.controller.signal }).then(async (res) => {
    const decoder = new TextDecoder();
    let text = '';
    for await (const chunk of res.body) {
      text += decoder.decode(chunk, { stream: true });
      let end;
      while ((end = text.indexOf('\n\n')) >= 0) {
        const at = text.indexOf('data: ');
        if (at >= 0 && at < end) r.samples += JSON.parse(text.slice(at + 6, end)).t.length;
        text = text.slice(end + 2);
      }
    }
  }).catch(() => {});
  return r;
}

// The busy time per second of Chromium's threads over `seconds` (its
// trace), and of the page's main thread by what it did.
const MAIN_PARTS = {
  'FireAnimationFrame': 'chart (animation frame)', 'Paint': 'paint', 'Commit': 'commit to compositor',
  'LayerTreeHost::DoUpdateLayers': 'update layers', 'Layout': 'layout', 'UpdateLayoutTree': 'style',
  'ResponseBodyLoader::OnStateChange': 'stream data (event parse + handler)', 'MajorGC': 'GC', 'MinorGC': 'GC',
};
async function traceOf(page, path, seconds) {
  await page.tracing.start({ path, categories: ['toplevel', 'devtools.timeline', 'blink', 'cc', 'viz', 'v8'] });
  await sleep(seconds * 1000);
  await page.tracing.stop();
  const events = JSON.parse(readFileSync(path, 'utf8')).traceEvents;
  const names = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') names.set(e.pid + ':' + e.tid, e.args.name);
  const threads = new Map();
  const main = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || !e.dur) continue;
    const thread = names.get(e.pid + ':' + e.tid) || '?';
    if (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'ThreadPool_RunTask') {
      threads.set(thread, (threads.get(thread) || 0) + e.dur);
    }
    if (thread === 'CrRendererMain' && MAIN_PARTS[e.name]) {
      main.set(MAIN_PARTS[e.name], (main.get(MAIN_PARTS[e.name]) || 0) + e.dur);
    }
  }
  const msPerS = (m) => [...m].sort((a, b) => b[1] - a[1]).map(([k, v]) => k + ' ' + (v / 1000 / seconds).toFixed(1));
  return { threads: msPerS(threads).slice(0, 6), main: msPerS(main) };
}

try {
  const device = ['--ain', 'all=sine:2000:1000:64000', '--di', '0x1234'];
  const sim = await bench.startSim(9, device);
  await bench.startSim(10, device);  // its twin, for the library alone

  const env = { ...process.env, TAVIX_PORT_DIR: bench.ports };
  const library = (port, seconds) => {
    const lib = spawnSync(sweepRate, [String(port), String(seconds), String(channels.length)], { env, encoding: 'utf8' });
    if (lib.status !== 0) throw new Error('tavix_sweep_rate failed: ' + lib.stderr);
    return JSON.parse(lib.stdout).sweeps_per_s;
  };

  const url = await bench.startPanel(['--port', '9', '--channel', channels.join(',')]);
  const page = await bench.open(url);
  await until('samples on the page', () => page.evaluate(() => window.tavixPanel.samples > 0));
  const cdp = await page.target().createCDPSession();
  await cdp.send('Performance.enable');
  const browserPid = bench.browser.process().pid;
  const schedule = (analog) => fetch(url + 'api/devices/0/schedule', { method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ analog: analog.map((channel) => ({ channel })), digital_inputs: analog.length > 0 }) });
  const sweeps = async () => (await (await fetch(url + 'api/devices/0')).json()).status.samples;
  const pageCount = () => page.evaluate(() => ({ n: window.tavixPanel.samples, m: window.tavixPanel.missed }));
  const metrics = async () => Object.fromEntries(
    (await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));

  // In turns, so that a change in the machine's load falls on both: the
  // library alone on the twin while the panel samples nothing, then the
  // panel while the library rests; `reader` says who reads the stream.
  const turns = async (count, reader) => {
    const out = { ratios: [], pageRatios: [], lib: [], service: [], page: [], missed: 0,
      cpu: { panel: 0, sim: 0, chromium: 0 }, threads: new Map(), main: {}, seconds: 0 };
    for (let round = 0; round < count; ++round) {
      await schedule([]);
      await sleep(300);
      const lib = library(10, turnSeconds);
      const epoch = reader.page ? await page.evaluate(() => window.tavixPanel.epoch) : null;
      await schedule(channels);
      if (reader.page) {
        await until('the page on the new history', () =>
          page.evaluate((old) => window.tavixPanel.epoch !== old, epoch));
      }
      await sleep(reader.page ? 300 : 700);
      const tree = treeOf(browserPid);
      const before = { s: await sweeps(), p: reader.page ? await pageCount() : null, h: reader.http ? reader.http.samples : 0,
        panel: cpuOf(bench.panel.pid), sim: cpuOf(sim.child.pid), threads: threadsOf(tree),
        metrics: reader.page ? await metrics() : null, t: performance.now() };
      await sleep(turnSeconds * 1000);
      const took = (performance.now() - before.t) / 1000;
      const service = (await sweeps() - before.s) / took;
      const threads = perSecond(before.threads, threadsOf(tree), took);
      out.lib.push(lib);
      out.service.push(service);
      out.ratios.push(service / lib);
      out.seconds += took;
      out.cpu.panel += cpuOf(bench.panel.pid) - before.panel;
      out.cpu.sim += cpuOf(sim.child.pid) - before.sim;
      for (const [name, v] of threads) {
        out.threads.set(name, (out.threads.get(name) || 0) + v * took);
        out.cpu.chromium += v * took;
      }
      if (reader.page) {
        const p = await pageCount();
        const rate = (p.n - before.p.n) / took;
        out.page.push(rate);
        out.pageRatios.push(rate / lib);
        out.missed += p.m - before.p.m;
        const m = await metrics();
        for (const k of ['TaskDuration', 'ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration']) {
          out.main[k] = (out.main[k] || 0) + (m[k] - before.metrics[k]);
        }
      }
      if (reader.http) out.page.push((reader.http.samples - before.h) / took);
    }
    return out;
  };

  // 2. Each way of reading the stream, then 1. the page drawing.
  const ways = [];
  await page.goto('about:blank');
  ways.push(['service alone, no reader', await turns(profileRounds, {})]);
  const http = httpReader(url);
  ways.push(['stream read by plain HTTP', await turns(profileRounds, { http })]);
  http.controller.abort();
  await http.done;
  await page.goto(url, { waitUntil: 'load' });
  await until('samples on the page', () => page.evaluate(() => window.tavixPanel.samples > 0));
  await page.click('#pause');
  ways.push(['page, chart paused', await turns(profileRounds, { page: true })]);
  await page.click('#pause');
  await page.select('#fps', '30');
  ways.push(['page, chart at 30 frames/s', await turns(profileRounds, { page: true })]);
  await page.select('#fps', '0');
  const drawing = await turns(rounds, { page: true });
  ways.push(['page, chart drawing', drawing]);
  const filling = Date.now();  // the last round's samples fill the window
  const trace = await traceOf(page, bench.dir + '/trace.json', 3);

  const pageRate = median(drawing.page);
  const libRate = median(drawing.lib);
  const ratio = median(drawing.pageRatios);
  row('samples/s reaching the page', pageRate.toFixed(0), '(median of ' + rounds + ' x ' + turnSeconds + ' s)');
  row('samples/s of the library alone', libRate.toFixed(0), '(the same, in turns)');
  row('page / library', ratio.toFixed(3), '>= 0.95 (rounds ' +
    Math.min(...drawing.pageRatios).toFixed(2) + '..' + Math.max(...drawing.pageRatios).toFixed(2) + ')', ratio >= 0.95);
  row('samples missed by the page', drawing.missed, '0', drawing.missed === 0);

  const profile = ways.map(([what, w]) => {
    const pct = (x) => (100 * x / w.seconds).toFixed(1);
    const top = [...w.threads].sort((a, b) => b[1] - a[1]).slice(0, 6)
      .map(([name, v]) => name + ' ' + pct(v) + '%');
    return { what, sweepsRatio: median(w.ratios), ratios: w.ratios,
      cpuPct: { panel: pct(w.cpu.panel), sim: pct(w.cpu.sim), chromium: pct(w.cpu.chromium) },
      mainThreadMsPerS: Object.fromEntries(Object.entries(w.main).map(([k, v]) => [k, (1000 * v / w.seconds).toFixed(1)])),
      chromiumThreads: top };
  });

  // 3. 1000 commands from the page, one after another, while sampling.
  const waits = await page.evaluate(async () => {
    const out = { waited: [], took: [], behind: [] };
    for (let i = 0; i < 1000; ++i) {
      const r = await fetch('api/devices/0/command', { method: 'POST',
        headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ op: 'rdo' }) });
      const j = await r.json();
      out.waited.push(j.waited_us);
      out.took.push(j.took_us);
      out.behind.push(j.behind);
    }
    return out;
  });
  const exchange = median(waits.took);
  const worstExchange = Math.max(...waits.took);
  const mw = median(waits.waited);
  const ww = Math.max(...waits.waited);
  const mb = median(waits.behind);
  const wb = Math.max(...waits.behind);
  row('command wait, median (exchanges)', mb, '<= 1', mb <= 1);
  row('command wait, worst of 1000 (exch.)', wb, '<= 1', wb <= 1);
  row('command wait, median (us)', mw, 'exchange median ' + exchange + ' us');
  row('command wait, worst of 1000 (us)', ww, 'exchange worst ' + worstExchange + ' us');

  // 4. Frames per second with the 60 s window full of samples.
  await until('a full window', async () => (Date.now() - filling) / 1000 >= fill, (fill + 30) * 1000);
  const f0 = await page.evaluate(() => ({ f: window.tavixPanel.frames, d: window.tavixPanel.drawMs, t: performance.now() }));
  await sleep(5000);
  const f1 = await page.evaluate(() => ({ f: window.tavixPanel.frames, d: window.tavixPanel.drawMs, t: performance.now() }));
  const fps = (f1.f - f0.f) / ((f1.t - f0.t) / 1000);
  const drawMs = (f1.d - f0.d) / Math.max(1, f1.f - f0.f);
  row('page frames/s, 8 channels x 60 s', fps.toFixed(1), '>= 30', fps >= 30);
  row('page time per frame (ms)', drawMs.toFixed(2));
  loads.push(loadAverage());

  console.log('\nPanel (tavix panel, one tavix-sim --pad, 8 analog inputs + digital inputs; load ' +
    loads.join(' -> ') + ')');
  for (const r of rows) {
    console.log(r.what.padEnd(36) + String(r.value).padStart(10) + '  ' + r.target.padEnd(34) +
      (r.pass === '' ? '' : r.pass ? 'PASS' : 'FAIL'));
  }
  console.log('\nWhere the time goes (CPU % of one core while sampling, medians of the rounds)');
  console.log('reader'.padEnd(28) + 'sweeps/lib  panel    sim  chromium  page main thread ms/s (task, script, style, layout)');
  for (const p of profile) {
    const m = p.mainThreadMsPerS;
    console.log(p.what.padEnd(28) + p.sweepsRatio.toFixed(3).padStart(10) + p.cpuPct.panel.padStart(7) +
      p.cpuPct.sim.padStart(7) + p.cpuPct.chromium.padStart(10) + '  ' +
      (m.TaskDuration ? [m.TaskDuration, m.ScriptDuration, m.RecalcStyleDuration, m.LayoutDuration].join(', ') : ''));
    if (p.chromiumThreads.length) console.log('  chromium threads: ' + p.chromiumThreads.join(', '));
  }
  console.log('page drawing, busy ms/s by thread (trace): ' + trace.threads.join(', '));
  console.log('  its main thread: ' + trace.main.join(', '));
  console.log(JSON.stringify({ load: loads, trace, pageRate, libRate, ratio, ratios: drawing.pageRatios, missed: drawing.missed,
    profile, waitMedianExchanges: mb, waitWorstExchanges: wb, waitMedianUs: mw, waitWorstUs: ww,
    exchangeMedianUs: exchange, exchangeWorstUs: worstExchange, fps, drawMs }));
} finally {
  await bench.close();
}
