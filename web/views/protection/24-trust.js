// What runs with deep trust: the App Trust and the System Extensions cards.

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
  const body = cardBody('appsafety');
  if (!all.length) {
    body.innerHTML = emptyLine('✓ Every installed app is signed and trusted by Gatekeeper.');
    return;
  }
  const appRow = (x, pills) => row({
    icon: '🔏',
    titleHtml: nameHtml(str(x.name)),
    pills,
    lines: detailLine(esc(x.reason), esc(x.path)),
    actions: revealButton(x.path),
  });
  body.innerHTML = flagged.map((x) => appRow(x, pill('high', 'untrusted'))).join('') +
    (unchecked.length ? muted(`${formatNumber(unchecked.length)} app(s) could not be checked:`) : '') +
    unchecked.map((x) => appRow(x, uncheckedPill())).join('');
  wireReveal(body, [...flagged, ...unchecked].map((x) => str(x.path)));
}

// ---------------------------------------------------------------------------
// System Extensions.

function renderSysext(answer) {
  const list = records(answer);
  if (list.length) setProtBadge('sysext', String(list.length), 'neutral');
  else setProtBadge('sysext', 'None', 'good');
  const body = cardBody('sysext');
  if (!list.length) {
    body.innerHTML = emptyLine('✓ No third-party kernel or system extensions loaded.');
    return;
  }
  body.innerHTML = muted('These run with deep system access. Keep only the ones you recognize.') +
    list.map((x) => row({
      icon: '🧬',
      titleHtml: nameHtml(str(x.name)),
      pills: pill('med', str(x.kind)),
      lines: detailLine(esc(x.detail)),
    })).join('');
}
