// Page services shared by every view: the command call, the preferences, the
// toast line, the yes/no question, the folder picker and the formatters.
//
// The frame's files share one scope; the views reach what they need of it
// through window.keelbrix (80-keelbrix.js), never through these names.

/** The element with this id, or null. */
const $ = (id) => document.getElementById(id);

/** Sets an element's text, when the element is there. */
function setText(id, text) {
  const el = $(id);
  if (el) el.textContent = text;
}

/**
 * Shows or hides an element, when it is there. The page hides by the hidden
 * attribute alone; the base style keeps a hidden element hidden whatever
 * display its own rules give it.
 */
function show(id, shown) {
  const el = $(id);
  if (el) el.hidden = !shown;
}

// A scan view's phases, each an element named after the view: <prefix>-hero
// (the start screen), <prefix>-loading (the wait) and <prefix>-results. The
// "empty" phase is the results with their empty note, <prefix>-empty.
const SCAN_PHASES = Object.freeze(['hero', 'loading', 'results']);

/**
 * Shows the one phase of a scan view and hides the others: "hero",
 * "loading", "results" (the empty note hidden) or "empty" (the results with
 * the note shown). An element the view does not have is passed over.
 */
function scanPhase(prefix, phase) {
  const shown = phase === 'empty' ? 'results' : phase;
  if (!SCAN_PHASES.includes(shown)) throw new Error(`unknown scan phase: ${phase}`);
  for (const p of SCAN_PHASES) show(`${prefix}-${p}`, p === shown);
  show(`${prefix}-empty`, phase === 'empty');
}

/**
 * A scan view's run of its one command: the loading phase while it runs; on
 * a failure, the hero again and an error toast "Could not read <what>: …".
 * Answers { answer } after a success and null after a failure; the view
 * draws the answer and picks its results phase itself.
 */
async function runScanPhase(prefix, command, what) {
  scanPhase(prefix, 'loading');
  try {
    return { answer: await invoke(command, {}) };
  } catch (e) {
    scanPhase(prefix, 'hero');
    toast(`Could not read ${what}: ${messageOf(e)}`, 'error');
    return null;
  }
}

/** A finite number; anything else (null for a non-finite figure, text, undefined) counts as 0. */
function finiteNumber(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

const shell = () => window.kbShell;

/** A rejection reason as the plain message text the page shows. */
function messageOf(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string') return reason.message;
  try { return String(reason); } catch { return 'Unknown error'; }
}

// A check that could not run (its tool missing, hung or answering nonsense)
// gives no verdict. The back end says so in the texts an answer already has:
// an audit line's status reads NOT_CHECKED and its detail "Couldn't check —
// <why>"; a command whose whole answer rests on such a run fails with the
// reason. The page draws it apart from both ✓ and ✗ (the UNCHECKED_MARK in
// the --unchecked colour), and a summary counts it apart and says so: it never
// adds to an all-clear.
const NOT_CHECKED = 'Not checked';
const COULDNT_CHECK = 'Couldn\'t check — ';
const UNCHECKED_MARK = '?';

/** Whether an answer's record reads that its check could not run. */
function isUnchecked(item) {
  return !!item && typeof item === 'object' && item.status === NOT_CHECKED;
}

/** Whether a record's text says its check could not run ("Couldn't check — …"). */
function isUncheckedText(text) {
  return typeof text === 'string' && text.startsWith(COULDNT_CHECK);
}

/** "Couldn't check — <reason>", for a check whose command failed. */
function uncheckedText(reason) {
  const why = messageOf(reason);
  return why.startsWith(COULDNT_CHECK) ? why : COULDNT_CHECK + why;
}

/**
 * Calls a back-end command by name. Resolves with its JSON answer; rejects
 * with the plain error text (never an Error object).
 */
// An answer reaches its caller in a task of its own, after the one that read
// it: reading a long answer (10,000 duplicate groups) and drawing it are then
// two short tasks instead of one long one that holds the window.
const answerChannel = new MessageChannel();
const answerQueue = [];
answerChannel.port1.onmessage = () => answerQueue.shift()?.();
function afterThisTask(value) {
  return new Promise((resolve) => {
    answerQueue.push(() => resolve(value));
    answerChannel.port2.postMessage(0);
  });
}

function invoke(cmd, args = {}) {
  const s = shell();
  if (!s || typeof s.invoke !== 'function') {
    return Promise.reject('Keelbrix could not reach its back end.');
  }
  try {
    return Promise.resolve(s.invoke(cmd, args)).then(afterThisTask, (e) => { throw messageOf(e); });
  } catch (e) {
    return Promise.reject(messageOf(e));
  }
}

// ---------------------------------------------------------------------------
// Preferences: one object for the whole page, stored whole as JSON.

const PREFS_KEY = 'keelbrix.prefs';
const PREF_DEFAULTS = Object.freeze({ confirm: true, notify: true, accent: true });

function storageGet(key) {
  try { return window.localStorage.getItem(key); } catch { return null; }
}
function storageSet(key, value) {
  window.localStorage.setItem(key, value);
}
function storageRemove(key) {
  try { window.localStorage.removeItem(key); } catch { /* storage unavailable */ }
}

/** The stored preferences over the defaults; anything unreadable counts as nothing stored. */
function readPrefs() {
  let stored = null;
  try { stored = JSON.parse(storageGet(PREFS_KEY)); } catch { stored = null; }
  // Only a JSON object holds preferences: null, a number, a text or a list is
  // as good as nothing stored (a text would otherwise spread into "0", "1"...).
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) stored = {};
  return Object.assign({}, PREF_DEFAULTS, stored);
}

