// The effects other than the equalizer, each field one of its verb's options.

import { $, el } from './dom.js';
import { S, command, currentEndpoint, setValue } from './store.js';
import { COMMIT_DELAY_MS, channelNames, channelsText, fmt, isOn, num, pick } from './words.js';

// Each section's fields by the verb's option names; `keys` also lists the names the tool's
// --json output uses, so the state may carry either.
const EFFECTS = [
  { id: 'bass', title: 'Bass management', verb: ['bass'], fields: [
    { opt: 'crossover', keys: ['crossover', 'crossover_hz'], label: 'Crossover', unit: 'Hz', min: 20, max: 300, step: 1 },
    { opt: 'level', keys: ['level', 'level_db'], label: 'Level', unit: 'dB', min: -24, max: 12, step: 0.5 },
    { opt: 'small', keys: ['small', 'small_channels'], label: 'Small speakers', kind: 'channels' },
    { opt: 'lfe-boost', keys: ['lfe-boost', 'lfe_boost', 'lfeBoost'], label: 'LFE boost', kind: 'onoff' }] },
  { id: 'loudness', title: 'Loudness', verb: ['loudness'], fields: [
    { opt: 'reference', keys: ['reference', 'reference_db'], label: 'Reference', unit: 'dB', min: -40, max: 0, step: 0.5 },
    { opt: 'low-freq', keys: ['low-freq', 'low_hz', 'lowFreq'], label: 'Low shelf', unit: 'Hz', min: 20, max: 500, step: 1 },
    { opt: 'high-freq', keys: ['high-freq', 'high_hz', 'highFreq'], label: 'High shelf', unit: 'Hz', min: 2000, max: 16000, step: 10 },
    { opt: 'low-boost', keys: ['low-boost', 'low_boost', 'lowBoost'], label: 'Low boost', unit: '', min: 0, max: 1, step: 0.05 },
    { opt: 'high-boost', keys: ['high-boost', 'high_boost', 'highBoost'], label: 'High boost', unit: '', min: 0, max: 1, step: 0.05 },
    { opt: 'max-boost', keys: ['max-boost', 'max_boost_db', 'maxBoost'], label: 'Max boost', unit: 'dB', min: 0, max: 24, step: 0.5 }] },
  { id: 'limiter', title: 'Limiter', verb: ['limiter'], fields: [
    { opt: 'ceiling', keys: ['ceiling', 'ceiling_dbfs'], label: 'Ceiling', unit: 'dBFS', send: '', min: -30, max: 0, step: 0.1 },
    { opt: 'release', keys: ['release', 'release_ms'], label: 'Release', unit: 'ms', min: 1, max: 2000, step: 1 },
    { opt: 'true-peak', keys: ['true-peak', 'true_peak', 'truePeak'], label: 'True peak', kind: 'onoff' }] },
  { id: 'width', title: 'Stereo width', verb: ['width'], fields: [
    { opt: null, keys: ['width'], label: 'Width', unit: '', min: 0, max: 2, step: 0.05 },
    { opt: 'gain', keys: ['gain', 'gain_db'], label: 'Streams\u2019 gain', unit: 'dB', min: -60, max: 24, step: 0.5 }] },
  { id: 'fold', title: 'Fold-down', verb: ['fold'], fields: [
    { opt: 'centre', keys: ['centre', 'centre_db'], label: 'Centre', unit: 'dB', min: -24, max: 0, step: 0.5 },
    { opt: 'surround', keys: ['surround', 'surround_db'], label: 'Surround', unit: 'dB', min: -24, max: 0, step: 0.5 },
    { opt: 'lfe', keys: ['lfe'], label: 'LFE', unit: '\u00d7', send: '', min: 0, max: 3.16, step: 0.05 }] },
];

function fieldId(section, f) {
  return `${section}-${f.opt || f.keys[0]}`;
}

export function buildEffects() {
  const list = $('effect-list');
  list.replaceChildren();
  for (const sec of EFFECTS) {
    const fs = el('fieldset', { class: 'effect', id: `fx-${sec.id}` });
    fs.append(el('legend', {}, sec.title));
    const onLabel = el('label', { class: 'inline switch' });
    const on = el('input', { type: 'checkbox', id: `${sec.id}-on` });
    on.addEventListener('change', () => command([...sec.verb, on.checked ? '--on' : '--off']));
    onLabel.append(on, document.createTextNode(' On'));
    fs.append(onLabel);
    for (const f of sec.fields) fs.append(fieldControl(sec, f));
    list.append(fs);
  }
  list.append(buildDelays());
  list.append(buildVolume());
}

