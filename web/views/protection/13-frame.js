// The Protection view's frame: the proactive switches' rows, the blocks
// above the cards, the cards, and the shell they are drawn in.
//
// Takes from 10-view.js: PROT_MODULES;
// from 11-card-pieces.js: cardBody, muted;
// from 12-card-list.js: onCardClick, onPrivacyTick;
// from 17-switches.js: wireProactive.

function switchRow(id, title, note) {
  return '<div class="prot-switch-row">' +
    `<div class="prot-switch-text"><b>${escapeHtml(title)}</b>${muted(note)}</div>` +
    `<input type="checkbox" class="switch" id="${id}" aria-label="${escapeHtml(title)}">` +
    '</div>';
}

/** A block's head: its icon and title (text), then the markup under the title. */
function blockHead(icon, title, subHtml = '') {
  return `<div class="prot-block-head"><span class="prot-ic">${escapeHtml(icon)}</span>` +
    `<div class="prot-block-title"><b>${escapeHtml(title)}</b>${subHtml}</div></div>`;
}

function blocksHtml() {
  const proactive = '<div class="prot-block" id="prot-proactive">' +
    blockHead('🔔', 'Proactive protection',
      muted('Get alerted to new startup items — the live watch runs while Keelbrix is open, the weekly check even when it\'s closed. 100% local.')) +
    switchRow('prot-watch', 'Watch for new startup items',
      'Notifies you the moment something adds itself to startup (while Keelbrix is open).') +
    switchRow('prot-weekly', 'Weekly background check',
      'Installs a weekly launchd check that alerts you to new startup items — even when the app is closed.') +
    '</div>';
  const adblock = '<div class="prot-block" id="prot-adblock">' +
    '<div class="prot-switch-row">' +
    blockHead('🛑', 'Ad & tracker blocker',
      '<div class="prot-muted" id="adblock-sub">Block ads, trackers &amp; telemetry across every browser and app — system-wide, no extension needed.</div>') +
    '<input type="checkbox" class="switch" id="adblock-toggle" aria-label="Ad &amp; tracker blocker">' +
    '</div></div>';
  const malware = '<div class="prot-block" id="prot-malware">' +
    '<div class="prot-block-row">' +
    blockHead('🦠', 'Malware scan', '<div class="prot-muted" id="malware-note">Checking engine…</div>') +
    '<span class="prot-badge" id="malware-badge">—</span>' +
    '</div>' +
    '<div class="prot-actions" id="malware-actions"></div>' +
    '<div class="prot-malware-results" id="malware-results"></div>' +
    '</div>';
  return `<div class="prot-blocks">${proactive}${adblock}${malware}</div>`;
}

function cardHtml(m) {
  return `<div class="prot-card" id="prot-${m.id}">` +
    '<div class="prot-card-head">' +
      `<span class="prot-ic">${m.icon}</span>` +
      `<div class="prot-card-title"><b>${escapeHtml(m.title)}</b><div class="prot-muted">${escapeHtml(m.sub)}</div></div>` +
      `<span class="prot-badge" id="prot-${m.id}-badge">—</span>` +
    '</div>' +
    `<div class="prot-card-body" id="prot-${m.id}-body">${muted('Run a scan to check this.')}</div>` +
    '</div>';
}

/** Builds the blocks and the sixteen cards, once per page life. */
function renderProtectionShell() {
  const container = $('prot-modules');
  if (!container || container.childElementCount > 0) return;
  container.innerHTML = blocksHtml() +
    `<div class="prot-cards">${PROT_MODULES.map(cardHtml).join('')}</div>`;
  for (const m of PROT_MODULES) cardBody(m.id).addEventListener('click', (e) => onCardClick(m, e));
  cardBody('privacy').addEventListener('change', onPrivacyTick);
  wireProactive();
}
