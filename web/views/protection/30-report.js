// The security report: the Protection view exported as one self-contained
// HTML page (score, title, every card's badge and visible text), written by
// the back end to the Desktop (else the home folder) and opened there.
//
// The card texts are read back as text (innerText, which leaves out the
// hidden "Why" texts) and escaped again: nothing of the page's markup is
// carried into the report. The report holds the findings only: the cards'
// buttons (Remove, Reveal, Open Settings, the "Why" toggles, …) are taken
// out of the copy before it is read. A card's rows are all in it, not only those in
// the page: they are drawn, a chunk at a time, into a copy of the card's body
// out of sight, and read there. A line that could not be checked keeps its mark
// and its "Not checked" status there, and the badge of a card with such
// lines stands apart from the others, as on the page. Below the score, the
// report names every check of the last run that could not run.
//
// Takes from 10-view.js: PROT_MODULES, state (cardRows, protMissed);
// from 11-card-pieces.js: cardBody, once.

const REPORT_STYLE = [
  'body{font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;font-size:14px;',
  'line-height:1.5;color:#1d2330;max-width:820px;margin:40px auto;padding:0 24px}',
  'h1{font-size:26px}',
  '.meta{color:#697;margin-bottom:24px}',
  '.score{font-size:34px;font-weight:800;color:#2563eb}',
  'section{border:1px solid #e6e9f0;border-radius:12px;padding:14px 16px;margin:12px 0}',
  'h2{font-size:15px;display:flex;align-items:center;gap:8px;margin:0 0 8px}',
  '.badge{font-size:11px;font-weight:700;color:#fff;background:#2563eb;border-radius:999px;padding:2px 9px}',
  '.badge.unchecked{background:#7c5cd6}',
  '.missed{border-color:#7c5cd6}',
  'pre{white-space:pre-wrap;font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:13px;',
  'line-height:1.5;color:#374;margin:0}',
  '@media print{body{margin:0}}',
].join('');

// Rows drawn into the copy at a time.
const REPORT_ROWS_AT_ONCE = 200;
// Where the rows go in the text of the copy's own lines.
const ROWS_MARK = '\uE000rows\uE000';

/** Text, trimmed, runs of line breaks as one. */
function tidyText(text) {
  return String(text ?? '').trim().replace(/(\r?\n){2,}/g, '\n');
}

/** The visible text of an element, trimmed, runs of line breaks as one. */
function visibleText(el) {
  return el ? tidyText(el.innerText) : '';
}

/** Takes the buttons out of a copy of the page, so that its text is the findings alone. */
function dropButtons(root) {
  for (const b of root.querySelectorAll('button, [role="button"]')) b.remove();
}

/** A card body's text as shown, with every row of its list, drawn or not; no button's label. */
function cardText(id) {
  const body = cardBody(id);
  if (!body) return '';
  const shown = state.cardRows.get(id);
  const copy = body.cloneNode(true);
  copy.removeAttribute('id');
  copy.classList.add('prot-report-copy');
  copy.setAttribute('aria-hidden', 'true');
  dropButtons(copy);
  const rows = shown ? copy.querySelector('.prot-rows') : null;
  if (rows) rows.textContent = ROWS_MARK;
  document.body.append(copy);
  try {
    if (!rows) return visibleText(copy);
    const [above, below = ''] = copy.innerText.split(ROWS_MARK);
    const { items } = shown.list;
    const parts = [];
    for (let from = 0; from < items.length; from += REPORT_ROWS_AT_ONCE) {
      const to = Math.min(items.length, from + REPORT_ROWS_AT_ONCE);
      let html = '';
      for (let i = from; i < to; i++) html += shown.rowHtml(items[i], i);
      rows.innerHTML = html;
      dropButtons(rows);
      showCodeIn(rows);
      parts.push(rows.innerText);
    }
    return tidyText(`${above}${parts.join('\n')}${below}`);
  } finally {
    copy.remove();
  }
}

/** A back-end text as the page shows it: a program's name without its backticks. */
function plainText(text) {
  const span = document.createElement('span');
  span.append(codeText(text));
  return span.textContent;
}

/** The checks of the last run that could not run, named one a line; nothing when every check ran. */
function missedHtml() {
  const missed = state.protMissed;
  if (!missed.length) return '';
  return '<section class="missed">' +
    `<h2>${escapeHtml(`${missed.length} check(s) could not run — the score counts each as an issue`)}</h2>` +
    `<pre>${escapeHtml(missed.map(plainText).join('\n'))}</pre>` +
    '</section>\n';
}

function buildReportHtml() {
  const score = visibleText($('prot-score-num')) || '—';
  const title = visibleText($('prot-score-title')) || 'Protection report';
  const when = new Date().toLocaleString();
  const sections = PROT_MODULES.map((m) => {
    const badge = $(`prot-${m.id}-badge`);
    const apart = badge && badge.classList.contains('unchecked') ? ' unchecked' : '';
    return '<section>' +
      `<h2>${escapeHtml(`${m.icon} ${m.title}`)} <span class="badge${apart}">${escapeHtml(visibleText(badge))}</span></h2>` +
      `<pre>${escapeHtml(cardText(m.id))}</pre>` +
      '</section>';
  }).join('\n');
  return '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">' +
    '<title>Keelbrix Security Report</title>' +
    `<style>${REPORT_STYLE}</style></head><body>\n` +
    '<h1>Keelbrix — Security &amp; Privacy Report</h1>\n' +
    `<p class="meta">Generated ${escapeHtml(when)} · 100% on-device · Protection score ` +
    `<span class="score">${escapeHtml(score)}</span>/100 — ${escapeHtml(title)}</p>\n` +
    missedHtml() +
    `${sections}\n` +
    '<p class="meta">Tip: use your browser\'s Print → “Save as PDF” to keep a PDF copy.</p>\n' +
    '</body></html>\n';
}

/** The name of the folder holding the saved file. */
function parentName(path) {
  const parts = String(path ?? '').split('/').filter((p) => p !== '');
  return parts.length >= 2 ? parts[parts.length - 2] : '';
}

async function exportReport() {
  try {
    const saved = await invoke('save_security_report', { html: buildReportHtml() });
    toast(parentName(saved) === 'Desktop'
      ? 'Report saved to Desktop — opening it now.'
      : 'Report saved to your home folder — opening it now.', 'success');
  } catch (e) {
    toast(messageOf(e), 'error');
  }
}

/** Adds the "Export report" button to the score card, once. */
function ensureExportButton() {
  const summary = $('prot-summary');
  if (!summary || $('prot-export')) return;
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn prot-export';
  button.id = 'prot-export';
  button.textContent = 'Export report';
  button.addEventListener('click', () => once(button, exportReport));
  summary.appendChild(button);
}
