// The control panel: reads the endpoint's state from the server and sends every change as the
// qxapo-ctl command a user would type, so the page and the tool write the same registry.
// Server and user text only ever reaches the page as textContent.
'use strict';

(() => {
  const token = new URLSearchParams(location.search).get('token');
  // The cookie the server set with the page carries the token from now on: the address bar,
  // the history and bookmarks don't keep it.
  if (token) history.replaceState(null, '', location.pathname + location.hash);
  const SVG = 'http://www.w3.org/2000/svg';

  const FREQ_MIN = 10, FREQ_MAX = 24000;
  const GAIN_MIN = -24, GAIN_MAX = 24;
  const Q_MIN = 0.1, Q_MAX = 20;
  const DB_VIEW = 30; // the plot shows -30 to +30 dB: the band range and a margin
  const BAND_COUNT = 15;
  const TYPES = ['off', 'peak', 'lowshelf', 'highshelf', 'lowpass', 'highpass', 'notch', 'bandpass'];
  const GAIN_TYPES = new Set(['peak', 'lowshelf', 'highshelf']);
  const SPEAKERS = ['FL', 'FR', 'FC', 'LFE', 'BL', 'BR', 'FLC', 'FRC', 'BC', 'SL', 'SR'];
  const LAYOUT_MASKS = {
    mono: 0x4, stereo: 0x3, quad: 0x33, '5.1': 0x3F, '5.1-surround': 0x60F, '7.1': 0x63F,
    '7.1-wide': 0xFF,
  };
  const COMMIT_DELAY_MS = 300; // keys and wheel notches within this become one change

  const S = {
    endpoints: [],
    endpoint: null, // the chosen endpoint's id
    state: null,
    bank: 0,
    curve: null,
    paramTime: undefined, // the store's ParamTime the page shows (null: none yet); undefined: unknown
    drag: null, // the band being dragged
    pending: new Map(), // band index -> values shown but not yet sent
    pendingTimer: null,
    reloading: null,
    reloadAgain: false,
    events: null,
    meter: null,
    meterFrame: 0,
  };

  const $ = (id) => document.getElementById(id);

  function el(tag, attrs = {}, text) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function svg(tag, attrs = {}, text) {
    const e = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // ---- talking to the server ----

  class ApiError extends Error {}

  async function api(method, path, body) {
    const headers = {};
    if (token) headers['X-QXAPO-Token'] = token;
    const init = { method, headers, credentials: 'same-origin' };
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    let res;
    try {
      res = await fetch(path, init);
    } catch (e) {
      throw new ApiError('the server does not answer (is qxapo-ctl serve still running?)');
    }
    const text = await res.text();
    let data = null;
    try {
      data = text ? JSON.parse(text) : {};
    } catch (e) {
      // A refusal that is not JSON (the token's 403) is a line of text.
    }
    if (!res.ok) {
      const msg = data && typeof data.error === 'string' ? data.error : text.trim();
      throw new ApiError(msg || `${method} ${path}: HTTP ${res.status}`);
    }
    if (data === null) throw new ApiError(`${method} ${path}: the answer is not JSON`);
    return data;
  }

  const enc = encodeURIComponent;

  let sayTimer = null;
  function say(text, kind = 'ok') {
    const s = $('status');
    s.textContent = text;
    s.className = `status ${kind}`;
    s.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    clearTimeout(sayTimer);
    if (kind !== 'error') sayTimer = setTimeout(() => s.classList.add('faded'), 4000);
  }

  // Changes go one after the other, in the order they were made: sent side by side, the server
  // could apply an older one last.
  let queue = Promise.resolve();
  function command(args) {
    const run = queue.then(() => runCommand(args));
    queue = run.catch(() => {});
    return run;
  }

  // One change through the CLI's words; the state is read back whatever the outcome, so the page
  // never shows a value the registry does not hold.
  async function runCommand(args) {
    if (!S.endpoint) return false;
    let ok = true;
    try {
      const r = await api('POST', '/api/command', { endpoint: S.endpoint, args });
      if (typeof r.paramTime === 'number') S.paramTime = r.paramTime;
      say(r.output ? r.output.trim() : `qxapo-ctl ${args.join(' ')}: done`);
    } catch (e) {
      say(e.message, 'error');
      ok = false;
    }
    // A refused value is replaced by the stored one even in the field that is being typed in.
    S.force = !ok;
    try {
      await reloadState();
    } finally {
      S.force = false;
    }
    return ok;
  }

  // ---- numbers and words ----

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  function roundFreq(f) {
    if (f < 100) return Math.round(f * 10) / 10;
    return Math.round(f);
  }
  const round1 = (v) => Math.round(v * 10) / 10;
  const round2 = (v) => Math.round(v * 100) / 100;

  function num(v) {
    return typeof v === 'number' && Number.isFinite(v) ? v : null;
  }

  function fmt(v, digits = 2) {
    if (num(v) === null) return '';
    return String(Number(v.toFixed(digits)));
  }

  function fmtFreq(f) {
    if (f >= 1000) return `${fmt(f / 1000, 2)} kHz`;
    return `${fmt(f, 1)} Hz`;
  }

  // The first of `keys` that `obj` holds: the state names fields after the verbs' options.
  function pick(obj, keys) {
    if (!obj) return undefined;
    for (const k of keys) if (obj[k] !== undefined) return obj[k];
    return undefined;
  }

  function isOn(obj) {
    const v = pick(obj, ['on', 'enabled']);
    return v === true || v === 'on';
  }

  // Channels as the CLI takes them: "all", "none" or a list; a mask is shown as its list.
  function channelsText(v) {
    if (Array.isArray(v)) return v.length ? v.join(',') : 'none';
    if (typeof v === 'number') {
      if (v >>> 0 === 0xFFFFFFFF) return 'all';
      if (v === 0) return 'none';
      const list = [];
      for (let i = 0; i < 32; i++) if ((v >>> i) & 1) list.push(i);
      return list.join(',');
    }
    return v === undefined || v === null ? '' : String(v);
  }

  function channelNames(ep) {
    const n = ep ? ep.channels || 0 : 0;
    const mask = ep ? LAYOUT_MASKS[ep.layout] : undefined;
    const names = [];
    if (mask !== undefined) {
      for (let i = 0; i < SPEAKERS.length; i++) if ((mask >> i) & 1) names.push(SPEAKERS[i]);
    }
    const out = [];
    for (let i = 0; i < n; i++) out.push(names.length === n ? names[i] : `ch ${i}`);
    return out;
  }

  function currentEndpoint() {
    return S.endpoints.find((e) => e.id === S.endpoint) || null;
  }

  // ---- endpoints ----

  async function loadEndpoints() {
    const r = await api('GET', '/api/endpoints');
    S.endpoints = Array.isArray(r.endpoints) ? r.endpoints : [];
    if (!S.endpoints.some((e) => e.id === S.endpoint)) {
      const chosen = S.endpoints.find((e) => e.default) || S.endpoints[0];
      S.endpoint = chosen ? chosen.id : null;
    }
    renderEndpoints();
  }

  function renderEndpoints() {
    const list = $('endpoint-list');
    list.replaceChildren();
    if (!S.endpoints.length) {
      list.append(el('li', { class: 'empty' }, 'No endpoint: run qxapo-host setup'));
    }
    for (const ep of S.endpoints) {
      const li = el('li');
      const b = el('button', {
        type: 'button', class: 'endpoint', 'aria-pressed': String(ep.id === S.endpoint),
        'data-id': ep.id,
      });
      b.append(el('span', { class: 'ep-name' }, ep.name || ep.id));
      const facts = [ep.layout, ep.rate ? `${ep.rate} Hz` : null,
        ep.effects ? 'effects on' : 'effects off', ep.default ? 'default' : null];
      b.append(el('span', { class: 'ep-facts' }, facts.filter(Boolean).join(' · ')));
      b.addEventListener('click', () => chooseEndpoint(ep.id));
      li.append(b);
      list.append(li);
    }
    const ep = currentEndpoint();
    $('endpoint-title').textContent = ep ? `${ep.name} · ${ep.layout} · ${ep.rate} Hz` : '';
  }

  async function chooseEndpoint(id) {
    if (id === S.endpoint) return;
    S.endpoint = id;
    S.bank = 0;
    S.pending.clear();
    S.paramTime = undefined;
    renderEndpoints();
    await reloadState();
    openEvents();
  }

  // ---- the state ----

  // Reloads are serialised: one in flight, and at most one more after it.
  async function reloadState() {
    if (S.reloading) {
      S.reloadAgain = true;
      return S.reloading;
    }
    S.reloading = (async () => {
      do {
        S.reloadAgain = false;
        await loadState();
      } while (S.reloadAgain);
    })();
    try {
      await S.reloading;
    } finally {
      S.reloading = null;
    }
  }

  async function loadState() {
    if (!S.endpoint) {
      S.state = null;
      renderAll();
      return;
    }
    try {
      const st = await api('GET', `/api/state?endpoint=${enc(S.endpoint)}`);
      S.state = st;
      S.paramTime = typeof st.paramTime === 'number' ? st.paramTime : null;
      const banks = banksOf(st);
      if (!banks.some((b) => b.index === S.bank) && banks.length) S.bank = banks[0].index;
      await loadCurve();
    } catch (e) {
      say(e.message, 'error');
    }
    renderAll();
  }

  async function loadCurve() {
    const box = $('curve-box');
    const points = clamp(Math.round(box.clientWidth || 256), 64, 1024);
    try {
      S.curve = await api('GET',
        `/api/curve?endpoint=${enc(S.endpoint)}&bank=${S.bank}&points=${points}`);
    } catch (e) {
      S.curve = null;
      say(e.message, 'error');
    }
  }

  function banksOf(st) {
    return st && Array.isArray(st.banks) ? st.banks : [];
  }

  function currentBank() {
    return banksOf(S.state).find((b) => b.index === S.bank) || null;
  }

  // A band as shown: the state's values with any change not yet sent on top.
  function bandOf(i) {
    const bank = currentBank();
    const stored = bank && Array.isArray(bank.bands) ? bank.bands.find((b) => b.index === i) : null;
    const b = {
      index: i,
      type: stored ? stored.type : 'off',
      freq: num(pick(stored, ['freq'])) ?? 1000,
      gain: num(pick(stored, ['gain', 'gain_db'])) ?? 0,
      q: num(pick(stored, ['q'])) ?? 0.707,
    };
    return Object.assign(b, S.pending.get(i) || {});
  }

  function renderAll() {
    renderBanks();
    renderCurve();
    renderTable();
    renderEffects();
  }

  // Sets an input's value unless the user is typing in it.
  function setValue(input, v) {
    if (!S.force && document.activeElement === input) return;
    input.value = v;
  }

  // ---- banks and preamp ----

  function renderBanks() {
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

  function wireBankControls() {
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

  // ---- the curve ----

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

  function renderCurve() {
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

  // ---- the band table ----

  function renderTable() {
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

  function renderRow(i) {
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

  // ---- the other effects ----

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

  function buildEffects() {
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

  function renderEffects() {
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

  // ---- presets ----

  // The list an answer holds under `key`, or what `failed` makes of the error.
  async function fetchList(path, key, failed) {
    try {
      const r = await api('GET', path);
      return Array.isArray(r[key]) ? r[key] : [];
    } catch (e) {
      return failed(e);
    }
  }

  async function loadPresets() {
    const list = $('preset-list');
    const names = await fetchList('/api/presets', 'presets', (e) => {
      say(e.message, 'error');
      return [];
    });
    list.replaceChildren();
    if (!names.length) list.append(el('li', { class: 'empty' }, 'No presets saved yet'));
    for (const name of names) {
      const li = el('li', { 'data-name': name });
      li.append(el('span', { class: 'preset-name' }, name));
      const load = el('button', { type: 'button', class: 'load', 'aria-label': `Load preset ${name}` }, 'Load');
      const del = el('button', { type: 'button', class: 'delete', 'aria-label': `Delete preset ${name}` }, 'Delete');
      load.addEventListener('click', () => presetCall('load', { name, endpoint: S.endpoint }));
      del.addEventListener('click', () => {
        if (window.confirm(`Delete the preset "${name}"?`)) presetCall('delete', { name });
      });
      li.append(load, del);
      list.append(li);
    }
  }

  async function presetCall(what, body) {
    try {
      const r = await api('POST', `/api/presets/${what}`, body);
      say(r.output ? r.output.trim() : `preset ${body.name}: ${what === 'save' ? 'saved' : what === 'load' ? 'loaded' : 'deleted'}`);
      if (typeof r.paramTime === 'number') S.paramTime = r.paramTime;
    } catch (e) {
      say(e.message, 'error');
    }
    await loadPresets();
    if (what === 'load') await reloadState();
  }

  function wirePresets() {
    $('preset-save').addEventListener('submit', async (e) => {
      e.preventDefault();
      const name = $('preset-name').value.trim();
      if (!name) return;
      await presetCall('save', { name, endpoint: S.endpoint });
    });
  }

  // ---- eq import ----

  function wireImport() {
    $('import-file').addEventListener('change', async (e) => {
      const file = e.target.files && e.target.files[0];
      if (!file) return;
      $('import-text').value = await file.text();
    });
    $('import-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      const out = $('import-output');
      const text = $('import-text').value;
      if (!text.trim()) {
        out.textContent = 'The profile is empty: paste it or choose its file.';
        out.className = 'output error';
        return;
      }
      try {
        const r = await api('POST', '/api/eq/import',
          { endpoint: S.endpoint, text, check: $('import-check').checked, bank: S.bank });
        out.textContent = r.output || 'imported';
        out.className = 'output';
        if (typeof r.paramTime === 'number') S.paramTime = r.paramTime;
        say($('import-check').checked ? 'profile checked: nothing written' : 'profile imported');
      } catch (err) {
        out.textContent = err.message;
        out.className = 'output error';
        say(err.message, 'error');
      }
      await reloadState();
    });
  }

  // ---- doctor ----

  async function loadDoctor() {
    const list = $('doctor-list');
    const findings = await fetchList('/api/doctor', 'findings', (e) => {
      list.replaceChildren(el('li', { class: 'broken' }, e.message));
      return null;
    });
    if (!findings) return;
    list.replaceChildren();
    for (const f of findings) {
      const li = el('li', { class: f.ok ? 'ok' : 'broken' });
      li.append(el('span', { class: 'verdict' }, f.ok ? 'ok' : 'BROKEN'), el('span', { class: 'text' }, f.text || ''));
      if (!f.ok && f.fix) {
        const fix = el('div', { class: 'fix' });
        fix.append(el('span', {}, 'to mend it, run: '), el('code', {}, f.fix));
        li.append(fix);
      }
      list.append(li);
    }
    if (!findings.length) list.append(el('li', { class: 'empty' }, 'doctor found nothing to check'));
  }

  // ---- undo ----

  async function undo() {
    if (!S.endpoint) return;
    try {
      const r = await api('POST', '/api/undo', { endpoint: S.endpoint });
      if (typeof r.paramTime === 'number') S.paramTime = r.paramTime;
      say(r.output ? r.output.trim() : 'undone');
    } catch (e) {
      say(e.message, 'error');
    }
    S.pending.clear();
    await reloadState();
  }

  // ---- meters ----

  const METER_FLOOR = -60;
  const GR_RANGE = 24;

  function openEvents() {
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

  // ---- start ----

  function wireGlobal() {
    $('undo').addEventListener('click', undo);
    // Mending the installation changes the endpoints too (effects on, a device number).
    $('doctor-run').addEventListener('click', async () => {
      await loadEndpoints().catch((e) => say(e.message, 'error'));
      await loadDoctor();
    });
    document.addEventListener('keydown', (e) => {
      const t = e.target;
      const typing = t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT');
      if ((e.ctrlKey || e.metaKey) && e.key === 'z' && !typing) {
        e.preventDefault();
        undo();
      }
    });
    let resizeFrame = 0;
    new ResizeObserver(() => {
      if (resizeFrame) return;
      resizeFrame = requestAnimationFrame(() => {
        resizeFrame = 0;
        renderCurve();
      });
    }).observe($('curve-box'));
  }

  async function start() {
    wireGlobal();
    wireBankControls();
    wirePresets();
    wireImport();
    buildEffects();
    renderTable();
    try {
      await loadEndpoints();
    } catch (e) {
      say(e.message, 'error');
    }
    await reloadState();
    openEvents();
    await Promise.all([loadPresets(), loadDoctor()]);
    document.body.dataset.ready = 'true';
  }

  start();
})();
