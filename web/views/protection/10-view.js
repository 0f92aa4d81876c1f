// The Protection view: one button runs sixteen audits one after another, each
// filling its own card, and a score sums up what needs attention. Above the
// cards sit three blocks that are always there: the proactive switches, the
// ad and tracker blocker and the malware scanner.
//
// The files of this folder share one scope: this one holds the frame (the
// card table, the run, the score, the checklist card, the privacy card, the
// proactive switches); 20-card-rows.js the rows the other cards draw; 21 to 27
// those cards, one card or one family of cards a file, in the order they
// show; 28-adblock.js and 29-malware.js the two action blocks;
// 30-report.js the report export.
//
// Almost every text a card shows was chosen by someone else (process, file
// and extension names, hosts lines, plist values), on a page that can start
// root commands: every such text goes into markup through esc() (content or
// double-quoted attributes) or in as text. Paths acted on are taken from the
// answer the row was drawn from, never read back from the page.
//
// A card's rows can run to thousands (launch items, listeners, permissions):
// they are a windowed list in the card's body, which scrolls, so only the
// rows in and near its sight are in the page (see "A card's rows" below).
//
// Takes from 20-card-rows.js: records;
// from 21-threats.js: couldntCheck, removeThreat, renderThreats, signatureUnchecked;
// from 22-security.js: onHarden, renderHijacks, renderSecurity;
// from 23-startup.js: renderPersistence, renderScripts;
// from 24-trust.js: renderAppSafety, renderSysext;
// from 25-permissions.js: fetchPermissions, renderPermissions;
// from 26-network.js: renderNetwork;
// from 27-browser.js: removeExtension, renderDownloads, renderExtensions;
// from 28-adblock.js: initAdblock;
// from 29-malware.js: initMalware;
// from 30-report.js: ensureExportButton.

const {
  $, invoke, messageOf, toast, isolate, showCodeIn, confirmAction, pickFolder, formatBytes, formatNumber, escapeHtml, nameHtml,
  storageGet, storageSet, isMac, DEVICE_NAME, startStageProgress, stopStageProgress,
  registerView, onBoot, recordFreed, WHY, whyHtml, wireWhyToggles, windowList,
  NOT_CHECKED, UNCHECKED_MARK, isUnchecked, isUncheckedText, uncheckedText, asList,
} = window.keelbrix;

const WATCH_KEY = 'keelbrix.realtimeWatch';

