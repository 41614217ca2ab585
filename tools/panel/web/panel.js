// The Tavix panel's page: talks to the panel's JSON API (docs/panel.md).
// This module starts it; each part of the page is a module of its own.
import { get, command, device, setDevice } from './api.js';
import { $, guarded } from './page.js';
import { loadLimits } from './limits.js';
import { showStatus } from './status.js';
import { chart, startStream, drawChart } from './live.js';
import { setFrameRate } from './chart.js';
import { buildChannelBoxes, applySchedule } from './schedule.js';
import { toggleRecording, watchRecording } from './recording.js';
import {
  buildDigital, buildAnalogOutputs, updateAnalog, loadState, watchDevice, watchModel, nameLines,
} from './outputs.js';
import { loadEeprom, turnPage, exportEeprom } from './eeprom.js';
import { loadAlarms } from './alarms.js';

async function calibrate() {
  if (!window.confirm('Send the calibration command to the device? ' +
    'It changes the device\'s calibration.')) return;
  $('cal-result').textContent = 'calibrating...';
  const r = await guarded('cal-error', () => command({ op: 'cal', confirm: true }));
  $('cal-result').textContent = r ? 'calibrated at ' + new Date().toLocaleTimeString() : '';
}

async function selectDevice() {
  setDevice(Number($('device').value));
  startStream();
  watchDevice(device);
  buildAnalogOutputs();
  await guarded('do-error', loadState);
  watchModel(device);
  loadAlarms();
  watchRecording();
  loadEeprom();
}

async function loadDevices() {
  const haveLimits = await guarded('page-error', loadLimits);
  const list = haveLimits && await guarded('page-error', () => get('api/devices'));
  if (!list) { setTimeout(loadDevices, 2000); return; }
  nameLines(list.names);
  for (const d of list.devices) {
    const o = document.createElement('option');
    o.value = d.index;
    o.textContent = d.status.name;
    $('device').appendChild(o);
  }
  // The device named in the address (?device=N, from the page of all).
  const named = list.devices.find((d) =>
    String(d.index) === new URL(window.location.href).searchParams.get('device'));
  if (named) $('device').value = named.index;
  showStatus((named || list.devices[0]).status);
  drawChart();
  selectDevice();
}

function start() {
  buildChannelBoxes();
  buildDigital();
  $('apply-schedule').addEventListener('click', () => applySchedule().then(startStream));
  $('window').addEventListener('change', () => {
    chart.window = Number($('window').value);
    startStream();
  });
  $('pause').addEventListener('click', () => {
    chart.paused = !chart.paused;
    $('pause').textContent = chart.paused ? 'Resume' : 'Pause';
    chart.dirty = true;
  });
  $('autoscale').addEventListener('change', () => chart.rescale());
  $('fps').addEventListener('change', () => setFrameRate(Number($('fps').value)));
  $('record').addEventListener('click', toggleRecording);
  $('ao-count').addEventListener('change', buildAnalogOutputs);
  $('ao-update').addEventListener('click', updateAnalog);
  $('eeprom-load').addEventListener('click', loadEeprom);
  $('eeprom-prev').addEventListener('click', () => turnPage(-1));
  $('eeprom-next').addEventListener('click', () => turnPage(+1));
  $('export').addEventListener('click', exportEeprom);
  $('cal').addEventListener('click', calibrate);
  $('device').addEventListener('change', selectDevice);
  loadDevices();
}

start();
