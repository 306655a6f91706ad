// The response plot: the bank's curve and each band's on log frequency and dB axes, with a
// handle per band to drag, scroll or move with the keys.

import { renderRow } from './bands.js';
import { $, svg } from './dom.js';
import { S, bandOf, command, currentBank, renderAll } from './store.js';
import {
  BAND_COUNT, COMMIT_DELAY_MS, DB_VIEW, FREQ_MAX, FREQ_MIN, GAIN_MAX, GAIN_MIN, GAIN_TYPES, Q_MAX,
  Q_MIN, clamp, fmt, fmtFreq, isOn, num, round1, round2, roundFreq,
} from './words.js';

const PAD = { left: 40, right: 12, top: 10, bottom: 24 };

function geometry() {
  const box = $('curve-box');
  const w = Math.max(260, Math.round(box.clientWidth));
  const h = Math.round(clamp(w * 0.42, 200, 340));
  const fmax = S.curve && S.curve.freqs && S.curve.freqs.length
    ? S.curve.freqs[S.curve.freqs.length - 1] : FREQ_MAX;
  const g = {
    w, h, fmin: FREQ_MIN, fmax: Math.max(fmax, 100),
    x0: PAD.left, x1: w - PAD.right, y0: PAD.top, y1: h - PAD.bottom,
  };
  g.x = (f) => g.x0 + (Math.log(f / g.fmin) / Math.log(g.fmax / g.fmin)) * (g.x1 - g.x0);
  g.f = (x) => g.fmin * Math.pow(g.fmax / g.fmin, (x - g.x0) / (g.x1 - g.x0));
  g.y = (db) => g.y0 + ((DB_VIEW - clamp(db, -DB_VIEW, DB_VIEW)) / (2 * DB_VIEW)) * (g.y1 - g.y0);
  g.db = (y) => DB_VIEW - ((y - g.y0) / (g.y1 - g.y0)) * 2 * DB_VIEW;
  return g;
}

function pathOf(g, freqs, dbs) {
  let d = '';
  for (let i = 0; i < freqs.length && i < dbs.length; i++) {
    const v = num(dbs[i]) ?? -DB_VIEW;
    d += `${i ? 'L' : 'M'}${g.x(freqs[i]).toFixed(1)},${g.y(v).toFixed(1)}`;
  }
  return d;
}

// The band's own response at f, read off the server's curve.
function bandDbAt(i, f) {
  const c = S.curve;
  if (!c || !Array.isArray(c.bands) || !Array.isArray(c.bands[i])) return 0;
  const fs = c.freqs;
  let k = 0;
  while (k < fs.length - 1 && fs[k + 1] < f) k++;
  return num(c.bands[i][k]) ?? 0;
}

function handleY(g, b) {
  return g.y(GAIN_TYPES.has(b.type) ? b.gain : bandDbAt(b.index, b.freq));
}

function bandLabel(b) {
  const parts = [`band ${b.index}`, b.type, fmtFreq(b.freq)];
  if (GAIN_TYPES.has(b.type)) parts.push(`${fmt(b.gain, 1)} dB`);
  parts.push(`Q ${fmt(b.q, 2)}`);
  return parts.join(' ');
}

