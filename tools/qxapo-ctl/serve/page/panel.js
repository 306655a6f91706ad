// The control panel: reads the endpoint's state from the server and sends every change as the
// qxapo-ctl command a user would type, so the page and the tool write the same registry.

import { api, say } from './api.js';
import { renderTable, wireBankControls } from './bands.js';
import { renderCurve } from './curve.js';
import { loadDoctor } from './doctor.js';
import { $ } from './dom.js';
import { buildEffects } from './effects.js';
import { wireLayout } from './layout.js';
import { openEvents } from './meters.js';
import { loadPresets, wirePresets } from './presets.js';
import { wireImport } from './profile_import.js';
import { S, loadEndpoints, reloadState } from './store.js';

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
  wireLayout();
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
