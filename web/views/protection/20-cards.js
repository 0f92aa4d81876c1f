// The Protection view's cards (beside the checklist and privacy cards of the
// frame) and its two action blocks, the ad and tracker blocker and the
// malware scanner. Each renderer is handed its audit's answer, sets its badge
// and fills its own body; none assumes another card has finished.

const SENSITIVE_PERMS = Object.freeze(new Set([
  'Camera', 'Microphone', 'Screen Recording', 'Accessibility control', 'Full Disk Access',
  'Input Monitoring', 'Keystroke injection', 'App automation',
]));

const HARDENABLE = Object.freeze(new Set(['firewall', 'gatekeeper', 'updates']));

const PERSIST_KEY = 'keelbrix.persistSnapshot';
const GRANTED_ROWS = 80;
const DECLARED_ROWS = 50;

const SIGNING_PILLS = Object.freeze({
  ok: ['low', 'signed'],
  unsigned: ['high', 'unsigned'],
  missing: ['high', 'missing binary'],
  none: ['med', 'no target'],
  restricted: ['low', 'system'],
  unknown: ['med', 'unverified'],
});

const RISK_KINDS = ['high', 'med', 'low'];

/** The records of a list answer (entries that are not objects are left out). */
function records(answer) {
  return asList(answer).filter((x) => x && typeof x === 'object');
}

/**
 * A card row: icon, title line (bold text and pills), lines below, the right
 * side. The icon is text; every other part is markup, its text escaped.
 */
function row({ icon = '', titleHtml = '', pills = '', lines = '', sideHtml = '', actions = '' }) {
  return '<div class="prot-row">' +
    (icon ? `<span class="prot-row-ic">${escapeHtml(icon)}</span>` : '') +
    `<div class="prot-main"><div class="prot-title-line"><b>${titleHtml}</b>${pills}</div>${lines}</div>` +
    (sideHtml ? `<span class="prot-size">${sideHtml}</span>` : '') +
    actions +
    '</div>';
}

/** A detail line of markup; its tip, already escaped, shows on hover. */
const detailLine = (html, tipHtml) =>
  `<div class="prot-detail"${tipHtml === undefined ? '' : ` title="${tipHtml}"`}>${html}</div>`;

// ---------------------------------------------------------------------------
// Remove (threats and extensions): the row's own path goes to the Trash.

const removeButton = '<button type="button" class="btn btn-small danger prot-remove">Remove</button>';

async function removeToTrash(button, path, question, movedText, zeroText) {
  if (!(await confirmAction(question))) return;
  button.disabled = true;
  button.textContent = 'Removing…';
  try {
    const moved = Number(await invoke('move_to_trash', { paths: [path] })) || 0;
    if (moved > 0) {
      toast(movedText, 'success');
      button.closest('.prot-row')?.remove();
      return;
    }
    toast(zeroText, 'error');
  } catch (e) {
    toast(messageOf(e), 'error');
  }
  button.disabled = false;
  button.textContent = 'Remove';
}

function wireRemove(body, items, ask) {
  body.querySelectorAll('.prot-remove').forEach((b, i) => {
    const item = items[i];
    b.addEventListener('click', () => once(b, () => ask(b, item)));
  });
}

// ---------------------------------------------------------------------------
// Threat Scan.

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

// ---------------------------------------------------------------------------
// Security Checkup, with one-click hardening.

function renderSecurity(answer) {
  const list = records(answer);
  const body = cardBody('security');
  const issues = list.filter(notOk);
  if (issues.length) setProtBadge('security', `${issues.length} to fix`, 'warn');
  else setProtBadge('security', 'All good', 'good');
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
    if (item.ok !== false) return checkRow(item);
    const key = str(item.key);
    if (HARDENABLE.has(key)) {
      lineKeys.push(key);
      return checkRow(item, '<button type="button" class="btn btn-small primary prot-harden">Turn on for me</button>');
    }
    return checkRow(item, settingsButton(key));
  }).join('');
  body.innerHTML = html;
  wireSettingsButtons(body, list.filter((x) => x.ok === false && !HARDENABLE.has(str(x.key))).map((x) => str(x.key)));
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
  renderChecklist('hijacks', answer, false);
  if (!records(answer).some(notOk)) setProtBadge('hijacks', 'Clean', 'good');
}

// ---------------------------------------------------------------------------
// Startup & Persistence, with the items new since the last scan.

function readPersistSnapshot() {
  try {
    const v = JSON.parse(storageGet(PERSIST_KEY));
    return Array.isArray(v) ? v.filter((k) => typeof k === 'string') : [];
  } catch {
    return [];
  }
}