/** A record field as text: a text or a number as it is, anything else empty. */
function str(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

/** A record field, escaped for content or a double-quoted attribute. */
function esc(v) {
  return escapeHtml(str(v));
}

/** How many entries of the list the test holds for. */
function countOf(list, test) {
  let n = 0;
  for (const x of asList(list)) if (x && typeof x === 'object' && test(x)) n++;
  return n;
}

/** A checklist line that needs attention: it was checked and is not ok. */
const needsAttention = (item) => item.ok === false && !isUnchecked(item);
const checklistWeight = (w) => (answer) => w * countOf(answer, needsAttention);
/** How many lines of a checklist could not be checked. */
const uncheckedLines = (answer) => countOf(answer, isUnchecked);

// The sixteen cards in display order; "run" is the position in the scan.
// weight(answer) is what the card adds to the issue sum; unchecked(answer),
// where a card has it, how many of its checks could not run (the score
// counts them apart, with one for each card whose command failed);
// remove(record), where a card has it, what its rows' Remove button does.
const PROT_MODULES = Object.freeze([
  { id: 'threats', icon: '🛡️', title: 'Threat Scan', sub: 'Known adware & unwanted software',
    command: 'scan_threats', run: 1, weight: (a) => 3 * asList(a).length,
    unchecked: (a) => countOf(a, signatureUnchecked), render: renderThreats, remove: removeThreat },
  { id: 'security', icon: '✅', title: 'Security Checkup', sub: `${isMac ? 'macOS' : 'Windows'} protection settings`,
    command: 'security_checkup', run: 2, weight: checklistWeight(1), unchecked: uncheckedLines, render: renderSecurity },
  { id: 'sharing', icon: '📡', title: 'Sharing & Remote Access', sub: 'SSH, screen sharing, guest & auto-login',
    command: 'sharing_audit', run: 3, weight: checklistWeight(2), unchecked: uncheckedLines, render: (a) => renderChecklist('sharing', a, true) },
  { id: 'wifi', icon: '📶', title: 'Wi-Fi & VPN', sub: 'Wireless encryption & VPN status',
    command: 'wifi_audit', run: 4, weight: checklistWeight(1), unchecked: uncheckedLines, render: (a) => renderChecklist('wifi', a, false) },
  { id: 'hijacks', icon: '🧭', title: 'System Hijacks', sub: 'Hosts file, proxy, DNS & profiles',
    command: 'system_hijacks', run: 5, weight: checklistWeight(2), unchecked: uncheckedLines, render: renderHijacks },
  { id: 'persistence', icon: '⚙️', title: 'Startup & Persistence', sub: 'Launch agents & daemons, with signing',
    command: 'persistence_audit', run: 6,
    weight: (a) => 2 * countOf(a, (x) => x.signing === 'unsigned' || x.suspicious === true),
    unchecked: (a) => countOf(a, (x) => x.signing === NOT_CHECKED), render: renderPersistence },
  { id: 'scripts', icon: '📜', title: 'Scripts & Cron', sub: 'Shell startup, cron & odd support folders',
    command: 'script_persistence', run: 7, weight: (a) => 2 * countOf(a, (x) => x.suspicious === true),
    unchecked: (a) => countOf(a, (x) => couldntCheck(x.detail)), render: renderScripts },
  { id: 'appsafety', icon: '🔏', title: 'App Trust', sub: 'Unsigned or Gatekeeper-blocked apps',
    command: 'app_trust', run: 16, weight: (a) => 2 * countOf(a, (x) => !couldntCheck(x.reason)),
    unchecked: (a) => countOf(a, (x) => couldntCheck(x.reason)), render: renderAppSafety },
  { id: 'sysext', icon: '🧬', title: 'System Extensions', sub: 'Kernel & system extensions (deep access)',
    command: 'system_extensions', run: 8, weight: () => 0, unchecked: () => 0, render: renderSysext },
  { id: 'integrity', icon: '🧪', title: 'Browser & Certificates', sub: 'Search hijack & rogue root certificates',
    command: 'integrity_audit', run: 9, weight: checklistWeight(2), unchecked: uncheckedLines, render: (a) => renderChecklist('integrity', a, false) },
  { id: 'permissions', icon: '🔒', title: 'App Permissions', sub: 'What apps were actually granted',
    fetch: fetchPermissions, run: 10, weight: () => 0, unchecked: () => 0, render: renderPermissions },
  { id: 'network', icon: '🌐', title: 'Network', sub: `What's listening on your ${DEVICE_NAME}`,
    command: 'network_listeners', run: 11, weight: (a) => countOf(a, (x) => x.risky === true), unchecked: () => 0,
    render: renderNetwork },
  { id: 'extensions', icon: '🧩', title: 'Browser Extensions', sub: 'Risk-scored browser extensions',
    command: 'browser_extensions', run: 12,
    weight: (a) => 3 * countOf(a, (x) => x.flagged === true) + countOf(a, (x) => x.flagged !== true && x.risk === 'high'),
    unchecked: () => 0, render: renderExtensions, remove: removeExtension },
  { id: 'downloads', icon: '📥', title: 'Recent Downloads', sub: 'Downloaded apps & files, with origin',
    command: 'recent_downloads', run: 13, weight: () => 0,
    unchecked: (a) => countOf(a, (x) => couldntCheck(x.source)), render: renderDownloads },
  { id: 'backup', icon: '🗄️', title: 'Time Machine', sub: 'Backup status (ransomware resilience)',
    command: 'timemachine_audit', run: 14, weight: checklistWeight(1), unchecked: uncheckedLines, render: (a) => renderChecklist('backup', a, false) },
  { id: 'privacy', icon: '🧽', title: 'Privacy', sub: 'Browser caches & traces',
    command: 'scan_privacy', run: 15, weight: () => 0,
    unchecked: (a) => asList(a && a.categories).reduce((n, c) => n + privacyUnread(c).length, 0), render: renderProtPrivacy },
].map(Object.freeze));

const RUN_ORDER = Object.freeze([...PROT_MODULES].sort((a, b) => a.run - b.run));

const CARD_BADGES = '#prot-modules .prot-card .prot-badge';
const BADGE_KINDS = ['scanning', 'good', 'warn', 'bad', 'neutral', 'unchecked'];

// The view's state, one object for all its files (each file's head names
// the fields it uses).
const state = {
  // Whether the audits are running, and the privacy card's last answer.
  protRunning: false,
  protPrivacyResult: null,
  // The keys of the privacy card's ticked categories.
  privacyTicked: new Set(),
  // Buttons, and records of rows, with an action in flight: a second press does nothing.
  busyKeys: new WeakSet(),
  // The rows each card shows: its list and the function drawing a row.
  cardRows: new Map(),
  // Records whose row button has work running, and what the button says meanwhile.
  rowBusy: new WeakMap(),
};

// ---------------------------------------------------------------------------
// Card pieces shared by the renderers.

const muted = (text) => `<div class="prot-muted">${escapeHtml(text)}</div>`;
const emptyLine = (text) => `<div class="prot-empty">${escapeHtml(text)}</div>`;
const pill = (kind, text) => `<span class="prot-pill ${kind}">${escapeHtml(text)}</span>`;

function cardBody(id) {
  return $(`prot-${id}-body`);
}

/** Sets a card's badge text and kind ('' for the idle look). */
function setProtBadge(id, text, kind) {
  const badge = $(`prot-${id}-badge`);
  if (!badge) return;
  badge.textContent = String(text ?? '');
  badge.classList.remove(...BADGE_KINDS);
  if (BADGE_KINDS.includes(kind)) badge.classList.add(kind);
}

/** Shows a card that failed to draw: badge "error", the error's text as its body. */
function protError(id, error) {
  setProtBadge(id, 'error', 'bad');
  setCardHtml(id, muted(messageOf(error)));
}

/** Shows a card whose check could not run: "Couldn't check — <why>", apart from good and bad. */
function protUnchecked(id, error) {
  setProtBadge(id, NOT_CHECKED, 'unchecked');
  setCardHtml(id, muted(uncheckedText(error)));
}

/**
 * A checklist card's badge: what needs attention and what could not be
 * checked; the all-clear only when every line was checked and is fine.
 */
function checklistBadge(id, issues, unchecked, issueWord, goodText) {
  const parts = [];
  if (issues > 0) parts.push(`${issues} ${issueWord}`);
  if (unchecked > 0) parts.push(`${unchecked} not checked`);
  if (!parts.length) setProtBadge(id, goodText, 'good');
  else setProtBadge(id, parts.join(' · '), issues > 0 ? 'warn' : 'unchecked');
}

/** Starts a command whose outcome the page neither waits for nor reports. */
function fireAndForget(cmd, args) {
  try {
    invoke(cmd, args).catch(() => {});
  } catch { /* nothing to report */ }
}

/** Runs work for a button (or a row's record) unless it is already running for it. */
async function once(key, work) {
  if (!key || state.busyKeys.has(key)) return;
  state.busyKeys.add(key);
  try {
    await work();
  } finally {
    state.busyKeys.delete(key);
  }
}

// ---------------------------------------------------------------------------
// A card's rows. A card whose rows come from a list draws them as a windowed
// list in its body, between markup of its own above and below them: the body
// scrolls, so it is the list's scroller, and only the rows in and near its
// sight are in the page. The bottom fade of the body follows its scroll
// position alone (view.css), whatever rows are drawn. A row's button carries
// the place of its record in the list (data-i); the body's one click
// listener (wired with the shell) acts on that record, and a row's busy look
// is kept with the record, so a row drawn again shows it too.

/** Fills a card's body with markup of its own (a message, an empty line), in place of its rows. */
function setCardHtml(id, html) {
  state.cardRows.get(id)?.list.stop();
  state.cardRows.delete(id);
  const body = cardBody(id);
  if (!body) return;
  body.innerHTML = html;
  // A back-end text names its programs between backticks: shown as code.
  showCodeIn(body);
}

/** Fills a card's body: headHtml, then a row per item (rowHtml(item, i)), then tailHtml. */
function drawCardRows(id, items, rowHtml, { headHtml = '', tailHtml = '' } = {}) {
  setCardHtml(id, `${headHtml}<div class="prot-rows" role="list"></div>${tailHtml}`);
  const box = cardBody(id)?.querySelector('.prot-rows');
  if (box) state.cardRows.set(id, { list: windowList(box, items, rowHtml, { wire: showCodeIn }), rowHtml });
}

/** The record the row of this button (or box) was drawn from, if it is one of the card's rows. */
function rowRecord(id, el) {
  const i = Number(el.dataset.i);
  return el.dataset.i === undefined ? undefined : state.cardRows.get(id)?.list.items[i];
}

/** A row's button for record i; disabled and saying what runs while work for the record runs. */
function rowButton(classes, label, i, record, attrs = '') {
  const busy = state.rowBusy.get(record);
  return `<button type="button" class="${classes}" data-i="${i}"${attrs}${busy ? ' disabled' : ''}>` +
    `${escapeHtml(busy ?? label)}</button>`;
}

/** Shows the button of a record's row busy saying label, or (label null) as it was. */
function setRowBusy(id, record, label) {
  if (label === null) state.rowBusy.delete(record);
  else state.rowBusy.set(record, label);
  state.cardRows.get(id)?.list.redraw();
}

/** Takes a record's row out of a card. */
function dropRow(id, record) {
  const shown = state.cardRows.get(id);
  if (shown) shown.list.set(shown.list.items.filter((x) => x !== record));
}

const revealButton = (record, i) =>
  rowButton('btn btn-small prot-reveal', 'Reveal', i, record, ` data-path="${esc(record.path)}"`);

/** What a card's buttons do: each acts on the record its row was drawn from. */
function onCardClick(m, e) {
  const button = e.target.closest('button');
  if (!button) return;
  const record = rowRecord(m.id, button);
  const is = (c) => button.classList.contains(c);
  if (is('prot-harden')) {
    onHarden(button, record);
  } else if (is('prot-priv-clean')) {
    once(button, () => cleanProtPrivacy(button));
  } else if (record) {
    if (is('prot-reveal')) invoke('reveal_path', { path: str(record.path) }).catch((err) => toast(messageOf(err), 'error'));
    else if (is('prot-settings')) fireAndForget('open_security_settings', { pane: str(record.key) });
    else if (is('prot-remove') && m.remove) once(record, () => m.remove(record));
  }
}

/** A tick of the privacy card: kept by the category's key. */
function onPrivacyTick(e) {
  const box = e.target.closest('.prot-priv-chk');
  const category = box && rowRecord('privacy', box);
  if (!category) return;
  if (box.checked) state.privacyTicked.add(str(category.key));
  else state.privacyTicked.delete(str(category.key));
}

// ---------------------------------------------------------------------------
// The frame.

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

// ---------------------------------------------------------------------------
// The scan.

function setScoreCard(num, level, title, sub) {
  $('prot-score-num').textContent = num;
  $('prot-score').dataset.level = level;
  $('prot-score-title').textContent = title;
  $('prot-score-sub').textContent = sub;
}

/** The card's answer; the permissions card falls back to the declared permissions. */
function fetchModule(m) {
  return m.fetch ? m.fetch() : invoke(m.command, {});
}

async function runProtection() {
  if (state.protRunning) return;
  state.protRunning = true;
  const run = $('prot-run');
  try {
    renderProtectionShell();
    $('prot-summary').hidden = false;
    if (run) {
      run.disabled = true;
      run.textContent = 'Scanning…';
    }
    for (const m of PROT_MODULES) {
      setProtBadge(m.id, '…', 'scanning');
      setCardHtml(m.id, muted('Checking…'));
    }
    setScoreCard('…', '', `Scanning your ${DEVICE_NAME}…`, 'Running all protection checks locally.');
    startStageProgress(CARD_BADGES, $('prot-score-title'), 'Scanning');

    let issues = 0;
    let unchecked = 0;
    for (const m of RUN_ORDER) {
      let answer;
      try {
        answer = await fetchModule(m);
      } catch (e) {
        protUnchecked(m.id, e);
        unchecked += 1;
        continue;
      }
      // The sums come first: a card whose drawing fails still counts.
      try { issues += m.weight(answer); } catch { /* a malformed answer counts nothing */ }
      try { unchecked += m.unchecked ? Number(m.unchecked(answer)) || 0 : 0; } catch { /* as above */ }
      try {
        m.render(answer);
      } catch (e) {
        protError(m.id, e);
      }
    }
    stopStageProgress();

    // What could not be checked counts apart: it is never part of an
    // all-clear, and a score with nothing against it but unchecked ground
    // shows no number.
    const score = Math.max(0, 100 - 6 * issues);
    // A score with checks that could not run is never drawn as good: what
    // was not checked may hold more.
    const judged = score >= 85 ? 'good' : score >= 60 ? 'warn' : 'bad';
    const level = judged === 'good' && unchecked > 0 ? 'unchecked' : judged;
    const notRun = `${unchecked} check(s) could not run`;
    if (issues === 0 && unchecked === 0) {
      setScoreCard(String(score), level, `Your ${DEVICE_NAME} looks protected`,
        'No threats found and your security settings look good.');
    } else if (issues === 0) {
      setScoreCard(UNCHECKED_MARK, 'unchecked', notRun,
        `Nothing that was checked needs your attention, but the lines marked ${UNCHECKED_MARK} could not be checked.`);
    } else {
      setScoreCard(String(score), level, `${issues} item(s) need your attention`,
        'Review the cards below — nothing was changed automatically.' + (unchecked > 0 ? ` ${notRun}.` : ''));
    }
  } finally {
    stopStageProgress();
    if (run) {
      run.disabled = false;
      run.textContent = 'Re-scan';
    }
    state.protRunning = false;
    ensureExportButton();
  }
}

// ---------------------------------------------------------------------------
// The checklist card of the SecurityItem audits.

function checkRow(item, action = '') {
  const ok = item.ok === true;
  const unchecked = isUnchecked(item);
  const tone = unchecked ? 'unchecked' : ok ? 'ok' : 'bad';
  return '<div class="prot-row">' +
    `<span class="prot-mark ${tone}">${unchecked ? UNCHECKED_MARK : ok ? '✓' : '!'}</span>` +
    `<div class="prot-main"><b>${esc(item.label)}</b><div class="prot-detail">${esc(item.detail)}</div></div>` +
    `<span class="prot-status ${tone}">${esc(item.status)}</span>` +
    action +
    '</div>';
}

/** Open Settings: opens the pane of its line's key. */
const settingsButton = (item, i) =>
  rowButton('btn btn-small prot-settings', 'Open Settings', i, item, ` data-pane="${esc(item.key)}"`);

function renderChecklist(id, items, withFix, goodText = 'All good') {
  const list = records(items);
  checklistBadge(id, countOf(list, needsAttention), countOf(list, isUnchecked), 'to review', goodText);
  if (!list.length) {
    setCardHtml(id, emptyLine('✓ Nothing to review here.'));
    return;
  }
  drawCardRows(id, list, (item, i) => checkRow(item, withFix && needsAttention(item) ? settingsButton(item, i) : ''));
}

// ---------------------------------------------------------------------------
// The privacy card: browser caches, deleted for good when ticked.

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

// ---------------------------------------------------------------------------
// The proactive switches. Each is busy while its call is out: a flip is
// refused then, so a second flip cannot start a second call. A busy switch
// stays enabled (aria-disabled, aria-busy), so the keyboard focus stays on it.

/** Marks a switch busy while its call is out, or (busy false) free again. */
function setSwitchBusy(sw, busy) {
  if (busy) {
    sw.setAttribute('aria-disabled', 'true');
    sw.setAttribute('aria-busy', 'true');
  } else {
    sw.removeAttribute('aria-disabled');
    sw.removeAttribute('aria-busy');
  }
}

/** Refuses the flip of a busy switch: the click changes nothing and no change event follows. */
function refuseBusyFlip(e) {
  if (e.currentTarget.getAttribute('aria-busy') === 'true') e.preventDefault();
}

/** Wires a switch to its change handler, refusing flips while it is busy. */
function wireBusySwitch(sw, onChange) {
  if (!sw) return;
  sw.addEventListener('click', refuseBusyFlip);
  sw.addEventListener('change', onChange);
}

async function onWatchChange(e) {
  const sw = e.currentTarget;
  const on = sw.checked;
  setSwitchBusy(sw, true);
  try {
    await invoke('set_realtime_monitor', { enabled: on });
    try { storageSet(WATCH_KEY, on ? '1' : '0'); } catch { /* the switch still took effect */ }
    toast(on ? 'Watching for new startup items.' : 'Startup watch turned off.', 'success');
  } catch (err) {
    // The switch keeps its new position, as does the stored value.
    toast(messageOf(err), 'error');
  } finally {
    setSwitchBusy(sw, false);
  }
}

async function onWeeklyChange(e) {
  const sw = e.currentTarget;
  const on = sw.checked;
  setSwitchBusy(sw, true);
  try {
    await invoke(on ? 'enable_weekly_check' : 'disable_weekly_check', {});
    toast(on ? 'Weekly background check scheduled.' : 'Weekly check removed.', 'success');
  } catch (err) {
    toast(messageOf(err), 'error');
    // What is on disk after the failure, read back; turned back when that
    // cannot be read.
    sw.checked = !on;
    try { sw.checked = (await invoke('weekly_check_status', {})) === true; } catch { /* turned back */ }
  } finally {
    setSwitchBusy(sw, false);
  }
}

async function readSwitch(id, cmd) {
  const sw = $(id);
  if (!sw) return;
  try {
    sw.checked = (await invoke(cmd, {})) === true;
  } catch {
    sw.checked = false;
  }
}

async function wireProactive() {
  wireBusySwitch($('prot-watch'), onWatchChange);
  wireBusySwitch($('prot-weekly'), onWeeklyChange);
  // The two blocks set themselves up on their own; nothing waits for them.
  initAdblock();
  initMalware();
  await readSwitch('prot-watch', 'realtime_monitor_status');
  await readSwitch('prot-weekly', 'weekly_check_status');
}

registerView('protection', {
  enter: renderProtectionShell,
  api: { renderProtectionShell, renderProtPrivacy, runProtection },
});
onBoot('wire', () => {
  const run = $('prot-run');
  run?.addEventListener('click', () => { runProtection(); });
});
