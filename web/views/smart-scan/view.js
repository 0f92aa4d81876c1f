// The Smart Scan: the full-window check-up started from the dashboard's dock.
// It runs six existing scans one after the other, shows each as a card with a
// live count and a one-line summary, ends with a plan, and then offers Run,
// which does every safe recommendation in one call (run_smart_care): caches
// and logs are freed for good, duplicate copies go to the Trash. Nothing is
// removed during the scan itself. Every finished scan is remembered in the
// page's history (web storage "keelbrix.history").
//
// What it shows comes from the other views, reached through their api when
// they are there: the dashboard's cards, status bar and disk figures, the
// Cleanup, Protection, Performance, Applications and Duplicates views for the
// Review buttons. This view offers others:
//   viewApi('smart-scan').handleSmartDockAction()      the dock button
//   viewApi('smart-scan').closeSmartScanExperience(toDashboard)
//   viewApi('smart-scan').openHistory() / closeHistory()
//
// A run has a number: closing the experience or starting again gives a new
// one, and every await checks it, so the late answer of a superseded run (or
// of a stage that timed out) never touches the display.

const {
  $, setText, invoke, messageOf, toast, confirmAction, formatBytes, formatNumber, escapeHtml,
  wait, withTimeout, DEVICE_NAME, beginScan, cancelScan, startProgress, stopProgress,
  hasFullDisk, openFdaGuide, recordFreed, WHY, storageGet, storageSet, storageRemove,
  registerView, viewApi, activateView, onBoot, onBeforeSwitch,
} = window.keelbrix;

const HISTORY_KEY = 'keelbrix.history';
const HISTORY_MAX = 20;
const STAGE_TIMEOUT_MS = 180000;
const STAGE_MIN_MS = 720;
const NO_METRIC = '—';
const RUN_BUSY = 'Smart Care is still moving reviewed items safely. Please wait.';
const RUN_QUESTION = 'Run all safe Smart Care recommendations now?\n\n' +
  'Regenerable caches & logs are freed for good (your apps rebuild them automatically). ' +
  'Any duplicate copies go to the Trash, so they stay recoverable.';

const sumOf = (list, key) => (Array.isArray(list) ? list : [])
  .reduce((n, x) => n + (Number(x && x[key]) || 0), 0);
const plural = (n, one, many) => (n === 1 ? one : many);

/** The answer itself, when it is a record; anything else fails the check. */
function record(result) {
  if (!result || typeof result !== 'object' || Array.isArray(result)) throw new Error('The check answered something unreadable.');
  return result;
}

/** The bytes a ScanResult's categories hold. */
const categoriesSize = (result) => sumOf(result && result.categories, 'size');
/** The groups of a personal duplicate or look-alike answer. */
const groupsOf = (result) => (Array.isArray(result && result.groups) ? result.groups : []);

function summarizeCleanup(result) {
  record(result);
  const size = categoriesSize(result);
  return {
    metric: formatBytes(size),
    detail: size > 0 ? `${formatNumber(result.file_count)} files ready to review` : 'Your caches are already tidy',
  };
}

function summarizeProtection(result) {
  record(result);
  const size = categoriesSize(result);
  return size > 0
    ? { metric: formatBytes(size), detail: `${formatNumber(result.file_count)} browser traces to review` }
    : { metric: 'Protected', detail: 'No browser traces need attention' };
}

function summarizePerformance(list) {
  if (!Array.isArray(list)) throw new Error('The startup list could not be read.');
  return list.length > 0
    ? { metric: `${formatNumber(list.length)} items`, detail: 'Startup items available to review' }
    : { metric: 'Optimized', detail: 'Nothing extra launches at login' };
}

function summarizeApps(list) {
  if (!Array.isArray(list)) throw new Error('The application list could not be read.');
  return { metric: `${formatNumber(list.length)} apps`, detail: `${formatBytes(sumOf(list, 'size'))} measured on this Mac` };
}

