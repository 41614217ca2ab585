// The live stream's figures for several devices and several pages:
//   1. four fast simulated devices (tavix-sim --pad, 8 analog inputs and the
//      digital inputs) on one panel, the page of all devices (devices.html,
//      one stream for the four) in headless Chromium: samples/s reaching
//      the page per device against the library alone on that device's twin,
//      >= 0.9, and against the library on the four twins at once (what the
//      machine gives four devices side by side), in turns; the panel's CPU
//      per 1000 samples, Chromium's CPU, the page's frames per second;
//   2. one device, 1 then 8 streams read by plain HTTP clients (the panel's
//      own cost alone): the panel's CPU per second, which grows less than
//      linearly (an event is built once, not once per stream).
// Prints a table and a JSON line with the load average; exits 0 either way
// (figures, not tests).
import { spawn, spawnSync } from 'node:child_process';
import { Bench, until, sleep } from '../tools/panel/tests/harness.mjs';
import { cpuOf, treeOf, loadAverage } from './proc_cpu.mjs';

const sweepRate = process.env.TAVIX_SWEEP_RATE;
const devices = 4;
const rounds = 3;
const seconds = 2;
const channels = '0,1,2,3,4,5,6,7';
const bench = new Bench();
const rows = [];
const loads = [loadAverage()];
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

// An open stream counting the samples its events carry.
function openStream(url, device) {
  const s = { samples: 0, missed: 0, controller: new AbortController() };
  s.done = fetch(url + 'api/devices/' + device + '/stream', { signal: s.controller.signal })
    .then(async (res) => {
      const decoder = new TextDecoder();
      let text = '';
      for await (const chunk of res.body) {
        text += decoder.decode(chunk, { stream: true });
        let end;
        while ((end = text.indexOf('\n\n')) >= 0) {
          const data = text.slice(text.indexOf('data: ') + 6, end);
          text = text.slice(end + 2);
          const b = JSON.parse(data);
          s.samples += b.t.length;
          s.missed += b.missed;
        }
      }
    }).catch(() => {});
  return s;
}
const closeAll = async (streams) => {
  for (const s of streams) s.controller.abort();
  await Promise.all(streams.map((s) => s.done));
};