export function renderCurve() {
  const s = $('curve');
  const g = geometry();
  s.setAttribute('width', g.w);
  s.setAttribute('height', g.h);
  s.setAttribute('viewBox', `0 0 ${g.w} ${g.h}`);
  s.dataset.fmin = g.fmin;
  s.dataset.fmax = g.fmax;
  s.dataset.x0 = g.x0;
  s.dataset.x1 = g.x1;
  s.dataset.y0 = g.y0;
  s.dataset.y1 = g.y1;
  s.dataset.dbview = DB_VIEW;
  // The handles are drawn anew: the one that had the focus gets it back.
  const active = document.activeElement;
  const focused = active && active.closest && active.closest('#curve .handle')
    ? active.getAttribute('data-band') : null;
  s.replaceChildren();

  const grid = svg('g', { class: 'grid' });
  for (let db = -DB_VIEW; db <= DB_VIEW; db += 6) {
    grid.append(svg('line', { x1: g.x0, x2: g.x1, y1: g.y(db), y2: g.y(db),
      class: db === 0 ? 'zero' : '' }));
    if (db % 12 === 0) {
      grid.append(svg('text', { x: g.x0 - 6, y: g.y(db) + 4, class: 'ylabel' },
        db > 0 ? `+${db}` : String(db)));
    }
  }
  for (const decade of [10, 100, 1000, 10000]) {
    for (let m = 1; m < 10; m++) {
      const f = decade * m;
      if (f < g.fmin || f > g.fmax) continue;
      grid.append(svg('line', { x1: g.x(f), x2: g.x(f), y1: g.y0, y2: g.y1,
        class: m === 1 ? 'decade' : '' }));
      if (m === 1 || (m === 2 || m === 5) && g.w > 500) {
        grid.append(svg('text', { x: g.x(f), y: g.h - 6, class: 'xlabel' },
          f >= 1000 ? `${f / 1000}k` : String(f)));
      }
    }
  }
  s.append(grid);
  s.append(svg('text', { x: g.x0 + 4, y: g.y0 + 12, class: 'unit' }, 'dB'));

  const c = S.curve;
  const bank = currentBank();
  if (c && Array.isArray(c.freqs)) {
    const bands = svg('g', { class: 'band-curves' });
    (c.bands || []).forEach((dbs, i) => {
      const b = bandOf(i);
      if (b.type === 'off') return;
      bands.append(svg('path', { d: pathOf(g, c.freqs, dbs), class: 'band-curve', 'data-band': i }));
    });
    s.append(bands);
    s.append(svg('path', { d: pathOf(g, c.freqs, c.total || []), id: 'total-curve',
      class: `total${bank && !isOn(bank) ? ' bypassed' : ''}` }));
  }

  const handles = svg('g', { class: 'handles' });
  for (let i = 0; i < BAND_COUNT; i++) {
    const b = bandOf(i);
    if (b.type === 'off') continue;
    const h = svg('g', {
      class: 'handle', tabindex: '0', role: 'slider', 'data-band': i,
      'aria-label': `band ${i}`, 'aria-valuetext': bandLabel(b),
      'aria-valuemin': FREQ_MIN, 'aria-valuemax': FREQ_MAX, 'aria-valuenow': b.freq,
      transform: `translate(${g.x(b.freq).toFixed(1)},${handleY(g, b).toFixed(1)})`,
    });
    h.append(svg('circle', { r: 11, class: 'hit' }));
    h.append(svg('circle', { r: 7, class: 'dot' }));
    h.append(svg('text', { y: 4, class: 'num' }, String(i)));
    h.append(svg('title', {}, bandLabel(b)));
    wireHandle(h, i, g);
    handles.append(h);
  }
  s.append(handles);
  if (focused !== null) {
    const h = handles.querySelector(`.handle[data-band="${focused}"]`);
    if (h) h.focus({ preventScroll: true });
  }
}

// Moves a handle to the values shown, without a round trip.
function placeHandle(i) {
  const g = geometry();
  const h = $('curve').querySelector(`.handle[data-band="${i}"]`);
  if (!h) return;
  const b = bandOf(i);
  h.setAttribute('transform', `translate(${g.x(b.freq).toFixed(1)},${handleY(g, b).toFixed(1)})`);
  h.setAttribute('aria-valuetext', bandLabel(b));
  h.setAttribute('aria-valuenow', b.freq);
  const t = h.querySelector('title');
  if (t) t.textContent = bandLabel(b);
  renderRow(i);
}