/** A duplicate or look-alike answer: the bytes its groups waste, and how many groups. */
function wastedSummary(result, texts) {
  const groups = groupsOf(record(result));
  const wasted = sumOf(groups, 'wasted');
  if (wasted <= 0) return { metric: texts.none, detail: texts.noneDetail };
  const n = groups.length;
  return { metric: formatBytes(wasted), detail: `${formatNumber(n)} ${plural(n, texts.one, texts.many)} ${texts.where}` };
}

const summarizeClutter = (result) => wastedSummary(result, {
  none: 'No copies', noneDetail: 'No identical personal files found',
  one: 'duplicate group', many: 'duplicate groups', where: 'across your files',
});

const summarizeLookalikes = (result) => wastedSummary(result, {
  none: 'No look-alikes', noneDetail: 'No look-alike photos found',
  one: 'look-alike set', many: 'look-alike sets', where: 'in your photos',
});

/** The six checks, in the order they run. */
const SMART_SCAN_STAGES = Object.freeze([
  {
    id: 'cleanup', title: 'Cleanup', active: `Finding what your ${DEVICE_NAME} no longer needs…`,
    subtitle: 'Reviewing application caches and diagnostic logs.',
    command: 'scan_system_junk', needsFda: false, accent: '#37e6be', summarize: summarizeCleanup,
  },
  {
    id: 'protection', title: 'Protection', active: 'Checking browser traces…',
    subtitle: 'Looking locally for rebuildable browser cache data.',
    command: 'scan_privacy', needsFda: false, accent: '#fb69c7', summarize: summarizeProtection,
  },
  {
    id: 'performance', title: 'Performance', active: 'Reading startup activity…',
    subtitle: 'Checking what launches automatically when you sign in.',
    command: 'list_startup_items', needsFda: false, accent: '#ff9e5d', summarize: summarizePerformance,
  },
  {
    id: 'applications', title: 'Applications', active: 'Building your app inventory…',
    subtitle: 'Measuring installed apps and their local footprint.',
    command: 'list_apps', needsFda: false, accent: '#718cff', summarize: summarizeApps,
  },
  {
    id: 'clutter', title: 'My Clutter', active: 'Comparing your personal files…',
    subtitle: 'Checking Desktop, Documents, Downloads, Movies, Music and Pictures by content.',
    command: 'scan_personal_duplicates', needsFda: true, accent: '#4dd9ff', summarize: summarizeClutter,
  },
  {
    id: 'lookalikes', title: 'Look-alike photos', active: 'Comparing your photos visually…',
    subtitle: 'Finding resized, re-saved and burst-shot photos in Pictures, Desktop and Downloads.',
    command: 'scan_personal_similar', needsFda: true, accent: '#a877ff', summarize: summarizeLookalikes,
  },
].map((s) => Object.freeze(s)));

const STAGE_COUNT = SMART_SCAN_STAGES.length;
// The stages Run changes; the others stay review-only.
const RUN_STAGES = new Set(['cleanup', 'protection', 'clutter']);

const NEEDS_ACCESS = Object.freeze({ metric: 'Needs access', detail: 'Grant Full Disk Access to scan your personal folders' });
const SKIPPED = Object.freeze({ metric: 'Skipped', detail: 'This check could not finish safely.' });

const FOOT_SCANNING = `Processing locally on this ${DEVICE_NAME}. No data leaves your device.`;
const FOOT_CLUTTER = 'Duplicate contents are read only to calculate a private BLAKE3 fingerprint.';

// Page state of the experience.
let runSeq = 0;          // the number of the newest run; an older number is superseded
let scanning = false;    // a scan is running
let stopRequested = false;
let carePending = false; // Run: the question is open or run_smart_care is out
let careRunning = false; // Run: run_smart_care is out (closing is refused)
let entries = {};        // stage id → {result, summary} | {noAccess, summary} | {error, summary}
let finishTexts = null;  // the kicker, title, subtitle and footnote of the finished scan
let activeStage = null;  // the id of the card that is scanning now
let dockMode = 'scan';

