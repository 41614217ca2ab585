// CPU time of processes and their threads from /proc (Linux), for the
// panel's benchmarks: user + system seconds, by process tree and by thread
// name (Chromium names its threads: CrRendererMain, Compositor,
// VizCompositorThread, ...).
import { readFileSync, readdirSync } from 'node:fs';

const ticks = 100;  // clock ticks per second of /proc/PID/stat (USER_HZ)

// [comm, ppid, cpu seconds] of /proc/PID/stat or /proc/PID/task/TID/stat.
function stat(path) {
  try {
    const text = readFileSync(path, 'utf8');
    const comm = text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'));
    const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return [comm, Number(f[1]), (Number(f[11]) + Number(f[12])) / ticks];
  } catch (e) {
    return null;  // gone meanwhile
  }
}

export const cpuOf = (pid) => (stat('/proc/' + pid + '/stat') || [0, 0, 0])[2];

// `pid` and every process under it.
export function treeOf(pid) {
  const parent = new Map();
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    const s = stat('/proc/' + p + '/stat');
    if (s) parent.set(Number(p), s[1]);
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; ++i) {
    for (const [p, pp] of parent) if (pp === tree[i]) tree.push(p);
  }
  return tree;
}

// CPU seconds by thread name over the processes `pids`: a Map.
export function threadsOf(pids) {
  const by = new Map();
  for (const pid of pids) {
    let tids = [];
    try { tids = readdirSync('/proc/' + pid + '/task'); } catch (e) { continue; }
    for (const tid of tids) {
      const s = stat('/proc/' + pid + '/task/' + tid + '/stat');
      if (s) by.set(s[0], (by.get(s[0]) || 0) + s[2]);
    }
  }
  return by;
}

// What `threadsOf` counted between two readings, per second, largest first.
export function perSecond(before, after, seconds) {
  const out = [];
  for (const [name, t] of after) out.push([name, (t - (before.get(name) || 0)) / seconds]);
  return out.filter(([, v]) => v > 0).sort((a, b) => b[1] - a[1]);
}

export const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
