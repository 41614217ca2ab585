// The channel file's alarms: each with its state as the device service has
// it, active ones first, and a button that acknowledges one awaiting it.
import { get, post, dev } from './api.js';
import { $, guarded } from './page.js';

// Active first, then cleared (awaiting acknowledgement), then the rest.
const ORDER = { active: 0, cleared: 1, acknowledged: 2, unknown: 3, normal: 4 };
const limitOf = (a) => ('above' in a ? 'above ' + a.above
  : 'below' in a ? 'below ' + a.below : 'when ' + a.when);

export async function loadAlarms() {
  const r = await guarded('alarms-error', () => get(dev('/alarms')));
  if (!r) return;
  $('alarms').hidden = r.alarms.length === 0;
  const body = $('alarm-list').tBodies[0];
  body.textContent = '';
  const list = [...r.alarms].sort((x, y) => ORDER[x.state] - ORDER[y.state]);
  for (const a of list) {
    const row = body.insertRow();
    row.dataset.alarm = a.name;
    row.className = 'alarm ' + a.state;
    for (const text of [a.name, a.severity, a.state,
      a.value === null ? '' : a.input + ' ' + a.value.toPrecision(6),
      limitOf(a), a.time === null ? '' : a.time.toFixed(1) + ' s']) {
      row.insertCell().textContent = text;
    }
    const cell = row.insertCell();
    if (a.state === 'active' || a.state === 'cleared') {
      const ack = document.createElement('button');
      ack.textContent = 'Acknowledge';
      ack.addEventListener('click', async () => {
        await guarded('alarms-error',
          () => post(dev('/alarms/' + encodeURIComponent(a.name) + '/ack'), {}));
        loadAlarms();
      });
      cell.appendChild(ack);
    }
  }
}