// ---------------------------------------------------------------------------
// The dock button: six modes.

// The icon's strokes inside the dock's svg: a magnifier while scanning, a bolt for Run.
const SCAN_ICON = '<circle cx="11" cy="11" r="6.5"/><path d="m16 16 4.5 4.5"/>';
const BOLT_ICON = '<path d="M13 2.5 4.5 13.5H11l-1 8 8.5-11H12z"/>';

const DOCK_MODES = Object.freeze({
  scan: { label: 'Scan', sign: '→', tip: 'Start Smart Scan', icon: SCAN_ICON, disabled: false },
  scanning: { label: 'Scanning', sign: '{p}%', tip: 'Stop after the current check', icon: SCAN_ICON, disabled: false },
  stopping: { label: 'Stopping', sign: '…', tip: 'Finishing the current check', icon: SCAN_ICON, disabled: true },
  run: { label: 'Run', sign: '→', tip: 'Run all recommended care tasks', icon: BOLT_ICON, disabled: false },
  running: { label: 'Running', sign: '…', tip: 'Moving reviewed items to the Trash', icon: BOLT_ICON, disabled: true },
  done: { label: 'Done', sign: '✓', tip: 'Return to Smart Care', icon: BOLT_ICON, disabled: false },
});

const DOCK_INNER = '<svg class="dock-icon" viewBox="0 0 24 24" aria-hidden="true"></svg>' +
  '<span class="dock-label"></span><span class="dock-sign"></span>';

/** Puts the dock button in a mode; p is the percentage shown while scanning. */
function setDockMode(mode, p = 0) {
  dockMode = mode;
  const button = $('smart-scan');
  if (!button) return;
  const m = DOCK_MODES[mode];
  const sign = m.sign.replace('{p}', String(p));
  if (!button.querySelector('.dock-icon') || !button.querySelector('.dock-label') || !button.querySelector('.dock-sign')) {
    button.innerHTML = DOCK_INNER;
  }
  button.dataset.mode = mode;
  button.title = m.tip;
  button.disabled = m.disabled;
  const icon = button.querySelector('.dock-icon');
  const glyph = m.icon === BOLT_ICON ? 'bolt' : 'scan';
  if (icon.dataset.glyph !== glyph) {
    icon.innerHTML = m.icon;
    icon.dataset.glyph = glyph;
  }
  button.querySelector('.dock-label').textContent = m.label;
  button.querySelector('.dock-sign').textContent = sign;
}

/** The dock button's press, by mode. */
function handleSmartDockAction() {
  switch (dockMode) {
    case 'scan': startSmartScan(); break;
    case 'scanning':
      if (scanning) stopSmartScan();
      else closeSmartScanExperience(true);
      break;
    case 'run': runSmartCare(); break;
    case 'done': closeSmartScanExperience(true); break;
    default: break; // stopping, running: the button does nothing
  }
}

// ---------------------------------------------------------------------------
// The experience: header, intro, cards, dots, footnote.

const isOpen = () => { const el = $('smart-scan-experience'); return !!el && !el.hidden; };

function setIntro({ kicker, title, subtitle, footnote }) {
  if (kicker !== undefined) setText('ss-kicker', kicker);
  if (title !== undefined) setText('ss-title', title);
  if (subtitle !== undefined) setText('ss-subtitle', subtitle);
  if (footnote !== undefined) setText('ss-footnote', footnote);
}

function setProgress(percent) {
  const bar = $('ss-progress');
  if (!bar) return;
  const p = Math.max(0, Math.min(100, Math.round(percent)));
  bar.setAttribute('aria-valuenow', String(p));
  const fill = bar.querySelector('.ss-progress-fill');
  if (fill) fill.style.width = `${p}%`;
}

const card = (id) => $(`ss-card-${id}`);