function renderPersistence(answer) {
  const list = records(answer);
  const keys = list.map((x) => `${str(x.location)}|${str(x.name)}`);
  const before = readPersistSnapshot();
  const seen = new Set(before);
  const isNew = keys.map((k) => before.length > 0 && !seen.has(k));
  try { storageSet(PERSIST_KEY, JSON.stringify(keys)); } catch { /* marks only */ }

  const fresh = isNew.filter(Boolean).length;
  const review = countOf(list, (x) => x.signing === 'unsigned' || x.suspicious === true);
  const kind = fresh || review ? 'warn' : list.length ? 'neutral' : 'good';
  if (fresh) setProtBadge('persistence', `${fresh} new`, kind);
  else if (review) setProtBadge('persistence', `${review} to review`, kind);
  else setProtBadge('persistence', `${list.length} item(s)`, kind);

  const body = cardBody('persistence');
  if (!list.length) {
    body.innerHTML = emptyLine('✓ No third-party startup items found.');
    return;
  }
  body.innerHTML = list.map((x, i) => {
    const [style, text] = SIGNING_PILLS[Object.hasOwn(SIGNING_PILLS, x.signing) ? x.signing : 'unknown'];
    const where = `${str(x.location)} · ${str(x.program) || str(x.path)}`;
    return row({
      titleHtml: esc(x.name),
      pills: pill(style, text) +
        (x.suspicious === true ? pill('high', 'suspicious location') : '') +
        (isNew[i] ? pill('high', 'new since last scan') : ''),
      lines: detailLine(escapeHtml(where), escapeHtml(where)),
      actions: revealButton(x.path),
    });
  }).join('');
  wireReveal(body, list.map((x) => str(x.path)));
}

// ---------------------------------------------------------------------------
// Scripts & Cron.

function renderScripts(answer) {
  const list = records(answer);
  const suspicious = countOf(list, (x) => x.suspicious === true);
  if (suspicious) setProtBadge('scripts', `${suspicious} to review`, 'warn');
  else if (list.length) setProtBadge('scripts', String(list.length), 'neutral');
  else setProtBadge('scripts', 'Clean', 'good');
  const body = cardBody('scripts');
  if (!list.length) {
    body.innerHTML = emptyLine('✓ No cron jobs or risky shell-startup lines found.');
    return;
  }
  const paths = [];
  body.innerHTML = list.map((x) => {
    const path = str(x.path);
    if (path) paths.push(path);
    return row({
      icon: '📜',
      titleHtml: esc(x.source),
      pills: x.suspicious === true ? pill('high', 'suspicious') : pill('low', 'info'),
      lines: detailLine(esc(x.detail), esc(x.detail)),
      actions: path ? revealButton(path) : '',
    });
  }).join('');
  wireReveal(body, paths);
}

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

// ---------------------------------------------------------------------------
// App Permissions: what was granted, else what apps declare.

async function fetchPermissions() {
  let granted = [];
  try {
    granted = await invoke('granted_permissions', {});
  } catch {
    granted = [];
  }
  if (records(granted).length) return { granted };
  return { declared: await invoke('app_permissions', {}) };
}

const chip = (text, danger) => `<span class="prot-chip${danger ? ' danger' : ''}">${escapeHtml(text)}</span>`;

function renderPermissions(answer) {
  const body = cardBody('permissions');
  if (answer && 'granted' in answer) {
    const list = records(answer.granted);
    const sensitive = countOf(list, (x) => x.sensitive === true);
    if (sensitive) setProtBadge('permissions', `${sensitive} sensitive`, 'warn');
    else setProtBadge('permissions', `${formatNumber(list.length)} apps`, 'neutral');
    if (!list.length) {
      body.innerHTML = emptyLine('No granted permissions found.');
      return;
    }
    body.innerHTML = muted('Permissions your apps were actually granted (read live from macOS).') +
      list.slice(0, GRANTED_ROWS).map((x) => row({
        titleHtml: esc(x.name),
        lines: `<div class="prot-detail prot-small" title="${esc(x.client)}">${esc(x.client)}</div>` +
          `<div class="prot-chips">${asList(x.services).map((s) => chip(str(s), SENSITIVE_PERMS.has(s))).join('')}</div>`,
      })).join('');
    return;
  }
  const list = records(answer && answer.declared);
  setProtBadge('permissions', `${formatNumber(list.length)} apps`, 'neutral');
  if (!list.length) {
    body.innerHTML = emptyLine('No apps declare sensitive permissions.');
    return;
  }
  body.innerHTML = list.slice(0, DECLARED_ROWS).map((x) => row({
    titleHtml: esc(x.name),
    lines: `<div class="prot-chips">${asList(x.perms).map((p) => chip(str(p), false)).join('')}</div>`,
  })).join('');
}

