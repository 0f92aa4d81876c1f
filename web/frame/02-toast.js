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