function setCard(id, { state, metric, detail, kind }) {
  const c = card(id);
  if (!c) return;
  if (state !== undefined) c.querySelector('.ss-state').textContent = state;
  if (metric !== undefined) c.querySelector('.ss-metric').textContent = metric;
  if (detail !== undefined) c.querySelector('.ss-detail').textContent = detail;
  if (kind !== undefined) c.dataset.state = kind;
}

function setReview(id, shown, enabled = true) {
  const b = card(id)?.querySelector('.ss-review');
  if (!b) return;
  b.hidden = !shown;
  b.disabled = !enabled;
}

function cardHtml(stage, i) {
  return `<article class="ss-card" id="ss-card-${stage.id}" data-stage="${stage.id}" data-state="waiting" style="--ss-accent: ${stage.accent}">` +
    '<div class="ss-card-top">' +
    `<span class="ss-num">${String(i + 1).padStart(2, '0')}</span>` +
    `<span class="ss-state">Waiting</span>` +
    '</div>' +
    `<h3 class="ss-name">${escapeHtml(stage.title)}</h3>` +
    '<div class="ss-metric">Ready</div>' +
    `<p class="ss-detail">${escapeHtml(stage.subtitle)}</p>` +
    `<button type="button" class="btn ss-review" data-stage="${stage.id}" hidden>Review <span aria-hidden="true">→</span></button>` +
    '</article>';
}

/** Six waiting cards in stage order, the dots, and the opening texts. */
function resetExperience() {
  const cards = $('ss-cards');
  if (cards) {
    cards.innerHTML = SMART_SCAN_STAGES.map(cardHtml).join('');
    for (const b of cards.querySelectorAll('.ss-review')) {
      b.addEventListener('click', () => reviewStage(b.dataset.stage));
    }
  }
  const dots = $('ss-dots');
  if (dots) {
    dots.innerHTML = SMART_SCAN_STAGES.map((s) => `<i class="ss-dot" data-stage="${s.id}" style="--ss-accent: ${s.accent}"></i>`).join('');
  }
  setIntro({
    kicker: `SYSTEM CARE · 1 OF ${STAGE_COUNT}`,
    title: `Preparing your ${DEVICE_NAME}…`,
    subtitle: `${STAGE_COUNT} real checks. One clear plan.`,
    footnote: 'Nothing is removed during this scan.',
  });
  setProgress(0);
}

function setDot(id, cls) {
  const dot = document.querySelector(`#ss-dots .ss-dot[data-stage="${id}"]`);
  if (dot) dot.classList.add(cls);
}

/** Cards back in stage order. */
function orderCards() {
  const cards = $('ss-cards');
  if (!cards) return;
  for (const s of SMART_SCAN_STAGES) {
    const c = card(s.id);
    if (c) cards.append(c);
  }
}

function openExperience() {
  const el = $('smart-scan-experience');
  if (!el) return;
  el.hidden = false;
  $('main')?.classList.add('ss-open');
  $('main')?.scrollTo?.(0, 0);
}

function hideExperience() {
  const el = $('smart-scan-experience');
  if (el) el.hidden = true;
  $('main')?.classList.remove('ss-open');
}

// ---------------------------------------------------------------------------
// The dashboard, when it is there.

function careApi() {
  return viewApi('care');
}

function setCareCard(key, value, sub) {
  careApi()?.setCareCard?.(key, value, sub);
}

function setCareStatus(icon, title, line) {
  careApi()?.setCareStatus?.(icon, title, line);
}

/** After the first three stages the dashboard's cards show what they found. */
function copyToDashboard(id, summary) {
  if (id === 'cleanup') setCareCard('junk', summary.metric, summary.detail);
  else if (id === 'protection') setCareCard('protection', summary.metric, summary.detail);
  else if (id === 'performance') setCareCard('perf', summary.metric);
}

// ---------------------------------------------------------------------------
// The scan.

