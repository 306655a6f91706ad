// The live meters from the server's event stream, which also tells of changes made elsewhere.

import { enc } from './api.js';
import { $, el } from './dom.js';
import { S, currentEndpoint, loadEndpoints, reloadState } from './store.js';
import { channelNames, clamp, fmt, num } from './words.js';

const METER_FLOOR = -60;
const GR_RANGE = 24;

export function openEvents() {
  if (S.events) S.events.close();
  S.events = null;
  S.meter = null;
  $('meter-list').replaceChildren();
  if (!S.endpoint) return;
  const es = new EventSource(`/api/events?endpoint=${enc(S.endpoint)}`);
  S.events = es;
  es.onmessage = (e) => {
    let m;
    try {
      m = JSON.parse(e.data);
    } catch (err) {
      return;
    }
    S.meter = m;
    if (!S.meterFrame) S.meterFrame = requestAnimationFrame(drawMeters);
    // A change made elsewhere (the CLI, another page, a preset) shows here.
    if (m.paramTime !== undefined && S.paramTime !== undefined && m.paramTime !== S.paramTime &&
        !S.drag && !S.pendingTimer) {
      S.paramTime = m.paramTime;
      loadEndpoints().catch(() => {}).then(reloadState);
    }
  };
  es.onopen = () => { $('meter-state').textContent = ''; };
  es.onerror = () => {
    $('meter-state').textContent = es.readyState === EventSource.CLOSED ? 'disconnected' : 'reconnecting';
  };
}

function meterRow(name) {
  const row = el('div', { class: 'meter' });
  const bar = el('div', { class: 'bar' });
  bar.append(el('div', { class: 'fill' }), el('div', { class: 'peak' }));
  row.append(el('span', { class: 'meter-name' }, name), bar, el('span', { class: 'meter-value' }));
  return row;
}

const levelPos = (db) => clamp((num(db) ?? METER_FLOOR) - METER_FLOOR, 0, -METER_FLOOR) / -METER_FLOOR;

function drawMeters() {
  S.meterFrame = 0;
  const m = S.meter;
  if (!m) return;
  const peak = Array.isArray(m.peak) ? m.peak : [];
  const rms = Array.isArray(m.rms) ? m.rms : [];
  const list = $('meter-list');
  const n = Math.max(peak.length, rms.length);
  if (list.children.length !== n) {
    list.replaceChildren();
    const names = channelNames(currentEndpoint());
    for (let ch = 0; ch < n; ch++) list.append(meterRow(names[ch] || `ch ${ch}`));
  }
  const meters = $('meters');
  meters.classList.toggle('old', m.fresh === false);
  $('meter-state').textContent = m.fresh === false ? 'no audio' : '';
  meters.dataset.seq = m.seq;
  for (let ch = 0; ch < n; ch++) {
    const row = list.children[ch];
    row.dataset.peak = peak[ch];
    row.dataset.rms = rms[ch];
    row.querySelector('.fill').style.transform = `scaleX(${levelPos(rms[ch])})`;
    row.querySelector('.peak').style.left = `${(levelPos(peak[ch]) * 100).toFixed(1)}%`;
    const p = num(peak[ch]);
    row.querySelector('.meter-value').textContent = p === null || p <= METER_FLOOR ? '-inf' : fmt(p, 1);
  }
  const gr = clamp(Math.abs(num(m.gr) ?? 0), 0, GR_RANGE);
  $('gr-fill').style.transform = `scaleX(${gr / GR_RANGE})`;
  $('gr-value').textContent = `${fmt(gr, 1)} dB`;
  $('gr-fill').parentElement.parentElement.dataset.gr = m.gr;
}
