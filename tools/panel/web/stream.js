// The live stream of one or more devices (server-sent events, GET
// /api/stream?devices=0:SEQ,1:SEQ; docs/panel.md): decodes each `samples`
// event and hands it on, and knows where every device stands. The browser's
// EventSource resumes by itself after a lost connection, from the last
// event's id, which names every device's position; a reply that is not the
// stream (503 busy: the panel's streams are all taken) ends it for good, so
// the page asks again itself, later each time, from where every device was.
import { withToken } from './api.js';
import { stats } from './stats.js';

const RETRY_FIRST_MS = 1000;   // after the first refusal
const RETRY_MOST_MS = 30000;   // the longest wait, however many refusals

export class LiveStream {
  // `onBlock(b)` gets each decoded block (b.device says whose), `onLost()`
  // and `onOpen()` the connection's state, `onBusy(text)` a refusal and
  // when the page asks again.
  constructor({ onBlock, onLost = () => {}, onOpen = () => {}, onBusy = onLost }) {
    this.onBlock = onBlock;
    this.onLost = onLost;
    this.onOpen = onOpen;
    this.onBusy = onBusy;
    this.source = null;
    this.retry = null;
    this.retryMs = RETRY_FIRST_MS;
    this.next = new Map();  // device -> the sequence number to go on from
  }

  // Follows `positions` (device -> sequence number, or null for "from its
  // next sample"), closing what it followed before.
  open(positions) {
    this.close();
    this.next = new Map(positions);
    const list = [...this.next].map(([d, n]) => (n === null ? String(d) : d + ':' + n));
    const source = new EventSource(withToken('api/stream?devices=' + list.join(',')));
    this.source = source;
    source.addEventListener('samples', (ev) => {
      const b = JSON.parse(ev.data);
      stats.blocks += 1;
      this.next.set(b.device, b.next);
      this.onBlock(b);
    });
    source.onerror = () => {
      if (source.readyState !== EventSource.CLOSED) { this.onLost(); return; }
      const wait = this.retryMs;
      this.retryMs = Math.min(2 * wait, RETRY_MOST_MS);
      this.onBusy('the panel is busy, retrying in ' + Math.round(wait / 1000) + ' s');
      this.retry = setTimeout(() => this.open(this.next), wait);
    };
    source.onopen = () => {
      this.retryMs = RETRY_FIRST_MS;
      this.onOpen();
    };
  }

  close() {
    clearTimeout(this.retry);
    this.retry = null;
    if (this.source) this.source.close();
    this.source = null;
  }
}