function activateStage(stage, i) {
  activeStage = stage.id;
  const cards = $('ss-cards');
  const c = card(stage.id);
  if (cards && c) cards.prepend(c);
  setCard(stage.id, { state: 'Scanning', metric: 'Analyzing', kind: 'scanning' });
  setDot(stage.id, 'lit');
  setIntro({
    kicker: `SYSTEM CARE · ${i + 1} OF ${STAGE_COUNT}`,
    title: stage.active,
    subtitle: stage.subtitle,
    footnote: stage.id === 'clutter' ? FOOT_CLUTTER : FOOT_SCANNING,
  });
}

function completeStage(stage, i, entry) {
  if (activeStage === stage.id) activeStage = null;
  entries[stage.id] = entry;
  const failed = !!entry.error;
  setCard(stage.id, {
    state: failed ? 'Skipped' : 'Complete',
    metric: entry.summary.metric,
    detail: entry.summary.detail,
    kind: failed ? 'failed' : 'complete',
  });
  setDot(stage.id, 'done');
  const p = Math.round(((i + 1) / STAGE_COUNT) * 100);
  setProgress(p);
  if (scanning && !stopRequested) setDockMode('scanning', p);
}

/** Runs one stage; answers false when the run was superseded meanwhile. */
async function runStage(run, stage, i, access) {
  activateStage(stage, i);
  if (stage.needsFda && !access) {
    completeStage(stage, i, { noAccess: true, summary: NEEDS_ACCESS });
    return true;
  }
  const began = Date.now();
  let result;
  try {
    result = await withTimeout(invoke(stage.command, {}), STAGE_TIMEOUT_MS, stage.title);
  } catch (e) {
    if (run !== runSeq) return false;
    completeStage(stage, i, { error: messageOf(e), summary: SKIPPED });
    return true;
  }
  if (run !== runSeq) return false;
  const left = STAGE_MIN_MS - (Date.now() - began);
  if (left > 0) await wait(left);
  if (run !== runSeq) return false;
  let summary;
  try {
    summary = stage.summarize(result);
  } catch (e) {
    // An answer of the wrong shape is as good as a failed check.
    completeStage(stage, i, { error: messageOf(e), summary: SKIPPED });
    return true;
  }
  completeStage(stage, i, { result, summary });
  copyToDashboard(stage.id, summary);
  return true;
}

async function startSmartScan() {
  if (scanning || carePending) return;
  scanning = true;
  stopRequested = false;
  entries = {};
  finishTexts = null;
  activeStage = null;
  const run = ++runSeq;
  resetExperience();
  openExperience();
  setDockMode('scanning', 0);

  await beginScan();
  if (run !== runSeq) return;
  startProgress((sample) => {
    if (run !== runSeq || !activeStage) return;
    setCard(activeStage, { metric: `${formatNumber(sample && sample.done)} scanned` });
  });
  const access = await hasFullDisk();
  if (run !== runSeq) return;

  for (let i = 0; i < STAGE_COUNT; i++) {
    if (run !== runSeq || stopRequested) break;
    if (!await runStage(run, SMART_SCAN_STAGES[i], i, access)) return;
  }
  if (run !== runSeq) return;
  finishSmartScan(stopRequested);
}

function stopSmartScan() {
  if (!scanning || stopRequested) return;
  stopRequested = true;
  cancelScan();
  setDockMode('stopping');
  setText('ss-footnote', 'Finishing the current local check, then the scan will stop safely.');
}

/** What the finished scan found that can be reviewed: caches, traces and duplicate copies. */
function opportunityOf() {
  const size = (id) => (entries[id] && entries[id].result ? categoriesSize(entries[id].result) : 0);
  const reclaimable = size('cleanup') + size('protection');
  const dupes = entries.clutter && entries.clutter.result ? sumOf(groupsOf(entries.clutter.result), 'wasted') : 0;
  return reclaimable + dupes;
}

