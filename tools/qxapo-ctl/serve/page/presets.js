// Named presets: saved, listed, loaded and deleted through the server.

import { api, fetchList, say } from './api.js';
import { $, el } from './dom.js';
import { S, reloadState } from './store.js';

export async function loadPresets() {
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

export function wirePresets() {
  $('preset-save').addEventListener('submit', async (e) => {
    e.preventDefault();
    const name = $('preset-name').value.trim();
    if (!name) return;
    await presetCall('save', { name, endpoint: S.endpoint });
  });
}