function fieldControl(sec, f) {
  const id = fieldId(sec.id, f);
  const label = el('label', { class: 'field', for: id });
  label.append(el('span', { class: 'field-name' }, f.label));
  let input;
  if (f.kind === 'onoff') {
    input = el('select', { id });
    input.append(el('option', { value: 'on' }, 'on'), el('option', { value: 'off' }, 'off'));
  } else if (f.kind === 'channels') {
    input = el('input', { id, type: 'text', size: 8, spellcheck: 'false',
      title: 'a list such as 6,7, a mask or none' });
  } else {
    input = el('input', { id, type: 'number', min: f.min, max: f.max, step: f.step,
      inputmode: 'decimal' });
  }
  label.append(input);
  if (f.unit) label.append(el('span', { class: 'unit' }, f.unit));
  input.addEventListener('change', () => {
    const v = input.value.trim();
    if (v === '') return;
    const unit = f.send !== undefined ? f.send : (f.unit || '');
    const value = f.kind ? v : `${v}${unit}`;
    command(f.opt ? [...sec.verb, `--${f.opt}`, value] : [...sec.verb, value]);
  });
  return label;
}

function buildDelays() {
  const fs = el('fieldset', { class: 'effect', id: 'fx-delays' });
  fs.append(el('legend', {}, 'Delays'));
  const onLabel = el('label', { class: 'inline switch' });
  const on = el('input', { type: 'checkbox', id: 'delays-on' });
  // delay takes a channel with its switch: channel 0 is given again as it is.
  on.addEventListener('change', () => {
    const d = delaysOf(S.state);
    command(['delay', '0', `${d[0] ?? 0}ms`, on.checked ? '--on' : '--off']);
  });
  onLabel.append(on, document.createTextNode(' On'));
  fs.append(onLabel, el('div', { id: 'delay-fields', class: 'delay-fields' }));
  return fs;
}

function delaysOf(st) {
  const d = st ? st.delays : null;
  if (!d) return [];
  const v = Array.isArray(d) ? d : pick(d, ['delay', 'channels', 'ms']);
  if (Array.isArray(v)) return v.map((x) => num(typeof x === 'object' && x ? pick(x, ['ms', 'time']) : x));
  return [];
}

function renderDelays() {
  const box = $('delay-fields');
  const names = channelNames(currentEndpoint());
  if (box.children.length !== names.length) {
    box.replaceChildren();
    names.forEach((name, ch) => {
      const id = `delay-${ch}`;
      const label = el('label', { class: 'field', for: id });
      label.append(el('span', { class: 'field-name' }, name));
      const input = el('input', { id, type: 'number', min: 0, max: 100, step: 0.01,
        inputmode: 'decimal' });
      input.addEventListener('change', () => {
        const v = input.value.trim();
        if (v !== '') command(['delay', String(ch), `${v}ms`]);
      });
      label.append(input, el('span', { class: 'unit' }, 'ms'));
      box.append(label);
    });
  }
  const d = delaysOf(S.state);
  names.forEach((_, ch) => setValue($(`delay-${ch}`), fmt(d[ch] ?? 0, 3)));
  $('delays-on').checked = !!(S.state && S.state.delays && isOn(S.state.delays));
}

function buildVolume() {
  const fs = el('fieldset', { class: 'effect', id: 'fx-volume' });
  fs.append(el('legend', {}, 'Volume'));
  const label = el('label', { class: 'field volume', for: 'volume' });
  label.append(el('span', { class: 'field-name' }, 'Master'));
  const range = el('input', { id: 'volume', type: 'range', min: 0, max: 100, step: 1 });
  const out = el('output', { id: 'volume-value', for: 'volume' });
  let timer = null;
  range.addEventListener('input', () => { out.textContent = `${range.value}%`; });
  // A slider moved step by step is one change once it rests.
  range.addEventListener('change', () => {
    clearTimeout(timer);
    timer = setTimeout(() => command(['volume', `${range.value}%`]), COMMIT_DELAY_MS);
  });
  label.append(range, out);
  fs.append(label);
  return fs;
}

function volumeOf(st) {
  const v = st ? st.volume : undefined;
  if (typeof v === 'number') return v;
  return num(pick(v, ['volume', 'level', 'value', 'scalar']));
}

export function renderEffects() {
  if (!$('fx-bass')) buildEffects();
  const st = S.state;
  for (const sec of EFFECTS) {
    const obj = st ? st[sec.id] : null;
    $(`${sec.id}-on`).checked = !!(obj && isOn(obj));
    for (const f of sec.fields) {
      const input = $(fieldId(sec.id, f));
      const v = pick(obj, f.keys);
      if (f.kind === 'onoff') {
        if (document.activeElement !== input) input.value = v === true || v === 'on' ? 'on' : 'off';
      } else if (f.kind === 'channels') {
        setValue(input, channelsText(v));
      } else {
        setValue(input, num(v) === null ? '' : fmt(v, 3));
      }
    }
  }
  renderDelays();
  const vol = volumeOf(st);
  const range = $('volume');
  if (vol !== null && document.activeElement !== range) {
    range.value = String(Math.round(vol * 100));
    $('volume-value').textContent = `${Math.round(vol * 100)}%`;
  }
}