function finishSmartScan(stopped) {
  stopProgress();
  scanning = false;
  activeStage = null;
  const list = Object.values(entries);
  const errors = list.filter((e) => e.error).length;
  const completed = list.length - errors;
  const opportunity = opportunityOf();
  addHistory(stopped, opportunity);

  const size = formatBytes(opportunity);
  let subtitle;
  if (opportunity > 0) subtitle = `${size} can be reviewed — nothing has been removed.`;
  else if (errors > 0) subtitle = `${completed} checks completed. ${errors} could not finish.`;
  else subtitle = 'Everything we checked looks beautifully tidy.';
  finishTexts = {
    kicker: stopped ? `SCAN PAUSED · ${completed} ${plural(completed, 'CHECK', 'CHECKS')} READY` : 'SMART SCAN COMPLETE',
    title: stopped ? 'Here’s what we found before stopping.' : `Your ${DEVICE_NAME} has a clear plan.`,
    subtitle,
    footnote: stopped
      ? 'Use Scan to start again, or review any completed card.'
      : 'Run cleans every safe recommendation at once. Performance and apps remain review-only.',
  };
  setIntro(finishTexts);

  orderCards();
  for (const s of SMART_SCAN_STAGES) setReview(s.id, !!entries[s.id] && !entries[s.id].error);

  setCareStatus('✨', stopped ? 'Smart Scan paused' : 'Smart Scan complete',
    opportunity > 0 ? `Found ${size} to review across your Mac.` : `${completed} care checks completed.`);
  if (!stopped && errors === 0) setProgress(100);
  setDockMode(stopped ? 'scan' : 'run');
}

// ---------------------------------------------------------------------------
// Closing and reviewing.

/**
 * Closes the experience; with toDashboard the dashboard is shown. Refused
 * (false) while Run is moving items. A running scan is abandoned: its run is
 * superseded and it writes no history.
 */
function closeSmartScanExperience(toDashboard = true) {
  if (careRunning) {
    toast(RUN_BUSY, 'error');
    return false;
  }
  if (scanning) {
    runSeq++;
    scanning = false;
    stopRequested = false;
    activeStage = null;
    stopProgress();
  }
  hideExperience();
  setDockMode('scan');
  // The experience opens over the dashboard: when that is still the view
  // below, hiding the experience is the way back, and the summary the scan
  // left in the status bar stays (entering the view again would redraw it).
  if (toDashboard && !$('view-care')?.classList.contains('active')) activateView('care');
  return true;
}

