// The live stream's figures, with streams read by plain HTTP clients (no
// browser: the panel's own cost alone), against the library alone on twins
// of the devices in the same run:
//   1. four fast simulated devices (tavix-sim --pad, 8 analog inputs and the
//      digital inputs) on one panel, a stream on each: samples/s per device
//      against the library alone on that device's twin, >= 0.9 (and, beside
//      it, against the library on the four twins at once: what the machine
//      gives four devices side by side); the panel's CPU per 1000 samples;
//   2. one device, 1 then 8 streams open on it: the panel's CPU per second,
//      which grows less than linearly (an event is built once, not once per
//      stream).
// Prints a table and a JSON line; exits 0 either way (figures, not tests).
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { Bench, until, sleep } from '../tools/panel/tests/harness.mjs';

const sweepRate = process.env.TAVIX_SWEEP_RATE;
const devices = 4;
const seconds = 4;
const ticks = 100;  // clock ticks per second of /proc/PID/stat (USER_HZ)
const bench = new Bench();
const rows = [];

// The panel's CPU seconds so far (user + system).
const cpuOf = (pid) => {
  const f = readFileSync('/proc/' + pid + '/stat', 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) / ticks;
};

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
  const library = (port) => {
    const lib = spawnSync(sweepRate, [String(port), String(seconds), '8'], { env, encoding: 'utf8' });
    if (lib.status !== 0) throw new Error('tavix_sweep_rate failed: ' + lib.stderr);
    return JSON.parse(lib.stdout).sweeps_per_s;
  };
  // Each device's library rate alone, one at a time, then all four at once
  // (the rate they reach side by side on this machine).
  const alone = [];
  for (let d = 0; d < devices; ++d) alone.push(library(21 + d));
  const together = await Promise.all(Array.from({ length: devices }, (_, d) => new Promise((resolve, reject) => {
    const lib = spawn(sweepRate, [String(21 + d), String(seconds), '8'], { env });
    let out = '';
    lib.stdout.on('data', (c) => { out += c; });
    lib.on('exit', (code) => (code === 0 ? resolve(JSON.parse(out).sweeps_per_s)
      : reject(new Error('tavix_sweep_rate failed'))));
  })));

  const ports = [];
  for (let d = 0; d < devices; ++d) ports.push('--port', String(11 + d));
  const url = await bench.startPanel([...ports, '--channels', '0,1,2,3,4,5,6,7']);
  const pid = bench.panel.pid;

  // 1. Four devices, a stream each.
  let streams = [];
  for (let d = 0; d < devices; ++d) streams.push(openStream(url, d));
  await until('samples from every device', () => streams.every((s) => s.samples > 0));
  await sleep(500);
  const n0 = streams.map((s) => s.samples);
  const c0 = cpuOf(pid);
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const took = (performance.now() - t0) / 1000;
  const cpu4 = cpuOf(pid) - c0;
  const rates = streams.map((s, d) => (s.samples - n0[d]) / took);
  const missed = streams.reduce((m, s) => m + s.missed, 0);
  await closeAll(streams);
  const total = rates.reduce((a, b) => a + b, 0);
  const ratios = rates.map((r, d) => r / alone[d]);
  rates.forEach((r, d) => rows.push({ what: 'device ' + d + ': samples/s (lib. alone; 4 at once)',
    value: r.toFixed(0) + ' (' + alone[d].toFixed(0) + '; ' + together[d].toFixed(0) + ')',
    target: '>= 0.9: ' + ratios[d].toFixed(3) + ' (' + (r / together[d]).toFixed(3) + ')',
    pass: ratios[d] >= 0.9 }));
  rows.push({ what: 'samples missed', value: missed, target: '0', pass: missed === 0 });
  const cpuPer1000 = cpu4 / (total * took) * 1000 * 1000;
  rows.push({ what: 'panel CPU per 1000 samples (ms)', value: cpuPer1000.toFixed(2),
    target: '(4 devices, sampling included)', pass: '' });

  // 2. One device: the panel's CPU with 1, then 8 streams, the other three
  // devices sampling nothing.
  for (let d = 1; d < devices; ++d) {
    await fetch(url + 'api/devices/' + d + '/schedule', { method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ analog: [], digital_inputs: false }) });
  }
  const cpuWith = async (count) => {
    streams = [];
    for (let k = 0; k < count; ++k) streams.push(openStream(url, 0));
    await until('samples on every stream', () => streams.every((s) => s.samples > 0));
    await sleep(500);
    const a = cpuOf(pid);
    const t = performance.now();
    await sleep(seconds * 1000);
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

  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log('\nPanel streams (tavix panel, tavix-sim --pad, 8 analog inputs + digital inputs; load ' + load + ')');
  for (const r of rows) {
    console.log(r.what.padEnd(40) + String(r.value).padStart(14) + '  ' + r.target.padEnd(32) +
      (r.pass === '' ? '' : r.pass ? 'PASS' : 'FAIL'));
  }
  console.log(JSON.stringify({ load, alone, together, rates, ratios, missed, cpuPer1000Ms: cpuPer1000, cpu1, cpu8 }));
} finally {
  await bench.close();
}
