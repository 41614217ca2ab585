// The panel's page in a real headless Chromium against the simulator: it
// loads, the chart receives samples, the switches, sliders and the EEPROM
// table reach the simulated device (seen in its frame log), and a killed
// simulator shows on the page as a failure. With TAVIX_SCREENSHOT set, saves
// a screenshot of the running page there.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Bench, until, sleep } from './harness.mjs';

const bench = new Bench();
after(() => bench.close());

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

test('the page drives the simulated device and shows its failure', async (t) => {
  const sim = await bench.startSim(7, ['--id', '0x2024', '--ain', '0=sine:4000:8000:56000',
    '--ain', '1=ramp:3000:20000:40000', '--di', '0x00A5']);
  const url = await bench.startPanel(['--port', '7', '--channel', '0,1']);
  const page = await bench.open(url);

  await t.test('loads and identifies the device', async () => {
    await until('the link to show as up', async () => (await text(page, '#link')) === 'up');
    assert.match(await text(page, '#ident'), /id 8228 \(0x2024\)/);
  });

  await t.test('the chart receives samples and draws them', async () => {
    await until('samples on the page', () =>
      page.evaluate(() => window.tavixPanel.samples > 200 && window.tavixPanel.frames > 5));
    // The latest values are shown ten times a second.
    await until('the latest values shown', async () => (await text(page, '#ai-value-1')) !== '');
    const code = Number(await text(page, '#ai-code-1'));
    assert.ok(code >= 20000 && code <= 40000, 'AI1 code ' + code);
    // Without a channel file: ch1, its value in millivolts with 3 decimals.
    assert.equal(await text(page, '#last-values tbody tr:nth-child(2) td'), 'ch1');
    assert.match(await text(page, '#ai-value-1'), /^\d+\.\d{3} mV$/);
  });

  await t.test('the page asks for no file that is missing (an icon either)', () => {
    assert.deepEqual(bench.failedRequests, []);
  });

  await t.test('the digital inputs show as lights', async () => {
    const lights = () => page.$$eval('#di .light', (ls) => ls.map((l) => (l.classList.contains('on') ? 1 : 0)).join(''));
    await until('the lights shown', async () => (await lights()) !== '0000000000000000');
    assert.equal(await lights(), '1010010100000000');
  });

  await t.test('a switch changes the digital outputs', async () => {
    await page.click('#do-3');
    await until('the DO frame 0x08', () => bench.framesOf(sim).includes('55 AA 21 08 00 00 00 28'));
    await until('the read-back', async () => (await text(page, '#do-readback')) === '0x0008');
    assert.equal(await page.$eval('#do-3', (e) => e.checked), true);
  });

  await t.test('a slider writes the analog output', async () => {
    await page.$eval('#ao-slider-1', (s) => {
      s.value = '40000';
      s.dispatchEvent(new Event('input'));
      s.dispatchEvent(new Event('change'));
    });
    // DA channel 1, setting 0, 40000 = 0x9C40 low byte first.
    await until('the DA frame', () => bench.framesOf(sim).some((f) => f.startsWith('55 AA 10 01 00 40 9C')));
    await until('the read-back', async () => (await text(page, '#ao-readback-1')).startsWith('40000'));
  });

  await t.test('an EEPROM word edited in place reaches the device', async () => {
    await page.waitForSelector('#eep-18');
    await page.click('#eep-18');
    await page.keyboard.type('0xBEEF');
    await page.keyboard.press('Enter');
    await until('the EEPROM write frame', () => bench.framesOf(sim).some((f) => f.startsWith('55 AA F1 12 00 EF BE')));
    await until('the word shown', async () => (await text(page, '#eep-18')).startsWith('0xBEEF'));
    assert.equal(await text(page, '#eeprom-error'), '');
  });

  await t.test('calibration asks first, then reaches the device', async () => {
    const dialogs = [];
    page.once('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
    await page.click('#cal');
    await until('the CAL frame', () => bench.framesOf(sim).includes('55 AA 09 00 00 00 00 08'));
    assert.match(dialogs[0], /calibration/);
    await until('the result', async () => /calibrated/.test(await text(page, '#cal-result')));
  });

  await t.test('recording on the server, and the EEPROM export, download files', async () => {
    const downloads = join(bench.dir, 'downloads');
    mkdirSync(downloads);
    const cdp = await bench.browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    const file = async (pattern) => {
      let name;
      await until('a download ' + pattern, () => (name = readdirSync(downloads).find((f) => pattern.test(f))));
      await until('its end', () => readFileSync(join(downloads, name), 'utf8').endsWith('\n'));
      return readFileSync(join(downloads, name), 'utf8').trim().split('\n');
    };
    await page.click('#record');
    await until('rows recorded on the server', async () =>
      Number(((await text(page, '#record-status')).match(/recording: (\d+) rows/) || [0, 0])[1]) > 50);
    await page.click('#record');
    await until('its files offered', async () => (await page.$$('.record-file')).length === 2);
    const rowsShown = Number((await text(page, '#record-status')).match(/finished: (\d+) rows/)[1]);
    await page.click('.record-file');
    const rows = await file(/^COM7-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ\.csv$/);
    assert.equal(rows[0], 'utc_time [ISO 8601],monotonic [s],interval [s],seq [count],' +
      'ai0 [mV],ai0_error [text],ai1 [mV],ai1_error [text],di [bits],di_error [text]');
    assert.equal(rows.length - 1, rowsShown);
    const seqs = rows.slice(1).map((r) => Number(r.split(',')[3]));
    assert.deepEqual(seqs, seqs.map((_, i) => i));
    assert.ok(rows.slice(1).every((r) => /^\d{4}-\d\d-\d\dT[\d:.]+Z,/.test(r) && r.endsWith(',165,')));  // DI 0x00A5
    // What was downloaded is the file the panel wrote in its folder.
    const name = readdirSync(downloads).find((f) => /^COM7-.*\.csv$/.test(f));
    assert.equal(readFileSync(join(downloads, name), 'utf8'), readFileSync(join(bench.records, name), 'utf8'));

    await page.$eval('#export-start', (e) => { e.value = '0x10'; });
    await page.$eval('#export-count', (e) => { e.value = '4'; });
    await page.click('#export');
    assert.deepEqual(await file(/^tavix-eeprom-/), ['address,value', '16,65535', '17,65535', '18,48879', '19,65535']);
  });

  await t.test('a refused value shows where it was entered', async () => {
    await page.click('#eep-19');
    await page.keyboard.type('70000');
    await page.keyboard.press('Enter');
    await until('the error', async () => /65535/.test(await text(page, '#eeprom-error')));
  });

  if (process.env.TAVIX_SCREENSHOT) {
    await page.select('#window', '10');
    await sleep(3000);
    await page.screenshot({ path: process.env.TAVIX_SCREENSHOT, fullPage: true });
  }

  await t.test('a killed simulator shows as a failure', async () => {
    sim.child.kill('SIGKILL');
    await until('the link to show the failure', async () =>
      ['no-reply', 'gone'].includes(await text(page, '#link')));
    assert.notEqual(await text(page, '#analog-in-error'), '');
    assert.match(await text(page, '#link-text'), /COM7/);
  });

  await t.test('a restarted simulator is taken up again', async () => {
    await bench.startSim(7, ['--id', '0x2025']);
    await until('the link to come back', async () => (await text(page, '#link')) === 'up');
    await until('the new identification', async () => /0x2025/.test(await text(page, '#ident')));
  });

  assert.deepEqual(bench.pageErrors, []);
});

test('the outputs show what the device reads back, and the model\'s events', async (t) => {
  const b = new Bench();
  after(() => b.close());
  const sim = await b.startSim(9, ['--id', '0x2040']);
  for (const args of [['da', '-c', '0', '50476'], ['da', '-c', '1', '12345'], ['do', '0x5A']]) {
    assert.equal(await b.runTool([...args, '--port', '9']), 0, args.join(' '));
  }
  // A channel file naming an input that averages, an output with a unit
  // and two digital lines.
  const channels = join(b.dir, 'channels.json');
  writeFileSync(channels, JSON.stringify({
    inputs: [{ name: 'flow', channel: 0, range: 0, average: 4 }],
    outputs: [{ name: 'valve', channel: 1, unit: '%', scale: { gain: 0.001 } }],
    digital_inputs: [{ name: 'door', bit: 2 }],
    digital_outputs: [{ name: 'pump', bit: 3 }],
  }));
  const url = await b.startPanel(['--port', '9', '--channels', channels]);
  const page = await b.open(url);
  const value = (sel) => page.$eval(sel, (e) => e.value);
  const switches = () => page.$$eval('#do input', (s) => s.map((e) => (e.checked ? 1 : 0)).join(''));

  await t.test('the controls start from the read-back', async () => {
    await until('the link to show as up', async () => (await text(page, '#link')) === 'up');
    await until('AO0 from the device', async () => (await value('#ao-value-0')) === '50476');
    assert.equal(await value('#ao-slider-0'), '50476');
    assert.equal(await value('#ao-value-1'), '12345');
    assert.equal(await value('#ao-slider-1'), '12345');
    assert.match(await text(page, '#ao-readback-1'), /^12345 \(0x3039\) = 12\.3\d %$/);
    assert.equal(await text(page, '#ao tbody tr:nth-child(2) td'), 'valve (AO1)');
    assert.equal(await text(page, '#di-2'), 'door');
    assert.equal(await page.$eval('#do-3', (e) => e.parentNode.textContent), 'pump');
    // The averaging input's reading: the mean of its four conversions.
    await until('the value shown', async () => (await text(page, '#ai-value-0')) !== '');
    assert.match(await text(page, '#ai-value-0'),
      /^\d+\.\d{3} mV \(\d+\.\d{3} to \d+\.\d{3}, mean of 4\)$/);
    assert.equal(await page.$$eval('#last-values tbody tr', (r) => r.length), 1);
    assert.equal(await switches(), '01011010');  // 0x5A, bit 0 first
    assert.equal(await text(page, '#do-readback'), '0x005A');
  });

  await t.test('a switch clicked while the device is gone shows the read-back', async () => {
    sim.child.kill('SIGKILL');
    await until('the link to show the failure', async () =>
      ['no-reply', 'gone'].includes(await text(page, '#link')));
    await until('the disconnected event', async () =>
      (await page.$eval('#model-event', (e) => e.dataset.kind)) === 'disconnected');
    await page.click('#do-0');
    await until('the failure', async () => (await text(page, '#do-error')) !== '');
    assert.equal(await switches(), '01011010');
    await page.$eval('#ao-slider-0', (s) => {
      s.value = '100';
      s.dispatchEvent(new Event('input'));
      s.dispatchEvent(new Event('change'));
    });
    await until('the AO failure', async () => (await text(page, '#ao-error')) !== '');
    await until('AO0 back to the read-back', async () => (await value('#ao-slider-0')) === '50476');
  });

  await t.test('a restarted device shows as reconnected, another one as such', async () => {
    const again = await b.startSim(9, ['--id', '0x2040']);
    await until('the reconnected event', async () => /^(reconnected|restored)/.test(await text(page, '#model-event')));
    again.child.kill('SIGKILL');
    await until('the link to show the failure', async () =>
      ['no-reply', 'gone'].includes(await text(page, '#link')));
    await b.startSim(9, ['--id', '0x2041']);
    await until('the identity-changed event', async () => /^identity-changed/.test(await text(page, '#model-event')));
  });

  assert.deepEqual(b.pageErrors, []);
});

test('the alarm list shows the alarms and acknowledges one', async (t) => {
  const b = new Bench();
  after(() => b.close());
  // Channel 0 reads 0x8000 (2500 mV at range 0); bit 1 is set.
  await b.startSim(11, ['--ain', '0=0x8000', '--di', '0x0002']);
  const channels = join(b.dir, 'alarms.json');
  writeFileSync(channels, JSON.stringify({
    inputs: [{ name: 'level', channel: 0, range: 0, alarms: [
      { name: 'level_high', above: 2000, severity: 'high' },
      { name: 'level_low', below: 100 }] }],
    digital_inputs: [{ name: 'door', bit: 1, alarm: { name: 'door_open', when: 1 } }],
  }));
  const url = await b.startPanel(['--port', '11', '--channels', channels]);
  const page = await b.open(url);
  const states = () => page.$$eval('#alarm-list tbody tr',
    (rows) => rows.map((r) => r.cells[0].textContent + '=' + r.cells[2].textContent).join(' '));

  await t.test('active ones first, each with an acknowledge button', async () => {
    await until('the alarms', async () => (await states()).startsWith('level_high=active'));
    assert.match(await states(), /door_open=active/);
    assert.match(await states(), /level_low=normal$/);
    assert.equal(await page.$$eval('#alarm-list button', (b) => b.length), 2);
  });

  await t.test('a click acknowledges it, as the API says', async () => {
    await page.click('#alarm-list tr[data-alarm="level_high"] button');
    await until('acknowledged', async () => /level_high=acknowledged/.test(await states()));
    const r = await page.evaluate(() => fetch('api/devices/0/alarms').then((x) => x.json()));
    assert.equal(r.alarms.find((a) => a.name === 'level_high').state, 'acknowledged');
    assert.equal(await page.$$eval('#alarm-list button', (x) => x.length), 1);
  });
});

test('with --on-reconnect keep a restarted device keeps its outputs', async () => {
  const b = new Bench();
  after(() => b.close());
  const sim = await b.startSim(10, ['--id', '0x2050']);
  const url = await b.startPanel(['--port', '10', '--channel', '0', '--on-reconnect', 'keep']);
  const page = await b.open(url);
  await until('the link to show as up', async () => (await text(page, '#link')) === 'up');
  await page.click('#do-1');
  await until('the read-back', async () => (await text(page, '#do-readback')) === '0x0002');
  const writes = () => b.framesOf(sim).filter((f) => f.startsWith('55 AA 21 02')).length;
  const before = writes();
  sim.child.kill('SIGKILL');
  await until('the link to show the failure', async () =>
    ['no-reply', 'gone'].includes(await text(page, '#link')));
  await b.startSim(10, ['--id', '0x2050']);  // the same frame log
  await until('the reconnected event', async () => /^reconnected: .*left as the device has them/.test(await text(page, '#model-event')));
  assert.equal(await text(page, '#do-readback'), '0x0000');
  assert.equal(writes(), before, 'DO written again');
  assert.deepEqual(b.pageErrors, []);
});

test('with a token the page keeps it out of the address, the history and cookies', async (t) => {
  const b = new Bench();
  after(() => b.close());
  await b.startSim(8, ['--id', '0x2030', '--ain', '0=sine:4000:8000:56000']);
  const url = await b.startPanel(['--port', '8', '--channel', '0', '--token']);
  assert.match(url, /\?token=[0-9a-f]{32}$/);
  const origin = new URL(url).origin;
  const page = await b.open(url);

  await t.test('the address loses the token and the page works on', async () => {
    await until('the link to show as up', async () => (await text(page, '#link')) === 'up');
    // Replaced in place: the history's entry holds no token either.
    assert.equal(page.url(), origin + '/');
    await until('samples on the page', () => page.evaluate(() => window.tavixPanel.samples > 50));
    assert.deepEqual(await page.cookies(), []);
  });

  await t.test('a reload of the tab keeps the token', async () => {
    await page.reload({ waitUntil: 'load' });
    await until('samples after the reload', () => page.evaluate(() => window.tavixPanel.samples > 50));
  });

  await t.test('addresses that are not UTF-8, asked by another page, end nothing', async () => {
    const other = await b.browser.newPage();
    await other.setContent(`<img src="${origin}/%FF"><img src="${origin}/api/devices/0/%C0%AF">`);
    await sleep(500);
    await other.close();
    assert.equal(b.panel.exitCode, null);
    const before = await page.evaluate(() => window.tavixPanel.samples);
    await until('more samples', () => page.evaluate((n) => window.tavixPanel.samples > n + 20, before));
  });

  assert.deepEqual(b.pageErrors, []);
});

test('the page of all devices charts each one and resumes where it was', async (t) => {
  const b = new Bench();
  after(() => b.close());
  const ports = [];
  for (const port of [11, 12]) {
    await b.startSim(port, ['--ain', 'all=sine:2000:1000:64000']);
    ports.push('--port', String(port));
  }
  const relay = await b.relay();  // the page reaches the panel through it
  relay.to = await b.startPanel([...ports, '--channel', '0,1,2', '--allow-host', relay.host]);
  const page = await b.open('http://' + relay.host + '/devices.html');
  const shown = () => page.evaluate(() => window.tavixPanel.devices.map((d) =>
    ({ samples: d.samples, frames: d.frames, missed: d.missed, breaks: d.breaks })));

  await t.test('every device\'s chart receives samples and draws them', async () => {
    await until('samples on both charts', async () => {
      const d = await shown();
      return d.length === 2 && d.every((e) => e.samples > 200 && e.frames > 5);
    });
    assert.equal(await page.$$eval('.device .badge', (s) => s.map((e) => e.textContent).join()), 'up,up');
    assert.deepEqual(b.failedRequests, []);  // its icon included
  });

  await t.test('a lost connection resumes every device where it was', async () => {
    const before = await shown();
    relay.cut();
    await until('the page to see the loss', async () => (await text(page, '#page-error')) !== '');
    await until('the stream again', () => page.evaluate(() => window.tavixPanel.opens >= 2));
    await until('more samples on both', async () =>
      (await shown()).every((d, i) => d.samples > before[i].samples + 200));
    for (const d of await shown()) {
      assert.equal(d.breaks, 0);
      assert.equal(d.missed, 0);
    }
  });

  await t.test('a busy panel is asked again, later each time, from where it was', async () => {
    const before = await shown();
    const opens = await page.evaluate(() => window.tavixPanel.opens);
    let refusals = 2;  // the panel's streams all taken, twice
    const waits = [];
    const answer = (r) => {
      if (!r.url().includes('/api/stream') || refusals === 0) { r.continue(); return; }
      refusals -= 1;
      r.respond({ status: 503, contentType: 'application/json', body: '{"error":"busy"}' });
    };
    await page.setRequestInterception(true);
    page.on('request', answer);
    relay.cut();
    await until('both refusals shown', async () => {
      const shownText = await text(page, '#page-error');
      if (/busy, retrying/.test(shownText) && !waits.includes(shownText)) waits.push(shownText);
      return opens < await page.evaluate(() => window.tavixPanel.opens);
    });
    page.off('request', answer);
    await page.setRequestInterception(false);
    assert.equal(refusals, 0);
    assert.deepEqual(waits, ['the panel is busy, retrying in 1 s', 'the panel is busy, retrying in 2 s']);
    await until('more samples on both', async () =>
      (await shown()).every((d, i) => d.samples > before[i].samples + 200));
    for (const d of await shown()) {
      assert.equal(d.breaks, 0);
      assert.equal(d.missed, 0);
    }
  });

  await t.test('a device\'s name opens its own page', async () => {
    await Promise.all([page.waitForNavigation(), page.click('#device-1 h2 a')]);
    await until('the second device shown', async () =>
      (await page.$eval('#device', (e) => e.value)) === '1' && (await text(page, '#link')) === 'up');
    await until('its samples', () => page.evaluate(() => window.tavixPanel.samples > 50));
  });

  assert.deepEqual(b.pageErrors, []);
});