function wireHandle(h, i, g) {
  h.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    h.setPointerCapture(e.pointerId);
    h.focus({ preventScroll: true });
    S.drag = { band: i, id: e.pointerId, moved: false };
    h.classList.add('dragging');
  });
  h.addEventListener('pointermove', (e) => {
    if (!S.drag || S.drag.id !== e.pointerId) return;
    const b = bandOf(i);
    const rect = $('curve').getBoundingClientRect();
    const x = clamp(e.clientX - rect.left, g.x0, g.x1);
    const y = clamp(e.clientY - rect.top, g.y0, g.y1);
    const change = { freq: roundFreq(clamp(g.f(x), FREQ_MIN, Math.min(FREQ_MAX, g.fmax))) };
    if (GAIN_TYPES.has(b.type)) change.gain = round1(clamp(g.db(y), GAIN_MIN, GAIN_MAX));
    S.pending.set(i, { ...S.pending.get(i), ...change });
    S.drag.moved = true;
    placeHandle(i);
  });
  const end = (e) => {
    if (!S.drag || S.drag.id !== e.pointerId) return;
    const moved = S.drag.moved;
    S.drag = null;
    h.classList.remove('dragging');
    if (moved) sendPending();
  };
  h.addEventListener('pointerup', end);
  h.addEventListener('pointercancel', end);
  h.addEventListener('wheel', (e) => {
    e.preventDefault();
    const b = bandOf(i);
    const q = round2(clamp(b.q * (e.deltaY < 0 ? 1.1 : 1 / 1.1), Q_MIN, Q_MAX));
    S.pending.set(i, { ...S.pending.get(i), q });
    placeHandle(i);
    schedulePending();
  }, { passive: false });
  h.addEventListener('keydown', (e) => {
    const b = bandOf(i);
    const big = e.shiftKey;
    const semitones = big ? 4 : 1;
    let change = null;
    switch (e.key) {
      case 'ArrowLeft': change = { freq: b.freq / Math.pow(2, semitones / 12) }; break;
      case 'ArrowRight': change = { freq: b.freq * Math.pow(2, semitones / 12) }; break;
      case 'ArrowUp': if (GAIN_TYPES.has(b.type)) change = { gain: b.gain + (big ? 3 : 0.5) }; break;
      case 'ArrowDown': if (GAIN_TYPES.has(b.type)) change = { gain: b.gain - (big ? 3 : 0.5) }; break;
      case 'PageUp': change = { q: b.q * 1.25 }; break;
      case 'PageDown': change = { q: b.q / 1.25 }; break;
      default: return;
    }
    e.preventDefault();
    if (!change) return;
    if (change.freq !== undefined) change.freq = roundFreq(clamp(change.freq, FREQ_MIN, Math.min(FREQ_MAX, g.fmax)));
    if (change.gain !== undefined) change.gain = round1(clamp(change.gain, GAIN_MIN, GAIN_MAX));
    if (change.q !== undefined) change.q = round2(clamp(change.q, Q_MIN, Q_MAX));
    S.pending.set(i, { ...S.pending.get(i), ...change });
    placeHandle(i);
    schedulePending();
  });
}

function schedulePending() {
  clearTimeout(S.pendingTimer);
  S.pendingTimer = setTimeout(sendPending, COMMIT_DELAY_MS);
}

// Sends the bands' changes shown but not yet sent, one eq band command per band.
async function sendPending() {
  clearTimeout(S.pendingTimer);
  S.pendingTimer = null;
  const changes = [...S.pending.entries()];
  S.pending.clear();
  for (const [i, c] of changes) {
    const args = ['eq', 'band', String(i), '--bank', String(S.bank)];
    if (c.freq !== undefined) args.push('--freq', `${c.freq}Hz`);
    if (c.gain !== undefined) args.push('--gain', `${c.gain}dB`);
    if (c.q !== undefined) args.push('--q', String(c.q));
    // Hold the values shown until the state read back replaces them.
    S.pending.set(i, c);
    await command(args);
    if (S.pending.get(i) === c) S.pending.delete(i);
  }
  renderAll();
}
