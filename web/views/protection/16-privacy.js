// The Protection view's privacy card: browser caches, deleted for good when ticked.
//
// Takes from 10-view.js: esc, state (privacyTicked, protPrivacyResult), str;
// from 11-card-pieces.js: cardBody, emptyLine, setProtBadge;
// from 12-card-list.js: drawCardRows, setCardHtml.

// A folder the scan could not look into is an entry of its category named
// "Couldn't check — …": shown as such, never cleared, and never "Clean".
const privacyUnread = (c) => asList(c && c.files).filter((f) => isUncheckedText(f && f.name));
const privacyFound = (c) => (Number(c.count) || 0) > 0;

function renderProtPrivacy(result) {
  state.protPrivacyResult = result;
  const cats = asList(result && result.categories).filter((c) => c && typeof c === 'object');
  const total = cats.reduce((s, c) => s + (Number(c.size) || 0), 0);
  const unread = cats.some((c) => privacyUnread(c).length > 0);
  if (total > 0) setProtBadge('privacy', formatBytes(total), 'warn');
  else if (unread) setProtBadge('privacy', NOT_CHECKED, 'unchecked');
  else setProtBadge('privacy', 'Clean', 'good');
  const listed = cats.filter((c) => privacyFound(c) || privacyUnread(c).length > 0);
  state.privacyTicked.clear();
  for (const c of listed) if (privacyFound(c)) state.privacyTicked.add(str(c.key));
  if (!listed.length) {
    setCardHtml('privacy', emptyLine('✓ No browser traces to clear.'));
    return;
  }
  const unreadHtml = (c) => privacyUnread(c).map((f) =>
    `<div class="prot-detail"><b class="prot-mark unchecked">${UNCHECKED_MARK}</b> ${esc(f.name)}</div>`).join('');
  drawCardRows('privacy', listed, (c, i) => (privacyFound(c)
    ? '<label class="prot-row prot-check-row">' +
      `<input type="checkbox" class="prot-priv-chk" data-i="${i}" data-key="${esc(c.key)}"${state.privacyTicked.has(str(c.key)) ? ' checked' : ''}>` +
      `<div class="prot-main"><b>${esc(c.label)}</b><div class="prot-detail">${formatNumber(c.count)} location(s)</div>${unreadHtml(c)}</div>` +
      `<span class="prot-size">${formatBytes(c.size)}</span>` +
      '</label>'
    : `<div class="prot-row"><div class="prot-main"><b>${esc(c.label)}</b>${unreadHtml(c)}</div></div>`), {
    tailHtml: `<div class="prot-why">${whyHtml(WHY.privacy)}</div>` +
      '<div class="prot-actions"><button type="button" class="btn primary prot-priv-clean">Clean selected</button></div>',
  });
  wireWhyToggles(cardBody('privacy'));
}

async function cleanProtPrivacy(button) {
  if (!state.protPrivacyResult) return;
  const paths = asList(state.protPrivacyResult.categories)
    .filter((c) => c && typeof c === 'object' && state.privacyTicked.has(str(c.key)))
    .flatMap((c) => asList(c.files).filter((f) => !isUncheckedText(f && f.name)).map((f) => str(f && f.path)))
    .filter((p) => p !== '');
  if (!paths.length) return;
  const question = `Permanently clear ${paths.length} browser trace location(s)?\n\n` +
    'Removed for good (not just moved to Trash — that would leave the traces recoverable). ' +
    'Your browsers rebuild these caches automatically.';
  if (!(await confirmAction(question))) return;
  button.disabled = true;
  button.textContent = 'Clearing…';
  try {
    const answer = asList(await invoke('delete_paths', { paths }));
    const removed = Number(answer[0]) || 0;
    const freed = Number(answer[1]) || 0;
    recordFreed(freed);
    toast(`Cleared ${removed} location(s) · freed ${formatBytes(freed)}.`, 'success');
    renderProtPrivacy(await invoke('scan_privacy', {}));
  } catch (e) {
    toast(messageOf(e), 'error');
    button.disabled = false;
    button.textContent = 'Clean selected';
  }
}