// ---------------------------------------------------------------------------
// Network.

function renderNetwork(answer) {
  const list = records(answer);
  const exposed = countOf(list, (x) => x.exposed === true);
  if (exposed) setProtBadge('network', `${exposed} exposed`, 'warn');
  else if (list.length) setProtBadge('network', `${list.length} local`, 'neutral');
  else setProtBadge('network', 'None', 'good');
  const body = cardBody('network');
  if (!list.length) {
    body.innerHTML = emptyLine('✓ Nothing is listening for incoming connections.');
    return;
  }
  const notice = exposed
    ? `<div class="prot-notice">⚠️ <b>${exposed}</b> service(s) are reachable from your network — make sure that's intentional.</div>`
    : '';
  body.innerHTML = notice + list.map((x) => row({
    titleHtml: esc(x.name),
    pills: x.exposed === true ? pill(x.risky === true ? 'high' : 'med', 'exposed') : pill('low', 'local only'),
    lines: (str(x.service) ? detailLine(esc(x.service)) : '') + detailLine(`PID ${esc(x.pid)}`),
    sideHtml: `port ${esc(x.port)}`,
  })).join('');
}

// ---------------------------------------------------------------------------
// Browser Extensions.

function renderExtensions(answer) {
  const list = records(answer);
  const high = countOf(list, (x) => x.risk === 'high');
  if (high) setProtBadge('extensions', `${high} high-risk`, 'warn');
  else setProtBadge('extensions', String(list.length), 'neutral');
  const body = cardBody('extensions');
  if (!list.length) {
    body.innerHTML = emptyLine('No browser extensions found.');
    return;
  }
  body.innerHTML = list.map((x) => {
    const reasons = asList(x.reasons).map(str).filter((r) => r !== '');
    return row({
      titleHtml: esc(x.name),
      pills: pill(RISK_KINDS.includes(x.risk) ? x.risk : 'low', x.flagged === true ? 'malicious' : `${str(x.risk)} risk`),
      lines: detailLine(esc(x.browser)) +
        detailLine(reasons.length ? escapeHtml(reasons.join(' · ')) : 'No sensitive permissions requested.'),
      actions: removeButton,
    });
  }).join('') + `<div class="prot-why">${whyHtml(WHY.extensions)}</div>`;
  wireWhyToggles(body);
  wireRemove(body, list, (b, x) => removeToTrash(b, str(x.path),
    `Remove the extension “${str(x.name)}”?\nIts files move to the Trash. Quit the browser first so it doesn't restore them.`,
    'Extension moved to Trash (reversible).', 'Couldn\'t remove — the browser may have it locked.'));
}

// ---------------------------------------------------------------------------
// Recent Downloads.

