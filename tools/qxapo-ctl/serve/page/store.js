// What the page shows: the endpoints, the chosen endpoint's state and curve, read back from the
// server after every change, and the changes sent one after the other as qxapo-ctl commands.

import { api, enc, say } from './api.js';
import { renderBanks, renderTable } from './bands.js';
import { renderCurve } from './curve.js';
import { $, el } from './dom.js';
import { renderEffects } from './effects.js';
import { openEvents } from './meters.js';
import { clamp, num, pick } from './words.js';

export const S = {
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

// Changes go one after the other, in the order they were made: sent side by side, the server
// could apply an older one last.
let queue = Promise.resolve();
export function command(args) {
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

export function currentEndpoint() {
  return S.endpoints.find((e) => e.id === S.endpoint) || null;
}

export async function loadEndpoints() {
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

// Reloads are serialised: one in flight, and at most one more after it.
export async function reloadState() {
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

export function banksOf(st) {
  return st && Array.isArray(st.banks) ? st.banks : [];
}

export function currentBank() {
  return banksOf(S.state).find((b) => b.index === S.bank) || null;
}

// A band as shown: the state's values with any change not yet sent on top.
export function bandOf(i) {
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

export function renderAll() {
  renderBanks();
  renderCurve();
  renderTable();
  renderEffects();
}

// Sets an input's value unless the user is typing in it.
export function setValue(input, v) {
  if (!S.force && document.activeElement === input) return;
  input.value = v;
}
