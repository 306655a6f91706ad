// doctor's findings, with the command that mends each broken one.

import { fetchList } from './api.js';
import { $, el } from './dom.js';

export async function loadDoctor() {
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
