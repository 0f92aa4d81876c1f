// What runs with deep trust: the App Trust and the System Extensions cards.
//
// Takes from 10-view.js: esc, str;
// from 11-card-pieces.js: emptyLine, muted, pill, setProtBadge;
// from 12-card-list.js: drawCardRows, revealButton, setCardHtml;
// from 20-card-rows.js: detailLine, records, row;
// from 21-threats.js: couldntCheck, uncheckedPill.

// ---------------------------------------------------------------------------
// App Trust.

// The untrusted apps come first; the apps whose signature could not be read
// follow under their own line, counted apart and never as untrusted.
function renderAppSafety(answer) {
  const all = records(answer);
  const flagged = all.filter((x) => !couldntCheck(x.reason));
  const unchecked = all.filter((x) => couldntCheck(x.reason));
  if (flagged.length) setProtBadge('appsafety', `${flagged.length} flagged`, 'warn');
  else if (unchecked.length) setProtBadge('appsafety', `${unchecked.length} not checked`, 'unchecked');
  else setProtBadge('appsafety', 'All trusted', 'good');
  if (!all.length) {
    setCardHtml('appsafety', emptyLine('✓ Every installed app is signed and trusted by Gatekeeper.'));
    return;
  }
  // The line between the two kinds is one of the card's rows.
  const between = { note: `${formatNumber(unchecked.length)} app(s) could not be checked:` };
  drawCardRows('appsafety', unchecked.length ? [...flagged, between, ...unchecked] : flagged, (x, i) => (x === between
    ? muted(x.note)
    : row({
      icon: '🔏',
      titleHtml: nameHtml(str(x.name)),
      pills: couldntCheck(x.reason) ? uncheckedPill() : pill('high', 'untrusted'),
      lines: detailLine(esc(x.reason), esc(x.path)),
      actions: revealButton(x, i),
    })));
}

// ---------------------------------------------------------------------------
// System Extensions.

function renderSysext(answer) {
  const list = records(answer);
  if (list.length) setProtBadge('sysext', String(list.length), 'neutral');
  else setProtBadge('sysext', 'None', 'good');
  if (!list.length) {
    setCardHtml('sysext', emptyLine('✓ No third-party kernel or system extensions loaded.'));
    return;
  }
  drawCardRows('sysext', list, (x) => row({
    icon: '🧬',
    titleHtml: nameHtml(str(x.name)),
    pills: pill('med', str(x.kind)),
    lines: detailLine(esc(x.detail)),
  }), { headHtml: muted('These run with deep system access. Keep only the ones you recognize.') });
}
