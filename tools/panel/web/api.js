// The panel's JSON API (docs/panel.md): the access token, requests and the
// device the page is showing.

export class ApiError extends Error {}

// The access token of the printed address, when the panel has one. It lives
// in the page and in this tab's storage (which no other port's page can
// read), never in a cookie (which the browser would send to every port of
// the host), and leaves the address bar and the history at once.
const TOKEN_KEY = 'tavix-panel-token';
const token = (() => {
  const address = new URL(window.location.href);
  const given = address.searchParams.get('token');
  if (given === null) return window.sessionStorage.getItem(TOKEN_KEY);
  window.sessionStorage.setItem(TOKEN_KEY, given);
  address.searchParams.delete('token');
  window.history.replaceState(null, '', address.pathname + address.search + address.hash);
  return given;
})();
const tokenHeader = token === null ? {} : { 'X-Tavix-Token': token };
// The stream cannot send a header: its address carries the token.
export const withToken = (path) => (token === null ? path
  : path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token));

async function call(method, path, body) {
  let res;
  try {
    res = await fetch(path, {
      method,
      headers: body === undefined ? { ...tokenHeader }
        : { ...tokenHeader, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      credentials: 'omit',
    });
  } catch (e) {
    throw new ApiError('the panel does not answer (' + e.message + ')');
  }
  let json = null;
  try { json = await res.json(); } catch (e) { /* no JSON body */ }
  if (!res.ok) {
    throw new ApiError((json && json.message) || ('HTTP ' + res.status));
  }
  return json;
}
export const get = (path) => call('GET', path);
export const post = (path, body) => call('POST', path, body);

// The device the page shows and commands.
export let device = 0;
export function setDevice(n) { device = n; }
export const dev = (rest) => 'api/devices/' + device + rest;
export const command = (body) => post(dev('/command'), body);
