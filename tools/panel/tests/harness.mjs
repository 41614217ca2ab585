// Runs simulated devices and `tavix panel` for the browser tests and the
// page benchmark, and opens the page in Debian's headless Chromium.
import { spawn } from 'node:child_process';
import { createServer, connect } from 'node:net';
import { mkdtempSync, rmSync, readFileSync, existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

export const tool = process.env.TAVIX_CLI;
export const simulator = process.env.TAVIX_SIM;
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until `test()` is true, polling; throws `what` after `ms`.
export async function until(what, test, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await test()) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(100);
  }
}

export class Bench {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), 'tavix-panel-'));
    this.ports = join(this.dir, 'ports');
    mkdirSync(this.ports);
    this.records = join(this.dir, 'records');
    mkdirSync(this.records);
    this.children = [];
    this.browser = null;
    this.relays = [];
  }

  // A simulated device linked as COM<port>; its frame log goes to a file.
  async startSim(port, args = []) {
    const log = join(this.dir, 'sim' + port + '.log');
    const child = spawn(simulator, ['--link-dir', this.ports, '--port', String(port),
      '--pad', '--log', log, ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
    this.children.push(child);
    await until('the simulator on COM' + port, () => existsSync(join(this.ports, 'COM' + port)));
    return { child, log };
  }

  // `tavix ARGS...` against the simulated devices, before the panel holds
  // their ports (e.g. to set their outputs); resolves to its exit code.
  runTool(args) {
    return new Promise((resolve) => {
      const child = spawn(tool, args, { stdio: ['ignore', 'ignore', 'inherit'],
        env: { ...process.env, TAVIX_PORT_DIR: this.ports } });
      child.on('exit', (code) => resolve(code));
    });
  }

  // The frames the simulator received, as "55 AA 21 ..." strings.
  framesOf(sim) {
    if (!existsSync(sim.log)) return [];
    return readFileSync(sim.log, 'utf8').split('\n')
      .filter((l) => / rx /.test(l)).map((l) => l.replace(/^.* rx /, '').slice(0, 23));
  }

  // `tavix panel ARGS...`; resolves to the address it prints.
  async startPanel(args) {
    const child = spawn(tool, ['panel', '--listen', '127.0.0.1:0', '--record-dir', this.records,
      ...args], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, TAVIX_PORT_DIR: this.ports },
    });
    this.children.push(child);
    this.panel = child;
    const url = await new Promise((resolve, reject) => {
      let text = '';
      child.stdout.on('data', (d) => {
        text += d;
        const nl = text.indexOf('\n');
        if (nl >= 0) resolve(text.slice(0, nl));
      });
      child.on('exit', (code) => reject(new Error('tavix panel exited with ' + code)));
    });
    return url;
  }

  // A TCP relay on a loopback port of its own, to the address set later
  // (`relay.to = url`), whose connections `relay.cut()` breaks: a lost
  // connection, as the browser sees one. The panel takes its name with
  // --allow-host relay.host.
  async relay() {
    const sockets = new Set();
    const relay = { to: null, cut: () => { for (const s of sockets) s.destroy(); } };
    const server = createServer((inbound) => {
      const target = new URL(relay.to);
      const outbound = connect(Number(target.port), target.hostname);
      for (const s of [inbound, outbound]) {
        sockets.add(s);
        s.on('close', () => { sockets.delete(s); inbound.destroy(); outbound.destroy(); });
        s.on('error', () => {});
      }
      inbound.pipe(outbound);
      outbound.pipe(inbound);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    relay.host = '127.0.0.1:' + server.address().port;
    this.relays.push({ server, relay });
    return relay;
  }

  async open(url) {
    const args = ['--headless=new', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
      '--user-data-dir=' + join(this.dir, 'chromium'), '--window-size=1400,1300'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    this.browser = await puppeteer.launch({ executablePath: chromium, args,
      defaultViewport: { width: 1400, height: 1300 } });
    const page = await this.browser.newPage();
    page.on('pageerror', (e) => { this.pageErrors.push(e.message); });
    this.pageErrors = [];
    // Every request of the page that found nothing or failed (a missing
    // icon included).
    page.on('response', (r) => { if (r.status() >= 400) this.failedRequests.push(r.status() + ' ' + r.url()); });
    page.on('requestfailed', (r) => { this.failedRequests.push('failed ' + r.url()); });
    this.failedRequests = [];
    await page.goto(url, { waitUntil: 'load' });
    return page;
  }

  async close() {
    if (this.browser) await this.browser.close().catch(() => {});
    for (const { server, relay } of this.relays) { relay.cut(); server.close(); }
    for (const c of this.children) {
      if (c.exitCode === null && c.signalCode === null) {
        c.kill('SIGTERM');
        await new Promise((r) => { c.once('exit', r); setTimeout(r, 5000); });
      }
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}
