// The Threat Scan card: known adware and unwanted software, each removable to
// the Trash. Above it, what the list cards (21 to 27) share about items whose
// check could not run.
//
// Takes from 10-view.js: esc, str;
// from 11-card-pieces.js: cardBody, emptyLine, pill, setProtBadge;
// from 12-card-list.js: drawCardRows, setCardHtml;
// from 20-card-rows.js: detailLine, records, removeButton, removeToTrash, row.

// ---------------------------------------------------------------------------
// Items that could not be checked. The list audits keep such an item and say
// so in one of its texts ("Couldn't check — <why>"); a card draws it with
// the unchecked pill, and its badge never reads a clean verdict while one is
// there.

const couldntCheck = isUncheckedText;

const uncheckedPill = (text = 'not checked') => pill('unchecked', text);

// ---------------------------------------------------------------------------
// Threat Scan. The scan finds by name; an app's signature is verified after
// (signed true or false), null when codesign could not tell.

/** An app bundle among the findings whose signature could not be verified. */
function signatureUnchecked(t) {
  return t.signed !== true && t.signed !== false && /\.app$/.test(str(t.path));
}

function signaturePill(t) {
  if (t.signed === false) return pill('high', 'unsigned');
  if (t.signed === true) return pill('low', 'signed');
  return signatureUnchecked(t) ? uncheckedPill('signature not checked') : '';
}

function renderThreats(answer) {
  const list = records(answer);
  if (!list.length) {
    setProtBadge('threats', 'Clean', 'good');
    setCardHtml('threats', emptyLine('✓ No known adware or unwanted software found.'));
    return;
  }
  setProtBadge('threats', `${list.length} found`, 'bad');
  drawCardRows('threats', list, (t, i) => row({
    icon: '⚠️',
    titleHtml: nameHtml(str(t.name)),
    pills: signaturePill(t),
    lines: detailLine(`${nameHtml(str(t.location))} · ${nameHtml(str(t.path))}`, esc(t.path)),
    sideHtml: formatBytes(t.size),
    actions: removeButton(t, i),
  }), { tailHtml: `<div class="prot-why">${whyHtml(WHY.threats)}</div>` });
  wireWhyToggles(cardBody('threats'));
}

function removeThreat(t) {
  return removeToTrash('threats', t, `Move “${isolate(str(t.name))}” to the Trash?\n${isolate(str(t.path))}`,
    'Threat moved to Trash (reversible).', 'Couldn\'t remove — it may be protected by the system.');
}
