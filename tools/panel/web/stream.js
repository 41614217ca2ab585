// A device's live stream (server-sent events, GET .../stream): decodes each
// `samples` event and hands it on. The browser's EventSource resumes by
// itself after a lost connection, from the last event's id.
import { withToken } from './api.js';
import { stats } from './stats.js';

export class LiveStream {
  // `path` is the stream's address; `onBlock(b)` gets each decoded block,
  // `onLost()` and `onOpen()` the connection's state.
  constructor(path, { onBlock, onLost = () => {}, onOpen = () => {} }) {
    this.source = new EventSource(withToken(path));
    this.source.addEventListener('samples', (ev) => {
      stats.blocks += 1;
      onBlock(JSON.parse(ev.data));
    });
    this.source.onerror = onLost;
    this.source.onopen = onOpen;
  }

  close() { this.source.close(); }
}
