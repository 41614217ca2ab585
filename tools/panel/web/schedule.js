// The sampling schedule's controls: channels, range, setting, interval.
import { dev, post } from './api.js';
import { $, guarded, parseNumber } from './page.js';
import { lo, hi } from './limits.js';

const CHANNELS = 16;  // analog input channels offered

export function buildChannelBoxes() {
  const box = $('channels');
  for (let c = 0; c < CHANNELS; ++c) {
    const l = document.createElement('label');
    l.innerHTML = '<input type="checkbox" id="ch-' + c + '"> ' + c;
    box.appendChild(l);
  }
}

// Conversions per reading of each channel the page has seen averaging
// (the channel file's `average`): a schedule the page sets converts it as
// often, one after another, so the panel averages it as before.
const averages = new Map();

export function showSchedule(s, channels = []) {
  for (const ch of channels) if (ch.average > 1) averages.set(ch.channel, ch.average);
  for (let c = 0; c < CHANNELS; ++c) $('ch-' + c).checked = false;
  for (const a of s.analog) if (a.channel < CHANNELS) $('ch-' + a.channel).checked = true;
  if (s.analog.length) {
    $('range').value = s.analog[0].range;
    $('setting').value = s.analog[0].setting;
  }
  $('interval').value = s.interval_ms;
}

export async function applySchedule() {
  await guarded('analog-in-error', async () => {
    const range = Number($('range').value);
    const setting = parseNumber($('setting').value, lo('setting'), hi('setting'), 'the setting');
    const analog = [];
    for (let c = 0; c < CHANNELS; ++c) {
      if (!$('ch-' + c).checked) continue;
      for (let k = 0; k < (averages.get(c) || 1); ++k) analog.push({ channel: c, setting, range });
    }
    const interval = Number($('interval').value);
    await post(dev('/schedule'), { analog, digital_inputs: true, interval_ms: interval });
  });
}