/** The host of a web address: without its scheme, cut before the first "/". */
function originHost(origin) {
  return origin.replace(/^https?:\/\//, '').split('/')[0];
}

function downloadWhen(days) {
  const d = Number(days) || 0;
  if (d <= 0) return 'today';
  if (d === 1) return 'yesterday';
  return `${d}d ago`;
}

function renderDownloads(answer) {
  const list = records(answer);
  const risky = countOf(list, (x) => x.risky === true);
  if (!list.length) setProtBadge('downloads', 'None', 'neutral');
  else if (risky) setProtBadge('downloads', `${risky} installer(s)`, 'warn');
  else setProtBadge('downloads', String(list.length), 'neutral');
  const body = cardBody('downloads');
  if (!list.length) {
    body.innerHTML = emptyLine('✓ No recently downloaded files need review.');
    return;
  }
  body.innerHTML = list.map((x) => {
    const origin = str(x.origin);
    const source = str(x.source);
    let from = '';
    if (origin) {
      from = detailLine(`from ${escapeHtml(originHost(origin))}${source ? ` · via ${escapeHtml(source)}` : ''}`, escapeHtml(origin));
    } else if (source) {
      from = detailLine(`downloaded via ${escapeHtml(source)}`);
    }
    return row({
      titleHtml: esc(x.name),
      pills: x.risky === true ? pill('med', 'installer') : '',
      lines: from + detailLine(`${downloadWhen(x.days)} · ${esc(x.kind)}`),
      sideHtml: formatBytes(x.size),
      actions: revealButton(x.path),
    });
  }).join('');
  wireReveal(body, list.map((x) => str(x.path)));
}

// ---------------------------------------------------------------------------
// The ad and tracker blocker.

function applyAdblockStatus(status) {
  const toggle = $('adblock-toggle');
  const sub = $('adblock-sub');
  if (!toggle || !sub || !status || typeof status !== 'object') return;
  const on = status.enabled === true;
  const count = formatNumber(status.count);
  toggle.checked = on;
  sub.textContent = on
    ? `Blocking ${count} ad/tracker domains system-wide.`
    : `Block ${count} ad, tracker & telemetry domains across every browser and app — no extension needed.`;
}

async function onAdblockChange(e) {
  const toggle = e.currentTarget;
  const on = toggle.checked;
  toggle.disabled = true;
  try {
    toast(await invoke('adblock_set', { enable: on }), 'success');
    try { applyAdblockStatus(await invoke('adblock_status', {})); } catch { /* the switch shows the request */ }
  } catch (err) {
    const text = messageOf(err);
    toast(text, text.includes('Cancelled') ? 'info' : 'error');
    // The copy may have gone through before a later step failed: the hosts
    // file says where the switch stands; only without an answer it goes back.
    try {
      applyAdblockStatus(await invoke('adblock_status', {}));
    } catch {
      toggle.checked = !on;
    }
  } finally {
    toggle.disabled = false;
  }
}

async function initAdblock() {
  $('adblock-toggle')?.addEventListener('change', onAdblockChange);
  try {
    applyAdblockStatus(await invoke('adblock_status', {}));
  } catch { /* the card stays as it is */ }
}

// ---------------------------------------------------------------------------
// The malware scanner.

const INSTALL_LABEL = 'Install engine (ClamAV)';

async function initMalware() {
  let status;
  try {
    status = await invoke('malware_status', {});
  } catch {
    return;
  }
  if (!status || typeof status !== 'object') return;
  const available = status.available === true;
  $('malware-note').textContent = str(status.note);
  const badge = $('malware-badge');
  badge.textContent = str(status.engine) + (status.realtime === true ? ' · real-time' : '');
  badge.classList.remove('good', 'warn');
  badge.classList.add(available ? 'good' : 'warn');

  const actions = $('malware-actions');
  if (available) {
    actions.innerHTML = '<button type="button" class="btn primary" id="malware-scan-downloads">Scan Downloads</button>' +
      '<button type="button" class="btn" id="malware-scan-folder">Scan a folder…</button>';
    const downloads = $('malware-scan-downloads');
    const folder = $('malware-scan-folder');
    downloads.addEventListener('click', () => once(downloads, () => runMalwareScan('', 'your Downloads')));
    folder.addEventListener('click', () => once(folder, async () => {
      const picked = await pickFolder('Choose a folder to scan for malware');
      if (picked) await runMalwareScan(picked, picked);
    }));
  } else if (isMac) {
    actions.innerHTML = `<button type="button" class="btn primary" id="malware-install">${INSTALL_LABEL}</button>`;
    const install = $('malware-install');
    install.addEventListener('click', () => once(install, () => installEngine(install)));
  } else {
    actions.innerHTML = '<button type="button" class="btn" id="malware-winsec">Open Windows Security</button>';
    $('malware-winsec').addEventListener('click', () => fireAndForget('open_security_settings', { pane: 'firewall' }));
  }
}

async function installEngine(button) {
  button.disabled = true;
  button.textContent = 'Installing… (downloads signatures, ~1 min)';
  try {
    toast(await invoke('install_clamav', {}), 'success');
  } catch (e) {
    toast(messageOf(e), 'error');
    button.disabled = false;
    button.textContent = INSTALL_LABEL;
    return;
  }
  await initMalware();
}

async function runMalwareScan(path, where) {
  const results = $('malware-results');
  results.innerHTML = muted(`Scanning ${where} against the signature database… this can take a while.`);
  let hits;
  try {
    hits = records(await invoke('malware_scan', { path }));
  } catch (e) {
    results.innerHTML = muted(messageOf(e));
    return;
  }
  if (!hits.length) {
    results.innerHTML = emptyLine(`✓ No malware found in ${where}.`);
    return;
  }
  results.innerHTML = `<div class="prot-hits-head"><b>${hits.length} threat(s) found</b></div>` +
    hits.map((h) => '<div class="prot-row">' +
      '<span class="prot-mark bad">!</span>' +
      `<div class="prot-main"><b>${esc(h.threat)}</b><div class="prot-detail prot-small">${esc(h.file)}</div></div>` +
      '</div>').join('');
}
