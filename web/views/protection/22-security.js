// The Security Checkup card, with one-click hardening, and the System Hijacks
// card: the two checklist cards that do more than the plain checklist.
//
// Takes from 10-view.js: countOf, needsAttention, state (cardRows), str;
// from 11-card-pieces.js: checklistBadge, emptyLine, once;
// from 12-card-list.js: drawCardRows, rowButton, setCardHtml, setRowBusy;
// from 15-checklist.js: checkRow, renderChecklist, settingsButton;
// from 20-card-rows.js: records.

// ---------------------------------------------------------------------------
// Security Checkup, with one-click hardening.

const HARDENABLE = Object.freeze(new Set(['firewall', 'gatekeeper', 'updates']));

/** The keys of the lines that need attention and that Keelbrix can turn on. */
function hardenable(list) {
  return list.filter(needsAttention).map((x) => str(x.key)).filter((k) => HARDENABLE.has(k));
}

function renderSecurity(answer) {
  const list = records(answer);
  checklistBadge('security', countOf(list, needsAttention), countOf(list, isUnchecked), 'to fix', 'All good');
  if (!list.length) {
    setCardHtml('security', emptyLine('✓ Nothing to review here.'));
    return;
  }
  const fixable = hardenable(list);
  const headHtml = fixable.length > 1
    ? '<div class="prot-row prot-harden-all">' +
      `<div class="prot-main"><b>Keelbrix can turn on ${fixable.length} of these for you.</b></div>` +
      '<button type="button" class="btn primary prot-harden" data-all="1">🛡 Harden my Mac</button></div>'
    : '';
  drawCardRows('security', list, (item, i) => {
    if (!needsAttention(item)) return checkRow(item);
    if (!HARDENABLE.has(str(item.key))) return checkRow(item, settingsButton(item, i));
    return checkRow(item, rowButton('btn btn-small primary prot-harden', 'Turn on for me', i, item));
  }, { headHtml });
}

/**
 * A Harden button: a line's turns on its own setting (its look kept with the
 * line's record), "Harden my Mac" every setting of the card's lines that can.
 */
function onHarden(button, item) {
  if (item) {
    once(item, () => runHarden([str(item.key)], (label) => setRowBusy('security', item, label)));
    return;
  }
  const before = button.textContent;
  const show = (label) => {
    button.disabled = label !== null;
    button.textContent = label ?? before;
  };
  once(button, () => runHarden(hardenable(state.cardRows.get('security')?.list.items ?? []), show));
}

/** Turns the settings of keys on; show(label) shows the button busy, show(null) as it was. */
async function runHarden(keys, show) {
  if (!keys.length) return;
  show('Authorizing…');
  try {
    toast(await invoke('harden', { keys }), 'success');
  } catch (e) {
    const text = messageOf(e);
    toast(text, text.includes('Cancelled') ? 'info' : 'error');
    show(null);
    return;
  }
  try {
    renderSecurity(await invoke('security_checkup', {}));
  } catch {
    // The card stays as it was; its button can be pressed again.
    show(null);
  }
}

// ---------------------------------------------------------------------------
// System Hijacks: a checklist whose good badge reads "Clean".

function renderHijacks(answer) {
  renderChecklist('hijacks', answer, false, 'Clean');
}
