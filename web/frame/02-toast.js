// The toast line: one element, one timer; and the texts it and the yes/no
// question draw: outside names isolated, program names shown as code.

// ---------------------------------------------------------------------------
// An outside name in a sentence. The toast and the question are plain text;
// a name goes into it through isolate(), between U+2068 FIRST STRONG ISOLATE
// and U+2069 POP DIRECTIONAL ISOLATE, so that the direction of its letters
// cannot move the words, quotes and figures around it. The marks that would
// reorder the name itself are shown as their codes, as nameHtml shows them in
// a row ("invoice[U+202E]gpj.exe"); an isolate ends at a line break, so each
// line of a name is isolated on its own.

const FSI = '\u2068';
const PDI = '\u2069';
// The marks that change the direction of the text after them.
const NAME_DIRECTION_MARKS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
// The characters that end a paragraph for the direction of text.
const PARAGRAPH_BREAKS = /([\n\r\u001C-\u001E\u0085\u2029])/;

const markCode = (c) => `[U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}]`;

/** An outside name (file, folder, app, process, extension, login item, device) for a sentence of plain text. */
function isolate(name) {
  return String(name ?? '').replace(NAME_DIRECTION_MARKS, markCode).split(PARAGRAPH_BREAKS)
    .map((part, i) => (i % 2 === 1 ? part : `${FSI}${part}${PDI}`)).join('');
}

// ---------------------------------------------------------------------------
// A back-end text as the page shows it: the back end writes a program's name
// between backticks ("`sips` did not answer within 30 s."); the page shows it
// as code, without the backticks. The text is only ever put in text nodes and
// <code> elements, never read as markup. An isolated name (above) is left as
// it is, backticks and all, and so is a backtick without its pair.

/** The text as nodes: text, and a <code> element for each `…` span outside the isolated names. */
function codeText(message) {
  const text = String(message ?? '');
  const out = document.createDocumentFragment();
  let plain = '';
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === FSI) {
      const end = text.indexOf(PDI, i);
      const stop = end < 0 ? text.length : end + 1;
      plain += text.slice(i, stop);
      i = stop;
      continue;
    }
    if (c === '`') {
      const end = text.indexOf('`', i + 1);
      const inner = end < 0 ? '' : text.slice(i + 1, end);
      if (inner !== '' && !/[\n\u2068\u2069]/.test(inner)) {
        if (plain) out.append(plain);
        plain = '';
        const code = document.createElement('code');
        code.textContent = inner;
        out.append(code);
        i = end + 1;
        continue;
      }
    }
    plain += c;
    i++;
  }
  if (plain) out.append(plain);
  return out;
}

/** Sets an element's content to the text, its `…` spans as code (codeText). */
function setCodeText(el, message) {
  if (el) el.replaceChildren(codeText(message));
}

/** A note line: its text as setCodeText sets it, the line hidden while the text is empty. */
function setCodeNote(el, message) {
  if (!el) return;
  setCodeText(el, message);
  el.hidden = !message;
}

/**
 * Shows as code the `…` spans of every text under the element (markup the
 * page drew from escaped back-end texts): each such text node is replaced by
 * codeText's nodes, in place.
 */
function showCodeIn(root) {
  if (!root) return;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const found = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.data.includes('`') && !n.parentElement?.closest('code, bdi')) found.push(n);
  }
  for (const n of found) {
    const nodes = codeText(n.data);
    if (nodes.querySelector('code')) n.replaceWith(nodes);
  }
}

// ---------------------------------------------------------------------------
// The toast.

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
 * The message is text: an outside name goes in through isolate(), and a
 * program's name between backticks shows as code (codeText).
 * An error the toast cuts also goes whole to the error log, once, as
 * "toast" (the log keeps a message's first 2000 characters).
 */
function toast(message, kind = '') {
  if (!prefs.notify && kind !== 'error') return;
  const el = $('toast');
  if (!el) return;
  const text = String(message ?? '');
  if (kind === 'error' && toastCutsText(text)) sendToErrorLog('toast', text);
  setCodeText(el, text);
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
