// The panel's figures, against one fast simulated device (tavix-sim --pad)
// with 8 analog inputs and the digital inputs sampled as fast as it answers:
//   1. samples per second that reach the page (counted by the page), against
//      the library alone on the same sweep (tavix_sweep_rate) on a twin of
//      the device, in turns: >= 0.9;
//   2. how long 1000 commands sent from the page wait behind sampling, in
//      exchanges that ended between queueing and the command's start (the
//      service's count), median and worst: at most one; and in microseconds
//      (which the machine's load can stretch);
//   3. frames per second the page draws with 8 channels over a full 60 s
//      window in headless Chromium: >= 30.
// Prints a table and a JSON line; exits 0 either way (figures, not tests).
import { spawn, spawnSync } from 'node:child_process';
import { Bench, until, sleep } from '../tools/panel/tests/harness.mjs';

const sweepRate = process.env.TAVIX_SWEEP_RATE;
const fill = Number(process.env.TAVIX_PANEL_BENCH_FILL || 60);  // seconds
const channels = '0,1,2,3,4,5,6,7';
const rounds = 9;
const bench = new Bench();
const rows = [];
const row = (what, value, target, pass) => rows.push({ what, value, target, pass });
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

try {
  const device = ['--ain', 'all=sine:2000:1000:64000', '--di', '0x1234'];
  await bench.startSim(9, device);
  await bench.startSim(10, device);  // its twin, for the library alone

  const env = { ...process.env, TAVIX_PORT_DIR: bench.ports };
  const library = (port, seconds) => {
    const lib = spawnSync(sweepRate, [String(port), String(seconds), '8'], { env, encoding: 'utf8' });
    if (lib.status !== 0) throw new Error('tavix_sweep_rate failed: ' + lib.stderr);
    return JSON.parse(lib.stdout).sweeps_per_s;
  };

  const url = await bench.startPanel(['--port', '9', '--channels', channels]);
  const page = await bench.open(url);
  await until('samples on the page', () => page.evaluate(() => window.tavixPanel.samples > 0));
  const schedule = (analog) => fetch(url + 'api/devices/0/schedule', { method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ analog: analog.map((channel) => ({ channel })), digital_inputs: analog.length > 0 }) });

  // 1. In turns, so that a change in the machine's load falls on both: the
  // library alone on the twin while the panel samples nothing, then the
  // panel while the library rests; 2 s each, nine rounds, median ratio.
  const ratios = [];
  const pageRates = [];
  const libRates = [];
  let missed = 0;
  for (let round = 0; round < rounds; ++round) {
    await schedule([]);
    await sleep(300);
    const lib = library(10, 2);
    await schedule([0, 1, 2, 3, 4, 5, 6, 7]);
    await sleep(700);  // the page takes up the new history
    const s0 = await page.evaluate(() => ({ n: window.tavixPanel.samples, m: window.tavixPanel.missed, t: performance.now() }));
    await sleep(2000);
    const s1 = await page.evaluate(() => ({ n: window.tavixPanel.samples, m: window.tavixPanel.missed, t: performance.now() }));
    const rate = (s1.n - s0.n) / ((s1.t - s0.t) / 1000);
    missed += s1.m - s0.m;
    ratios.push(rate / lib);
    pageRates.push(rate);
    libRates.push(lib);
  }
  const filling = Date.now();  // the last round's samples fill the window
  const pageRate = median(pageRates);
  const libRate = median(libRates);
  const ratio = median(ratios);
  rows.push(
    { what: 'samples/s reaching the page', value: pageRate.toFixed(0), target: '(median of 9 x 2 s)', pass: '' },
    { what: 'samples/s of the library alone', value: libRate.toFixed(0), target: '(the same, in turns)', pass: '' },
    { what: 'page / library', value: ratio.toFixed(3), target: '>= 0.9 (rounds ' +
      Math.min(...ratios).toFixed(2) + '..' + Math.max(...ratios).toFixed(2) + ')', pass: ratio >= 0.9 },
    { what: 'samples missed by the page', value: missed, target: '0', pass: missed === 0 });

  // 2. 1000 commands from the page, one after another, while sampling.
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
  row('command wait, median (us)', mw, 'exchange median ' + exchange + ' us', '');
  row('command wait, worst of 1000 (us)', ww, 'exchange worst ' + worstExchange + ' us', '');

  // 3. Frames per second with the 60 s window full of samples.
  await until('a full window', async () => (Date.now() - filling) / 1000 >= fill, (fill + 30) * 1000);
  const f0 = await page.evaluate(() => ({ f: window.tavixPanel.frames, d: window.tavixPanel.drawMs, t: performance.now() }));
  await sleep(5000);
  const f1 = await page.evaluate(() => ({ f: window.tavixPanel.frames, d: window.tavixPanel.drawMs, t: performance.now() }));
  const fps = (f1.f - f0.f) / ((f1.t - f0.t) / 1000);
  const drawMs = (f1.d - f0.d) / Math.max(1, f1.f - f0.f);

  row('page frames/s, 8 channels x 60 s', fps.toFixed(1), '>= 30', fps >= 30);
  row('page time per frame (ms)', drawMs.toFixed(2), '', '');

  console.log('\nPanel (tavix panel, one tavix-sim --pad, 8 analog inputs + digital inputs)');
  for (const r of rows) {
    console.log(r.what.padEnd(36) + String(r.value).padStart(10) + '  ' + r.target.padEnd(34) +
      (r.pass === '' ? '' : r.pass ? 'PASS' : 'FAIL'));
  }
  console.log(JSON.stringify({ pageRate, libRate, ratio, ratios, missed,
    waitMedianExchanges: mb, waitWorstExchanges: wb, waitMedianUs: mw, waitWorstUs: ww, exchangeMedianUs: exchange, exchangeWorstUs: worstExchange,
    fps, drawMs }));
} finally {
  await bench.close();
}
