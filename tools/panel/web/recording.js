// Recording the live samples to a CSV file, in the page.
import { $, download } from './page.js';

let recording = null;

// Adds a stream block's samples; `chart` converts codes to millivolts.
export function recordBlock(b, chart) {
  if (!recording) return;
  for (let i = 0; i < b.t.length; ++i) {
    const cols = [b.t[i].toFixed(6), b.first + i];
    for (let c = 0; c < b.analog.length; ++c) {
      const v = b.analog[c][i];
      cols.push(v, v >= 0 ? chart.mv(c, v).toFixed(3) : '');
    }
    cols.push(b.digital[i] === null ? '' : b.digital[i]);
    recording.push(cols.join(','));
  }
}

// Starts recording the chart's channels, or stops and downloads the file.
export function toggleRecording(chart) {
  if (!recording) {
    const head = ['time_s', 'seq'];
    for (const a of chart.schedule.analog) head.push('ai' + a.channel + '_code', 'ai' + a.channel + '_mv');
    head.push('digital_inputs');
    recording = [head.join(',')];
    $('record').textContent = 'Stop and download';
    return;
  }
  const text = recording.join('\n') + '\n';
  recording = null;
  $('record').textContent = 'Record CSV';
  download('tavix-record-' + new Date().toISOString().replace(/[:.]/g, '-') + '.csv', text);
}
