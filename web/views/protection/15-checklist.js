// The Protection view's checklist card of the SecurityItem audits.
//
// Takes from 10-view.js: countOf, esc, needsAttention;
// from 11-card-pieces.js: checklistBadge, emptyLine;
// from 12-card-list.js: drawCardRows, rowButton, setCardHtml;
// from 20-card-rows.js: records.

function checkRow(item, action = '') {
  const ok = item.ok === true;
  const unchecked = isUnchecked(item);
  const tone = unchecked ? 'unchecked' : ok ? 'ok' : 'bad';
  return '<div class="prot-row">' +
    `<span class="prot-mark ${tone}">${unchecked ? UNCHECKED_MARK : ok ? '✓' : '!'}</span>` +
    `<div class="prot-main"><b>${esc(item.label)}</b><div class="prot-detail">${esc(item.detail)}</div></div>` +
    `<span class="prot-status ${tone}">${esc(item.status)}</span>` +
    action +
    '</div>';
}

/** Open Settings: opens the pane of its line's key. */
const settingsButton = (item, i) =>
  rowButton('btn btn-small prot-settings', 'Open Settings', i, item, ` data-pane="${esc(item.key)}"`);

function renderChecklist(id, items, withFix, goodText = 'All good') {
  const list = records(items);
  checklistBadge(id, countOf(list, needsAttention), countOf(list, isUnchecked), 'to review', goodText);
  if (!list.length) {
    setCardHtml(id, emptyLine('✓ Nothing to review here.'));
    return;
  }
  drawCardRows(id, list, (item, i) => checkRow(item, withFix && needsAttention(item) ? settingsButton(item, i) : ''));
}