/** A card's Review button: the stage's own view with what the scan found. */
function reviewStage(id) {
  const entry = entries[id];
  if (!entry || entry.error) return;
  if (entry.noAccess) {
    if (closeSmartScanExperience(false)) openFdaGuide();
    return;
  }
  if (!closeSmartScanExperience(false)) return;
  const result = entry.result;
  switch (id) {
    case 'cleanup':
      activateView('cleanup');
      viewApi('cleanup')?.loadCleanup?.();
      break;
    case 'protection': {
      activateView('protection');
      const prot = viewApi('protection');
      prot?.renderProtectionShell?.();
      prot?.renderProtPrivacy?.(result);
      break;
    }
    case 'performance':
      activateView('performance');
      careApi()?.runPerformance?.();
      break;
    case 'applications':
      activateView('apps');
      viewApi('apps')?.renderApps?.(result);
      break;
    case 'clutter':
      activateView('dupes');
      viewApi('dupes')?.renderDupes?.(groupsOf(result), String(result && result.root != null ? result.root : ''), {});
      break;
    case 'lookalikes': {
      const root = String(result && result.root != null ? result.root : '');
      activateView('dupes');
      viewApi('dupes')?.renderDupes?.(groupsOf(result), `Look-alike photos in ${root}`, {
        title: 'Similar images found', why: WHY.similar, emptyMsg: 'No look-alike photos found. 🎉', similar: true, thumbs: true,
      });
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Run: every safe recommendation at once.

/** Every file of every clutter group but the first of each; empty paths left out. */
function duplicateCopies() {
  const result = entries.clutter && entries.clutter.result;
  const paths = [];
  for (const g of groupsOf(result)) {
    const files = Array.isArray(g && g.files) ? g.files : [];
    for (const f of files.slice(1)) {
      const p = f && f.path;
      if (typeof p === 'string' && p !== '') paths.push(p);
    }
  }
  return paths;
}

function runSubtitle(r) {
  const parts = [];
  if (r.deleted > 0) parts.push(`${formatNumber(r.deleted)} cache/log item(s) cleared`);
  if (r.moved > 0) parts.push(`${formatNumber(r.moved)} duplicate(s) moved to Trash`);
  if (r.failed > 0) parts.push(`${formatNumber(r.failed)} skipped`);
  return parts.length ? `${parts.join(' · ')}.` : `Your ${DEVICE_NAME} was already tidy.`;
}

/** The cards as the finished scan left them: Complete (or Skipped) with their Review buttons. */
function restoreFinishedCards() {
  for (const s of SMART_SCAN_STAGES) {
    const e = entries[s.id];
    if (!e) {
      setCard(s.id, { state: 'Waiting', kind: 'waiting' });
      setReview(s.id, false);
      continue;
    }
    setCard(s.id, {
      state: e.error ? 'Skipped' : 'Complete', metric: e.summary.metric, detail: e.summary.detail,
      kind: e.error ? 'failed' : 'complete',
    });
    setReview(s.id, !e.error);
  }
}

async function runSmartCare() {
  if (carePending || scanning || dockMode !== 'run') return;
  carePending = true;
  try {
    if (!await confirmAction(RUN_QUESTION)) return;
    if (scanning || dockMode !== 'run' || !isOpen()) return;
    careRunning = true;
    setDockMode('running');
    setIntro({
      kicker: 'RUNNING SMART CARE',
      title: 'Taking care of everything safe…',
      subtitle: 'Freeing caches & logs and tidying extra duplicate copies.',
      footnote: 'Caches are freed for good; duplicates go to the Trash. Performance and applications are never changed automatically.',
    });
    for (const s of SMART_SCAN_STAGES) {
      if (RUN_STAGES.has(s.id)) {
        setCard(s.id, { state: 'Running', kind: 'running' });
        setReview(s.id, !card(s.id)?.querySelector('.ss-review')?.hidden, false);
      } else {
        setCard(s.id, { state: 'Review only' });
      }
    }

    await beginScan();
    let r;
    try {
      r = await invoke('run_smart_care', { duplicatePaths: duplicateCopies() });
    } catch (e) {
      const message = messageOf(e);
      careRunning = false;
      setIntro({
        ...(finishTexts || {}),
        title: 'Smart Care needs another try.',
        subtitle: 'No permanent deletion occurred. Review the message and try Run again.',
        footnote: message,
      });
      restoreFinishedCards();
      setDockMode('run');
      toast(message, 'error');
      return;
    }
    careRunning = false;
    const count = (k) => Math.max(0, Number(r && r[k]) || 0);
    const result = { deleted: count('deleted'), moved: count('moved'), failed: count('failed'), freed: count('freed') };
    const freed = formatBytes(result.freed);
    setIntro({
      kicker: 'SMART CARE COMPLETE',
      title: `${freed} freed.`,
      subtitle: runSubtitle(result),
      footnote: result.moved > 0
        ? 'Caches were freed for good. Duplicate copies are in the Trash — restore any anytime.'
        : 'Regenerable caches were freed — your apps rebuild them automatically.',
    });
    if (result.freed > 0) recordFreed(result.freed);
    for (const s of SMART_SCAN_STAGES) {
      if (RUN_STAGES.has(s.id)) {
        setCard(s.id, {
          state: 'Cleaned', metric: '0 B', kind: 'cleaned',
          detail: s.id === 'clutter' ? 'Copies moved to the Trash' : 'Cleaned — space freed',
        });
        setReview(s.id, false);
      } else {
        setCard(s.id, { state: 'Review' });
      }
    }
    setDockMode('done');
    setCareCard('junk', 'Clean', 'Recommended cleanup completed');
    setCareCard('protection', 'Protected', 'Browser traces cleaned');
    const status = () => setCareStatus('✨', 'Smart Care complete', `${freed} freed.`);
    status();
    // The disk loader redraws the status bar when its figures come: the
    // Run's line goes back on top of them.
    const run = runSeq;
    Promise.resolve(careApi()?.loadDisk?.()).catch(() => {}).then(() => { if (run === runSeq && !scanning) status(); });
    toast(`Smart Care complete — ${freed} freed.`, 'success');
  } finally {
    carePending = false;
    careRunning = false;
  }
}

// ---------------------------------------------------------------------------
// History: the finished scans, newest first, at most 20.

/** The stored history; anything unreadable is an empty list. */
function readHistory() {
  let list;
  try {
    list = JSON.parse(storageGet(HISTORY_KEY));
  } catch {
    return [];
  }
  return Array.isArray(list) ? list.filter((e) => e && typeof e === 'object' && !Array.isArray(e)) : [];
}

function addHistory(stopped, opportunity) {
  const metric = (id) => (entries[id] ? entries[id].summary.metric : NO_METRIC);
  const entry = {
    at: new Date().toISOString(),
    stopped: !!stopped,
    opportunity,
    cleanup: metric('cleanup'),
    protection: metric('protection'),
    performance: metric('performance'),
    applications: metric('applications'),
    clutter: metric('clutter'),
  };
  try {
    storageSet(HISTORY_KEY, JSON.stringify([entry, ...readHistory()].slice(0, HISTORY_MAX)));
  } catch { /* storage unavailable: the scan's result still shows */ }
}

function historyWhen(at) {
  const d = new Date(at);
  if (typeof at !== 'string' || Number.isNaN(d.getTime())) return String(at ?? '');
  return d.toLocaleString('en-US', { dateStyle: 'medium', timeStyle: 'short' });
}

function historyRow(e) {
  const text = (v) => escapeHtml(v === undefined || v === null ? NO_METRIC : String(v));
  const opportunity = Number(e.opportunity) || 0;
  return '<div class="history-row">' +
    '<div class="history-when">' +
    `<b>${escapeHtml(historyWhen(e.at))}</b>` +
    (e.stopped === true ? '<span class="history-tag">paused</span>' : '') +
    `<span class="history-opp">${opportunity > 0 ? `${escapeHtml(formatBytes(opportunity))} reviewable` : 'All tidy'}</span>` +
    '</div>' +
    `<div class="history-line">🧽 ${text(e.cleanup)} · 🛡️ ${text(e.protection)} · 🚀 ${text(e.performance)} · ` +
    `📦 ${text(e.applications)} · 🧩 ${text(e.clutter)}</div>` +
    '</div>';
}

function openHistory() {
  const list = $('history-list');
  if (list) {
    const entriesShown = readHistory();
    list.innerHTML = entriesShown.length
      ? entriesShown.map(historyRow).join('')
      : '<p class="history-empty">No scans yet. Run a Smart Scan to build your history.</p>';
  }
  const overlay = $('history-overlay');
  if (overlay) overlay.hidden = false;
}

function closeHistory() {
  const overlay = $('history-overlay');
  if (overlay) overlay.hidden = true;
}

function clearHistory() {
  storageRemove(HISTORY_KEY);
  openHistory();
}

// ---------------------------------------------------------------------------

function wireSmartScan() {
  $('smart-scan')?.addEventListener('click', handleSmartDockAction);
  $('smart-scan-back')?.addEventListener('click', () => closeSmartScanExperience(true));
  $('history-btn')?.addEventListener('click', openHistory);
  $('history-close')?.addEventListener('click', closeHistory);
  $('history-clear')?.addEventListener('click', clearHistory);
  setDockMode(dockMode);
}

// A view switch while the experience is open closes it first, unless Run is busy.
onBeforeSwitch(() => (isOpen() ? closeSmartScanExperience(false) : true));
onBoot('wire', wireSmartScan);

registerView('smart-scan', {
  api: { handleSmartDockAction, closeSmartScanExperience, openHistory, closeHistory, isOpen },
});
