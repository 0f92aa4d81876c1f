// Formatters, and the two guards of a value from the back end.

/** A finite number; anything else (null for a non-finite figure, text, undefined) counts as 0. */
function finiteNumber(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

/** A list as it is; anything else (null, undefined, an object, text) counts as the empty list. */
function asList(v) {
  return Array.isArray(v) ? v : [];
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'];

/** "0 B", "1023 B", "1.0 KB", "3.0 GB"... 1024-based; PB is the largest unit. */
function formatBytes(bytes) {
  const n = Number(bytes);
  if (!n || !Number.isFinite(n)) return '0 B';
  // The whole part of log base 1024, found without floating-point logarithms
  // (which put exact powers such as 1 MiB just below the boundary). From 1 EiB
  // on the count stays in PB, the largest unit there is.
  let i = 0;
  let scaled = Math.abs(n);
  while (scaled >= 1024 && i < BYTE_UNITS.length - 1) {
    scaled /= 1024;
    i++;
  }
  const value = n / 1024 ** i;
  return `${value.toFixed(i === 0 ? 0 : 1)} ${BYTE_UNITS[i]}`;
}

// Made on first use: the first Intl object loads the locale data, which the
// boot has no need to wait for.
let numberFormat = null;

/** English (United States) digit grouping; a missing value gives 0. */
function formatNumber(n) {
  numberFormat ??= new Intl.NumberFormat('en-US');
  return numberFormat.format(Number(n) || 0);
}

/** "just now", "5 min ago", "3 h ago", "yesterday", "4 days ago" or the date. */
function timeAgo(unixSeconds) {
  const t = Number(unixSeconds);
  if (!t) return '';
  const s = Math.max(0, Date.now() / 1000 - t);
  const minutes = Math.floor(s / 60);
  const hours = Math.floor(s / 3600);
  const days = Math.floor(s / 86400);
  if (s < 60) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  if (hours < 24) return `${hours} h ago`;
  if (days === 1) return 'yesterday';
  if (days < 30) return `${days} days ago`;
  return new Date(t * 1000).toLocaleDateString('en-US');
}

/** "8s" under a minute, otherwise "2m 5s". */
function formatDuration(ms) {
  const s = Math.round((Number(ms) || 0) / 1000);
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}m ${s % 60}s`;
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

/**
 * Text made safe for element content and double-quoted attribute values.
 * Every text from the back end goes into markup through this (or as a text
 * node); single-quoted attributes are never used.
 */
function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"]/g, (c) => HTML_ESCAPES[c]);
}

// The marks that change the direction of the text after them.
const DIRECTION_MARKS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

/**
 * An outside name (a file, folder, app, process, extension, login item or
 * device) as markup: escaped and isolated, so that a direction mark in it
 * cannot reorder the text around it. Inside the name such a mark would
 * still reorder the name itself (U+202E makes "invoice‮gpj.exe" read
 * "invoiceexe.jpg", an .exe shown as a picture), so each is shown as its
 * code instead ("invoice[U+202E]gpj.exe"), in the order the name really has.
 */
function nameHtml(name) {
  const text = escapeHtml(name).replace(DIRECTION_MARKS,
    (c) => `<span class="direction-mark">[U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}]</span>`);
  return `<bdi>${text}</bdi>`;
}
