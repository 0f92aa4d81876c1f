// The Security Checkup card, with one-click hardening, and the System Hijacks
// card: the two checklist cards that do more than the plain checklist.

// ---------------------------------------------------------------------------
// Security Checkup, with one-click hardening.

const HARDENABLE = Object.freeze(new Set(['firewall', 'gatekeeper', 'updates']));

function renderSecurity(answer) {
  const list = records(answer);
  const body = cardBody('security');
  const issues = list.filter(needsAttention);
  checklistBadge('security', issues.length, countOf(list, isUnchecked), 'to fix', 'All good');
  if (!list.length) {
    body.innerHTML = emptyLine('✓ Nothing to review here.');
    return;
  }
  const fixable = issues.map((x) => str(x.key)).filter((k) => HARDENABLE.has(k));
  let html = '';
  if (fixable.length > 1) {
    html += '<div class="prot-row prot-harden-all">' +
      `<div class="prot-main"><b>Keelbrix can turn on ${fixable.length} of these for you.</b></div>` +
      '<button type="button" class="btn primary prot-harden" data-all="1">🛡 Harden my Mac</button></div>';
  }
  const lineKeys = [];
  html += list.map((item) => {
    if (!needsAttention(item)) return checkRow(item);
    const key = str(item.key);
    if (HARDENABLE.has(key)) {
      lineKeys.push(key);
      return checkRow(item, '<button type="button" class="btn btn-small primary prot-harden">Turn on for me</button>');
    }
    return checkRow(item, settingsButton(key));
  }).join('');
  body.innerHTML = html;
  wireSettingsButtons(body, issues.filter((x) => !HARDENABLE.has(str(x.key))).map((x) => str(x.key)));
  let i = 0;
  for (const b of body.querySelectorAll('.prot-harden')) {
    const keys = b.dataset.all ? fixable : [lineKeys[i++]];
    b.addEventListener('click', () => once(b, () => runHarden(keys, b)));
  }
}

async function runHarden(keys, button) {
  if (!keys || !keys.length) return;
  const before = button.textContent;
  button.disabled = true;
  button.textContent = 'Authorizing…';
  try {
    toast(await invoke('harden', { keys }), 'success');
  } catch (e) {
    const text = messageOf(e);
    toast(text, text.includes('Cancelled') ? 'info' : 'error');
    button.disabled = false;
    button.textContent = before;
    return;
  }
  try {
    renderSecurity(await invoke('security_checkup', {}));
  } catch {
    // The card stays as it was; its button can be pressed again.
    button.disabled = false;
    button.textContent = before;
  }
}

// ---------------------------------------------------------------------------
// System Hijacks: a checklist whose good badge reads "Clean".

function renderHijacks(answer) {
  renderChecklist('hijacks', answer, false, 'Clean');
}