const prefs = readPrefs();

/** Writes the whole preferences object. */
function savePrefs() {
  try {
    storageSet(PREFS_KEY, JSON.stringify(prefs));
  } catch (e) {
    toast(`Couldn't save preferences: ${messageOf(e)}`, 'error');
  }
}

/** Forgets the stored preferences and stores the defaults in their place. */
function restoreDefaultPrefs() {
  storageRemove(PREFS_KEY);
  Object.assign(prefs, PREF_DEFAULTS);
  savePrefs();
}

// ---------------------------------------------------------------------------
// The toast line: one element, one timer.

const TOAST_MS = 3400;
const TOAST_KINDS = ['success', 'info', 'error'];
// The toast shows four rows (95-toast.css). A text is taken to need one row
// for every 60 characters begun of each of its lines (UTF-16 units): fewer
// than a row of ordinary text holds in the toast, 640 px wide at the window's
// smallest width, so the rule errs towards logging.
const TOAST_ROWS = 4;
const TOAST_ROW_CHARS = 60;
let toastTimer = null;

/** Whether the toast cuts the text: more rows than it shows, by the rule above. */
function toastCutsText(text) {
  let rows = 0;
  for (const line of text.split('\n')) {
    rows += Math.max(1, Math.ceil(line.length / TOAST_ROW_CHARS));
    if (rows > TOAST_ROWS) return true;
  }
  return false;
}

/**
 * Shows a message at the bottom; kind is '', 'success', 'info' or 'error'.
 * An error the toast cuts also goes whole to the error log, once, as
 * "toast" (the log keeps a message's first 2000 characters).
 */
function toast(message, kind = '') {
  if (!prefs.notify && kind !== 'error') return;
  const el = $('toast');
  if (!el) return;
  const text = String(message ?? '');
  if (kind === 'error' && toastCutsText(text)) sendToErrorLog('toast', text);
  el.textContent = text;
  el.classList.remove(...TOAST_KINDS);
  if (TOAST_KINDS.includes(kind)) el.classList.add(kind);
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove('show'), TOAST_MS);
}

// The back end moves or removes what passes its rules and skips the rest
// without a word (gone, protected, a link, not the user's); the page learns
// only how many were done, so the text names every reason, not one.
const SKIPPED_REASON = 'skipped (already gone, protected, a link, or not yours)';

/**
 * The toast after moving or removing paths: the success text when every
 * distinct path was done; otherwise an error that says how many of them
 * were, 0 included ("1 of 2 moved to Trash — the others were skipped (…).").
 */
