// The Threat Scan card: known adware and unwanted software, each removable to
// the Trash.

function renderThreats(answer) {
  const list = records(answer);
  const body = cardBody('threats');
  if (!list.length) {
    setProtBadge('threats', 'Clean', 'good');
    body.innerHTML = emptyLine('✓ No known adware or unwanted software found.');
    return;
  }
  setProtBadge('threats', `${list.length} found`, 'bad');
  body.innerHTML = list.map((t) => row({
    icon: '⚠️',
    titleHtml: esc(t.name),
    pills: t.signed === false ? pill('high', 'unsigned') : t.signed === true ? pill('low', 'signed') : '',
    lines: detailLine(`${esc(t.location)} · ${esc(t.path)}`, esc(t.path)),
    sideHtml: formatBytes(t.size),
    actions: removeButton,
  })).join('') + `<div class="prot-why">${whyHtml(WHY.threats)}</div>`;
  wireWhyToggles(body);
  wireRemove(body, list, (b, t) => removeToTrash(b, str(t.path),
    `Move “${str(t.name)}” to the Trash?\n${str(t.path)}`,
    'Threat moved to Trash (reversible).', 'Couldn\'t remove — it may be protected by the system.'));
}
