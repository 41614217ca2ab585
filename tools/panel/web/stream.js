// The live stream of one or more devices (server-sent events, GET
// /api/stream?devices=0:SEQ,1:SEQ; docs/panel.md): decodes each `samples`
// event and hands it on, and knows where every device stands. The browser's
// EventSource resumes by itself after a lost connection, from the last
// event's id, which names every device's position.
import { withToken } from './api.js';
import { stats } from './stats.js';

export class LiveStream {
  // `onBlock(b)` gets each decoded block (b.device says whose), `onLost()`
  // and `onOpen()` the connection's state.
  constructor({ onBlock, onLost = () => {}, onOpen = () => {} }) {
    this.onBlock = onBlock;
    this.onLost = onLost;
    this.onOpen = onOpen;
    this.source = null;
    this.next = new Map();  // device -> the sequence number to go on from
  }

  // Follows `positions` (device -> sequence number, or null for "from its
  // next sample"), closing what it followed before.
  open(positions) {
    this.close();
    this.next = new Map(positions);
    const list = [...this.next].map(([d, n]) => (n === null ? String(d) : d + ':' + n));
    this.source = new EventSource(withToken('api/stream?devices=' + list.join(',')));
    this.source.addEventListener('samples', (ev) => {
      const b = JSON.parse(ev.data);
      stats.blocks += 1;
      this.next.set(b.device, b.next);
      this.onBlock(b);
    });
    this.source.onerror = this.onLost;
    this.source.onopen = this.onOpen;
  }

  close() {
    if (this.source) this.source.close();
    this.source = null;
  }
}
