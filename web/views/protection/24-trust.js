// What runs with deep trust: the App Trust and the System Extensions cards.

// ---------------------------------------------------------------------------
// App Trust.

function renderAppSafety(answer) {
  const list = records(answer);
  if (list.length) setProtBadge('appsafety', `${list.length} flagged`, 'warn');
  else setProtBadge('appsafety', 'All trusted', 'good');
  const body = cardBody('appsafety');
  if (!list.length) {
    body.innerHTML = emptyLine('✓ Every installed app is signed and trusted by Gatekeeper.');
    return;
  }
  body.innerHTML = list.map((x) => row({
    icon: '🔏',
    titleHtml: esc(x.name),
    pills: pill('high', 'untrusted'),
    lines: detailLine(esc(x.reason), esc(x.path)),
    actions: revealButton(x.path),
  })).join('');
  wireReveal(body, list.map((x) => str(x.path)));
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
      titleHtml: esc(x.name),
      pills: pill('med', str(x.kind)),
      lines: detailLine(esc(x.detail)),
    })).join('');
}
