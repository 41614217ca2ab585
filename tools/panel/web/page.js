// Small helpers of the page: elements, errors shown where they belong,
// numbers typed in, downloads.
import { ApiError } from './api.js';

export const $ = (id) => document.getElementById(id);

// Sets an element's text only when it differs: an unchanged text then
// costs the browser no style, layout or paint.
export function setText(el, text) {
  const t = String(text);
  if (el.textContent !== t) el.textContent = t;
}

// Runs `work`, showing its failure (or clearing the last one) in `errorId`.
export async function guarded(errorId, work) {
  try {
    const r = await work();
    $(errorId).textContent = '';
    return r;
  } catch (e) {
    $(errorId).textContent = e.message;
    return undefined;
  }
}

export function parseNumber(text, lo, hi, what) {
  const t = String(text).trim();
  const v = /^0x[0-9a-f]+$/i.test(t) ? parseInt(t, 16)
    : /^\d+$/.test(t) ? parseInt(t, 10) : NaN;
  if (!Number.isInteger(v) || v < lo || v > hi) {
    throw new ApiError(what + ' must be a number from ' + lo + ' to ' + hi +
      ' (decimal or 0x hexadecimal), not "' + t + '"');
  }
  return v;
}
export const hex4 = (v) => '0x' + v.toString(16).toUpperCase().padStart(4, '0');

// Saves `data` (CSV text, or a Blob as it came) as the file `name`.
export function download(name, data) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(data instanceof Blob ? data : new Blob([data], { type: 'text/csv' }));
  a.download = name;
  document.body.appendChild(a);
  a.click();
  setTimeout(() => { URL.revokeObjectURL(a.href); a.remove(); }, 1000);
}
