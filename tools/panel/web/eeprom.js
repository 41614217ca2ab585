// The EEPROM as a table of words, edited in place, and its export to CSV.
import { dev, get, command, ApiError } from './api.js';
import { $, guarded, parseNumber, hex4, download } from './page.js';
import { lo, hi } from './limits.js';

const EEPROM_PAGE = 64;  // words per table page
let eepromStart = 0;

async function readWords(start, count) {
  const r = await get(dev('/eeprom?start=' + start + '&count=' + count));
  return r.words;
}

export async function loadEeprom() {
  await guarded('eeprom-error', async () => {
    eepromStart = parseNumber($('eeprom-start').value, lo('address'),
      hi('address') - EEPROM_PAGE + 1, 'the address');
    $('eeprom-start').value = hex4(eepromStart);
    const words = await readWords(eepromStart, EEPROM_PAGE);
    const table = $('eeprom-table');
    table.textContent = '';
    const head = table.createTHead().insertRow();
    head.appendChild(document.createElement('th'));
    for (let c = 0; c < 8; ++c) {
      const th = document.createElement('th');
      th.textContent = '+' + c;
      head.appendChild(th);
    }
    const body = table.createTBody();
    for (let r = 0; r < EEPROM_PAGE / 8; ++r) {
      const row = body.insertRow();
      const th = document.createElement('th');
      th.textContent = hex4(eepromStart + r * 8);
      row.appendChild(th);
      for (let c = 0; c < 8; ++c) {
        const address = eepromStart + r * 8 + c;
        const cell = row.insertCell();
        cell.id = 'eep-' + address;
        cell.dataset.address = address;
        showWord(cell, words[r * 8 + c]);
        cell.addEventListener('click', () => editWord(cell));
      }
    }
  });
}

// The previous (-1) or next (+1) page of words.
export function turnPage(direction) {
  const to = direction < 0 ? Math.max(lo('address'), eepromStart - EEPROM_PAGE)
    : Math.min(hi('address') + 1 - EEPROM_PAGE, eepromStart + EEPROM_PAGE);
  $('eeprom-start').value = hex4(to);
  loadEeprom();
}

function showWord(cell, v) {
  cell.textContent = '';
  cell.dataset.value = v === null ? '' : v;
  if (v === null) { cell.textContent = '?'; return; }
  cell.append(hex4(v));
  const small = document.createElement('small');
  small.textContent = v;
  cell.appendChild(small);
}

function editWord(cell) {
  if (cell.querySelector('input')) return;
  const input = document.createElement('input');
  input.value = cell.dataset.value === '' ? '' : hex4(Number(cell.dataset.value));
  cell.textContent = '';
  cell.appendChild(input);
  input.focus();
  input.select();
  const address = Number(cell.dataset.address);
  const restore = () => showWord(cell, cell.dataset.value === '' ? null : Number(cell.dataset.value));
  input.addEventListener('keydown', async (ev) => {
    if (ev.key === 'Escape') { restore(); return; }
    if (ev.key !== 'Enter') return;
    const ok = await guarded('eeprom-error', async () => {
      const value = parseNumber(input.value, lo('value'), hi('value'), 'the word at ' + hex4(address));
      await command({ op: 'eeprom-write', address, value });
      const back = await command({ op: 'eeprom-read', address });
      showWord(cell, back.value);
      if (back.value !== value) {
        throw new ApiError('the word at ' + hex4(address) + ' reads back as ' +
          hex4(back.value) + ', not ' + hex4(value));
      }
      return true;
    });
    if (!ok && cell.querySelector('input')) input.focus();
  });
  input.addEventListener('blur', () => { if (cell.contains(input)) restore(); });
}

export async function exportEeprom() {
  await guarded('eeprom-error', async () => {
    const start = parseNumber($('export-start').value, lo('address'), hi('address'), 'the first address');
    const count = parseNumber($('export-count').value, 1, hi('address') + 1 - start, 'the number of words');
    const lines = ['address,value'];
    for (let a = start; a < start + count; a += 256) {
      const n = Math.min(256, start + count - a);
      const words = await readWords(a, n);
      words.forEach((w, i) => lines.push((a + i) + ',' + w));
    }
    download('tavix-eeprom-' + hex4(start) + '-' + count + '.csv', lines.join('\n') + '\n');
  });
}
