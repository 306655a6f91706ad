// The panel's numbers and words: the engine's ranges, units and the names of channels.

export const FREQ_MIN = 10, FREQ_MAX = 24000;
export const GAIN_MIN = -24, GAIN_MAX = 24;
export const Q_MIN = 0.1, Q_MAX = 20;
export const DB_VIEW = 30; // the plot shows -30 to +30 dB: the band range and a margin
export const BAND_COUNT = 15;
export const TYPES = ['off', 'peak', 'lowshelf', 'highshelf', 'lowpass', 'highpass', 'notch', 'bandpass'];
export const GAIN_TYPES = new Set(['peak', 'lowshelf', 'highshelf']);
const SPEAKERS = ['FL', 'FR', 'FC', 'LFE', 'BL', 'BR', 'FLC', 'FRC', 'BC', 'SL', 'SR'];
const LAYOUT_MASKS = {
  mono: 0x4, stereo: 0x3, quad: 0x33, '5.1': 0x3F, '5.1-surround': 0x60F, '7.1': 0x63F,
  '7.1-wide': 0xFF,
};
export const COMMIT_DELAY_MS = 300; // keys and wheel notches within this become one change

export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function roundFreq(f) {
  if (f < 100) return Math.round(f * 10) / 10;
  return Math.round(f);
}
export const round1 = (v) => Math.round(v * 10) / 10;
export const round2 = (v) => Math.round(v * 100) / 100;

export function num(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

export function fmt(v, digits = 2) {
  if (num(v) === null) return '';
  return String(Number(v.toFixed(digits)));
}

export function fmtFreq(f) {
  if (f >= 1000) return `${fmt(f / 1000, 2)} kHz`;
  return `${fmt(f, 1)} Hz`;
}

// The first of `keys` that `obj` holds: the state names fields after the verbs' options.
export function pick(obj, keys) {
  if (!obj) return undefined;
  for (const k of keys) if (obj[k] !== undefined) return obj[k];
  return undefined;
}

export function isOn(obj) {
  const v = pick(obj, ['on', 'enabled']);
  return v === true || v === 'on';
}

// Channels as the CLI takes them: "all", "none" or a list; a mask is shown as its list.
export function channelsText(v) {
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

export function channelNames(ep) {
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
