// The bank's controls, the preamp and the table of its bands.

import { $, el } from './dom.js';
import { S, bandOf, banksOf, command, currentBank, reloadState, setValue } from './store.js';
import {
  BAND_COUNT, FREQ_MAX, FREQ_MIN, GAIN_MAX, GAIN_MIN, Q_MAX, Q_MIN, TYPES, channelsText, fmt, isOn,
  num, pick,
} from './words.js';

export function renderBanks() {
  const tabs = $('bank-tabs');
  tabs.replaceChildren();
  for (const b of banksOf(S.state)) {
    const t = el('button', {
      type: 'button', role: 'tab', 'aria-selected': String(b.index === S.bank),
      'data-bank': String(b.index), class: b.on ? 'on' : '',
      'aria-label': `Bank ${b.index}${b.on ? ', on' : ''}`,
    }, String(b.index));
    t.tabIndex = b.index === S.bank ? 0 : -1;
    t.addEventListener('click', async () => {
      S.bank = b.index;
      S.pending.clear();
      await reloadState();
    });
    t.addEventListener('keydown', (e) => {
      const all = [...tabs.querySelectorAll('button')];
      const at = all.indexOf(t);
      let to = -1;
      if (e.key === 'ArrowRight') to = (at + 1) % all.length;
      if (e.key === 'ArrowLeft') to = (at + all.length - 1) % all.length;
      if (to >= 0) {
        e.preventDefault();
        all[to].focus();
        all[to].click();
      }
    });
    tabs.append(t);
  }
  const bank = currentBank();
  setValue($('preamp'), fmt(num(pick(S.state, ['preamp'])) ?? 0, 2));
  $('bank-on').checked = !!(bank && isOn(bank));
  setValue($('bank-gain'), fmt(num(pick(bank, ['gain', 'gain_db'])) ?? 0, 2));
  setValue($('bank-channels'), channelsText(bank ? bank.channels : undefined));
  for (const id of ['bank-on', 'bank-gain', 'bank-channels']) $(id).disabled = !bank;
  $('import-button').textContent = `Import into bank ${S.bank}`;
}

export function wireBankControls() {
  $('preamp').addEventListener('change', (e) => {
    if (e.target.value.trim() === '') return;
    command(['eq', 'preamp', `${e.target.value}dB`]);
  });
  $('bank-on').addEventListener('change', (e) => {
    command(['eq', 'bank', String(S.bank), e.target.checked ? '--on' : '--off']);
  });
  $('bank-gain').addEventListener('change', (e) => {
    if (e.target.value.trim() === '') return;
    command(['eq', 'bank', String(S.bank), '--gain', `${e.target.value}dB`]);
  });
  $('bank-channels').addEventListener('change', (e) => {
    command(['eq', 'bank', String(S.bank), '--channels', e.target.value.trim()]);
  });
}

export function renderTable() {
  const body = $('bands').querySelector('tbody');
  if (body.children.length !== BAND_COUNT) {
    body.replaceChildren();
    for (let i = 0; i < BAND_COUNT; i++) body.append(makeRow(i));
  }
  for (let i = 0; i < BAND_COUNT; i++) renderRow(i);
}

function makeRow(i) {
  const tr = el('tr', { 'data-band': i });
  tr.append(el('th', { scope: 'row' }, String(i)));
  const type = el('select', { name: 'type', 'aria-label': `band ${i} type` });
  for (const t of TYPES) type.append(el('option', { value: t }, t));
  const cells = [type,
    el('input', { name: 'freq', type: 'number', min: FREQ_MIN, max: FREQ_MAX, step: 'any',
      inputmode: 'decimal', 'aria-label': `band ${i} frequency in Hz` }),
    el('input', { name: 'gain', type: 'number', min: GAIN_MIN, max: GAIN_MAX, step: 0.1,
      inputmode: 'decimal', 'aria-label': `band ${i} gain in dB` }),
    el('input', { name: 'q', type: 'number', min: Q_MIN, max: Q_MAX, step: 0.01,
      inputmode: 'decimal', 'aria-label': `band ${i} Q` })];
  for (const c of cells) {
    const td = el('td');
    td.append(c);
    tr.append(td);
    c.addEventListener('change', () => {
      const v = c.value.trim();
      if (v === '') return;
      const units = { type: '', freq: 'Hz', gain: 'dB', q: '' };
      command(['eq', 'band', String(i), '--bank', String(S.bank), `--${c.name}`,
        `${v}${units[c.name]}`]);
    });
  }
  return tr;
}

export function renderRow(i) {
  const tr = $('bands').querySelector(`tbody tr[data-band="${i}"]`);
  if (!tr) return;
  const b = bandOf(i);
  tr.classList.toggle('off', b.type === 'off');
  const type = tr.querySelector('[name=type]');
  if (document.activeElement !== type) type.value = TYPES.includes(b.type) ? b.type : 'off';
  setValue(tr.querySelector('[name=freq]'), fmt(b.freq, 1));
  setValue(tr.querySelector('[name=gain]'), fmt(b.gain, 2));
  setValue(tr.querySelector('[name=q]'), fmt(b.q, 3));
  const disabled = !currentBank();
  for (const c of tr.querySelectorAll('select, input')) c.disabled = disabled;
}
