// The Smart Scan's dashboard scan dock and the in-place experience: its
// cards, kicker, progress and dots, closing it and the cards' Review buttons.
//
// Takes from 10-stages.js: groupsOf, SMART_SCAN_STAGES, STAGE_COUNT,
//   state (activeStage, careRunning, dockMode, entries, runSeq, scanning, stopRequested);
// from 30-scan.js: startSmartScan, stopSmartScan;
// from 40-care-run.js: RUN_BUSY, runSmartCare.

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
  state.dockMode = mode;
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
  switch (state.dockMode) {
    case 'scan': startSmartScan(); break;
    case 'scanning':
      if (state.scanning) stopSmartScan();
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
  // The footnote may carry a back-end message, the details a back-end text.
  if (footnote !== undefined) setCodeText($('ss-footnote'), footnote);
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

function setCard(id, { state: status, metric, detail, kind }) {
  const c = card(id);
  if (!c) return;
  if (status !== undefined) c.querySelector('.ss-state').textContent = status;
  if (metric !== undefined) c.querySelector('.ss-metric').textContent = metric;
  if (detail !== undefined) setCodeText(c.querySelector('.ss-detail'), detail);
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

function setCareCard(key, value, sub, tone) {
  careApi()?.setCareCard?.(key, value, sub, tone);
}

function setCareStatus(icon, title, line) {
  careApi()?.setCareStatus?.(icon, title, line);
}

/** After the first three stages the dashboard's cards show what they found. */
function copyToDashboard(id, summary) {
  if (id === 'cleanup') setCareCard('junk', summary.metric, summary.detail);
  else if (id === 'protection') setCareCard('protection', summary.metric, summary.detail, summary.tone);
  else if (id === 'performance') setCareCard('perf', summary.metric);
}

// ---------------------------------------------------------------------------
// Closing and reviewing.

/**
 * Closes the experience; with toDashboard the dashboard is shown. Refused
 * (false) while Run is moving items. A running scan is abandoned: its run is
 * superseded and it writes no history.
 */
function closeSmartScanExperience(toDashboard = true) {
  if (state.careRunning) {
    toast(RUN_BUSY, 'error');
    return false;
  }
  if (state.scanning) {
    state.runSeq++;
    state.scanning = false;
    state.stopRequested = false;
    state.activeStage = null;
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
  const entry = state.entries[id];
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
