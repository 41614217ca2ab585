// The device's status in the page's header.
import { $, hex4, setText } from './page.js';

export function showStatus(st) {
  const link = $('link');
  setText(link, st.link);
  if (link.className !== 'badge ' + st.link) link.className = 'badge ' + st.link;
  setText($('link-text'), st.link_text);
  setText($('ident'), st.device_id === null ? 'id ?'
    : 'id ' + st.device_id + ' (' + hex4(st.device_id) + '), info word ' + hex4(st.info_word));
  setText($('counts'), st.exchanges + ' exchanges, ' + st.failed +
    ' failed, ' + st.refused + ' refused');
  const failing = st.link !== 'up';
  setText($('analog-in-error'), failing ? st.link_text +
    (st.last_error ? ' (last failure: ' + st.last_error + ')' : '') : '');
}

export function showLost() {
  $('link').textContent = 'panel lost';
  $('link').className = 'badge lost';
  $('page-error').textContent = 'the connection to the panel was lost; retrying';
}