function movedToast(done, paths, success, what = 'moved to Trash') {
  const n = new Set(paths).size;
  const k = finiteNumber(done);
  if (k >= n) toast(success, 'success');
  else toast(`${k} of ${n} ${what} — ${k > 0 ? 'the others were' : 'they were'} ${SKIPPED_REASON}.`, 'error');
}

// ---------------------------------------------------------------------------
// Modal overlays. The overlays (the frame's and the views', class "overlay")
// cover the whole window; the one shown last in the document is on top, and
// everything else in the window, the overlays under it included, is inert
// while it is open: no click, no focus and no key reaches a button behind it.

function syncModalOverlays() {
  const root = $('window-root');
  if (!root) return;
  const open = root.querySelectorAll(':scope > .overlay:not([hidden])');
  const top = open.length ? open[open.length - 1] : null;
  for (const el of root.children) el.inert = top !== null && el !== top;
}

/** Keeps the inert marks in step with every overlay's hidden attribute. */
function watchModalOverlays() {
  const root = $('window-root');
  if (!root) return;
  const observer = new MutationObserver(syncModalOverlays);
  for (const o of root.querySelectorAll(':scope > .overlay')) {
    observer.observe(o, { attributes: true, attributeFilter: ['hidden'] });
  }
  syncModalOverlays();
}

// ---------------------------------------------------------------------------
// The yes/no question: an in-page modal. Questions asked while one is open
// wait their turn. The message is set as text, so its line breaks show and no
// markup in it is ever interpreted.

let questionQueue = Promise.resolve();

/** Asks the question whatever the preferences say; answers true on Yes. */
function askYesNo(message) {
  const asked = questionQueue.then(() => showQuestion(message));
  questionQueue = asked.catch(() => false);
  return asked;
}

function showQuestion(message) {
  const overlay = $('question-overlay');
  const text = $('question-text');
  const yes = $('question-yes');
  const no = $('question-no');
  // Without the modal nobody can say yes: the action does not go ahead.
  if (!overlay || !text || !yes || !no) return Promise.resolve(false);
  return new Promise((resolve) => {
    const before = document.activeElement;
    const finish = (answer) => {
      overlay.hidden = true;
      yes.removeEventListener('click', onYes);
      no.removeEventListener('click', onNo);
      document.removeEventListener('keydown', onKey, true);
      // The element asked from takes the focus back only once it is no
      // longer inert; the observer would clear that after this task.
      syncModalOverlays();
      if (before && typeof before.focus === 'function') before.focus();
      resolve(answer);
    };
    const onYes = () => finish(true);
    const onNo = () => finish(false);
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        finish(false);
      } else if (e.key === 'Tab') {
        // Keep the focus on the two answers while the question is open.
        e.preventDefault();
        (document.activeElement === no ? yes : no).focus();
      }
    };
    text.textContent = String(message ?? '');
    yes.addEventListener('click', onYes);
    no.addEventListener('click', onNo);
    document.addEventListener('keydown', onKey, true);
    overlay.hidden = false;
    no.focus();
  });
}

/** The question before a destructive action; yes without asking when confirmations are off. */
function confirmAction(message) {
  if (!prefs.confirm) return Promise.resolve(true);
  return askYesNo(message);
}

// ---------------------------------------------------------------------------
// The native folder picker.

/** Answers the chosen folder, or null when cancelled or failed (the failure is toasted). */
async function pickFolder(title) {
  try {
    const s = shell();
    if (!s || !s.dialog || typeof s.dialog.open !== 'function') {
      throw 'The folder picker is not available.';
    }
    const picked = await s.dialog.open({ directory: true, multiple: false, title });
    if (Array.isArray(picked)) return picked.length ? String(picked[0]) : null;
    return typeof picked === 'string' && picked !== '' ? picked : null;
  } catch (e) {
    toast(messageOf(e), 'error');
    return null;
  }
}

// ---------------------------------------------------------------------------
// Formatters.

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

/** A promise that resolves after ms milliseconds. */
function wait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Settles like the promise unless ms pass first; then rejects with "<label> took too long and was skipped.". */
function withTimeout(promise, ms, label) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${label} took too long and was skipped.`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const isMac = /mac/i.test(navigator.platform || '');
const DEVICE_NAME = isMac ? 'Mac' : 'PC';
