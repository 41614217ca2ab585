// Recording on the server (docs/panel.md, "Recording"): the page starts and
// stops the shown device's recording, follows its rows, and offers its
// files once it has ended. The samples never pile up in the page.
import { dev, get, post, withToken } from './api.js';
import { $, guarded, download } from './page.js';

const FOLLOW_MS = 500;
let current = null;  // the shown device's recording, as the panel last said
let timer = null;

function show(rec) {
  current = rec;
  const running = rec !== null && rec.state === 'recording';
  $('record').textContent = running ? 'Stop recording' : 'Record';
  $('record-format').disabled = running;
  const files = $('record-files');
  // The file buttons change only with the recording (not at every look).
  const shown = rec === null || running ? '' : rec.id + ':' + rec.files.length;
  if (files.dataset.shown !== shown) {
    files.textContent = '';
    files.dataset.shown = '';
  }
  if (rec === null) {
    $('record-status').textContent = '';
    return;
  }
  $('record-status').textContent = (running ? 'recording: ' : rec.state + ': ') +
    rec.rows + ' rows, ' + rec.gaps + ' gaps, ' + rec.seconds.toFixed(1) + ' s' +
    (running ? ', ' + rec.file : '') + (rec.error ? ' (' + rec.error + ')' : '');
  if (running || files.dataset.shown === shown) return;
  files.dataset.shown = shown;
  for (const f of rec.files) {
    const b = document.createElement('button');
    b.className = 'record-file';
    b.textContent = f.name;
    b.addEventListener('click', () => guarded('record-error', () => fetchFile(rec.id, f)));
    files.appendChild(b);
  }
}

// The file from the panel (with the token), saved by the browser.
async function fetchFile(id, f) {
  const res = await fetch(withToken('api/recordings/' + id + '/files/' + f.index),
    { credentials: 'omit' });
  if (!res.ok) throw new Error('the panel did not send ' + f.name + ' (HTTP ' + res.status + ')');
  download(f.name, await res.blob());
}

async function refresh() {
  const r = await guarded('record-error', () => get(dev('/recording')));
  if (r !== undefined) show(r.recording);
}

// Follows the shown device's recording (started elsewhere too).
export function watchRecording() {
  clearInterval(timer);
  show(null);
  refresh();
  timer = setInterval(refresh, FOLLOW_MS);
}

// Starts the shown device's recording, or stops it.
export async function toggleRecording() {
  const running = current !== null && current.state === 'recording';
  const r = await guarded('record-error', () => (running
    ? post(dev('/recording/stop'), {})
    : post(dev('/recording/start'), { format: $('record-format').value })));
  if (r !== undefined) show(r.recording);
}
