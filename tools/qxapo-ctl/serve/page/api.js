// Talking to qxapo-ctl serve: the token, JSON in and out, and the status line that says how a
// request went.

import { $ } from './dom.js';

const token = new URLSearchParams(location.search).get('token');
// The cookie the server set with the page carries the token from now on: the address bar,
// the history and bookmarks don't keep it.
if (token) history.replaceState(null, '', location.pathname + location.hash);

class ApiError extends Error {}

export async function api(method, path, body) {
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

export const enc = encodeURIComponent;

let sayTimer = null;
export function say(text, kind = 'ok') {
  const s = $('status');
  s.textContent = text;
  s.className = `status ${kind}`;
  s.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  clearTimeout(sayTimer);
  if (kind !== 'error') sayTimer = setTimeout(() => s.classList.add('faded'), 4000);
}

export async function fetchList(path, key, failed) {
  try {
    const r = await api('GET', path);
    return Array.isArray(r[key]) ? r[key] : [];
  } catch (e) {
    return failed(e);
  }
}