try {
  const device = ['--ain', 'all=sine:2000:1000:64000', '--di', '0x1234'];
  for (let d = 0; d < devices; ++d) {
    await bench.startSim(11 + d, device);
    await bench.startSim(21 + d, device);  // its twin, for the library alone
  }
  const env = { ...process.env, TAVIX_PORT_DIR: bench.ports };
  const library = (port, secs) => new Promise((resolve, reject) => {
    const lib = spawn(sweepRate, [String(port), String(secs), '8'], { env });
    let out = '';
    lib.stdout.on('data', (c) => { out += c; });
    lib.on('exit', (code) => (code === 0 ? resolve(JSON.parse(out).sweeps_per_s)
      : reject(new Error('tavix_sweep_rate failed'))));
  });

  const ports = [];
  for (let d = 0; d < devices; ++d) ports.push('--port', String(11 + d));
  const url = await bench.startPanel([...ports, '--channel', channels]);
  const pid = bench.panel.pid;
  const schedule = (d, on) => fetch(url + 'api/devices/' + d + '/schedule', { method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ analog: on ? channels.split(',').map((c) => ({ channel: Number(c) })) : [],
      digital_inputs: on }) });
  const scheduleAll = (on) => Promise.all(Array.from({ length: devices }, (_, d) => schedule(d, on)));

  // 1. Four devices, the page of all of them, in turns with the library:
  // each twin alone, one after another, then the four at once, while the
  // panel samples nothing; then the panel while the library rests.
  const page = await bench.open(url + 'devices.html');
  const shown = () => page.evaluate(() => ({ t: performance.now(), d: window.tavixPanel.devices.map((v) =>
    ({ samples: v.samples, missed: v.missed, frames: v.frames })) }));
  await until('samples on every chart', async () => {
    const s = await shown();
    return s.d.length === devices && s.d.every((v) => v.samples > 0);
  });
  const browserPid = bench.browser.process().pid;
  const alone = Array.from({ length: devices }, () => []);
  const together = Array.from({ length: devices }, () => []);
  const rates = Array.from({ length: devices }, () => []);
  let missed = 0;
  let cpu = 0;
  let chromium = 0;
  let sampled = 0;
  let fps = [];
  let took = 0;
  for (let round = 0; round < rounds; ++round) {
    await scheduleAll(false);
    await sleep(300);
    for (let d = 0; d < devices; ++d) alone[d].push(await library(21 + d, seconds * 0.75));
    const four = await Promise.all(Array.from({ length: devices }, (_, d) => library(21 + d, seconds)));
    four.forEach((r, d) => together[d].push(r));
    const epochs = await page.evaluate(() => window.tavixPanel.devices.map((v) => v.epoch));
    await scheduleAll(true);
    // The page takes up the devices' new histories, then follows them.
    await until('the page on the new histories', () => page.evaluate((old) =>
      window.tavixPanel.devices.every((v, d) => v.epoch !== old[d] && !v.loading), epochs));
    await sleep(300);
    const tree = treeOf(browserPid);
    const s0 = await shown();
    const c0 = cpuOf(pid);
    const b0 = tree.reduce((a, p) => a + cpuOf(p), 0);
    await sleep(seconds * 1000);
    const s1 = await shown();
    const t = (s1.t - s0.t) / 1000;
    took += t;
    cpu += cpuOf(pid) - c0;
    chromium += tree.reduce((a, p) => a + cpuOf(p), 0) - b0;
    s1.d.forEach((v, d) => {
      const n = v.samples - s0.d[d].samples;
      rates[d].push(n / t);
      sampled += n;
      missed += v.missed - s0.d[d].missed;
    });
    fps.push(Math.min(...s1.d.map((v, d) => (v.frames - s0.d[d].frames) / t)));
  }
  for (let d = 0; d < devices; ++d) {
    const r = median(rates[d]);
    const ratio = median(rates[d].map((x, i) => x / alone[d][i]));
    const side = median(rates[d].map((x, i) => x / together[d][i]));
    rows.push({ what: 'device ' + d + ': samples/s (lib. alone; 4 at once)',
      value: r.toFixed(0) + ' (' + median(alone[d]).toFixed(0) + '; ' + median(together[d]).toFixed(0) + ')',
      target: '>= 0.9: ' + ratio.toFixed(3) + ' (' + side.toFixed(3) + ')', pass: ratio >= 0.9 });
  }
  rows.push({ what: 'samples missed by the page', value: missed, target: '0', pass: missed === 0 });
  const cpuPer1000 = cpu / sampled * 1000 * 1000;
  rows.push({ what: 'panel CPU per 1000 samples (ms)', value: cpuPer1000.toFixed(2),
    target: '(4 devices, sampling included)', pass: '' });
  rows.push({ what: 'Chromium CPU, the page of 4 devices', value: (100 * chromium / took).toFixed(1) + ' %',
    target: '(every process of it)', pass: '' });
  rows.push({ what: 'page frames/s, slowest of 4 charts', value: median(fps).toFixed(1), target: '>= 30',
    pass: median(fps) >= 30 });
  await page.goto('about:blank');

  // 2. One device: the panel's CPU with 1, then 8 streams, the other three
  // devices sampling nothing.
  for (let d = 1; d < devices; ++d) await schedule(d, false);
  const cpuWith = async (count) => {
    const streams = [];
    for (let k = 0; k < count; ++k) streams.push(openStream(url, 0));
    await until('samples on every stream', () => streams.every((s) => s.samples > 0));
    await sleep(500);
    const a = cpuOf(pid);
    const t = performance.now();
    await sleep(seconds * 2000);
    const c = (cpuOf(pid) - a) / ((performance.now() - t) / 1000);
    await closeAll(streams);
    return c;
  };
  const cpu1 = await cpuWith(1);
  const cpu8 = await cpuWith(8);
  // The streams' part: what the eighth costs beyond the first, against
  // what seven more would cost if each built its own events.
  rows.push({ what: 'panel CPU, 1 stream on one device', value: (cpu1 * 100).toFixed(1) + ' %', target: '', pass: '' });
  rows.push({ what: 'panel CPU, 8 streams on one device', value: (cpu8 * 100).toFixed(1) + ' %',
    target: '< 8 x 1 stream', pass: cpu8 < 8 * cpu1 });
  loads.push(loadAverage());

  console.log('\nPanel streams (tavix panel, tavix-sim --pad, 8 analog inputs + digital inputs; load ' +
    loads.join(' -> ') + ')');
  for (const r of rows) {
    console.log(r.what.padEnd(40) + String(r.value).padStart(18) + '  ' + r.target.padEnd(32) +
      (r.pass === '' ? '' : r.pass ? 'PASS' : 'FAIL'));
  }
  console.log(JSON.stringify({ load: loads, alone, together, rates, missed, cpuPer1000Ms: cpuPer1000,
    chromiumPct: 100 * chromium / took, fps, cpu1, cpu8 }));
} finally {
  await bench.close();
}
