// eq import of a profile pasted or chosen as a file.

import { api, say } from './api.js';
import { $ } from './dom.js';
import { S, reloadState } from './store.js';

export function wireImport() {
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
