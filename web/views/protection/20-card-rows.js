// The pieces the Protection view's cards (beside the checklist and privacy
// cards of the frame) draw with: the records of an answer, a card row and its
// detail lines, and the Remove button. Each card of the files after this one
// is handed its audit's answer, sets its badge and fills its own body (its
// rows through drawCardRows); none assumes another card has finished.
//
// Takes from 10-view.js: str;
// from 12-card-list.js: dropRow, rowButton, setRowBusy.

/** The records of a list answer (entries that are not objects are left out). */
function records(answer) {
  return asList(answer).filter((x) => x && typeof x === 'object');
}

/**
 * A card row: icon, title line (bold text and pills), lines below, the right
 * side. The icon is text; every other part is markup, its text escaped.
 */
function row({ icon = '', titleHtml = '', pills = '', lines = '', sideHtml = '', actions = '' }) {
  return '<div class="prot-row">' +
    (icon ? `<span class="prot-row-ic">${escapeHtml(icon)}</span>` : '') +
    `<div class="prot-main"><div class="prot-title-line"><b>${titleHtml}</b>${pills}</div>${lines}</div>` +
    (sideHtml ? `<span class="prot-size">${sideHtml}</span>` : '') +
    actions +
    '</div>';
}

/** A detail line of markup; its tip, already escaped, shows on hover. */
const detailLine = (html, tipHtml) =>
  `<div class="prot-detail"${tipHtml === undefined ? '' : ` title="${tipHtml}"`}>${html}</div>`;

// ---------------------------------------------------------------------------
// Remove (threats and extensions): the path of the row's record goes to the
// Trash, and the row leaves the card.

const removeButton = (record, i) => rowButton('btn btn-small danger prot-remove', 'Remove', i, record);

async function removeToTrash(id, record, question, movedText, zeroText) {
  if (!(await confirmAction(question))) return;
  setRowBusy(id, record, 'Removing…');
  try {
    const moved = Number(await invoke('move_to_trash', { paths: [str(record.path)] })) || 0;
    if (moved > 0) {
      toast(movedText, 'success');
      dropRow(id, record);
      return;
    }
    toast(zeroText, 'error');
  } catch (e) {
    toast(messageOf(e), 'error');
  }
  setRowBusy(id, record, null);
}
