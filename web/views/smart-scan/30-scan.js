// The Smart Scan's scan: the stages one after the other, each with its
// progress on its card, and the plan at the end.
//
// Takes from 10-stages.js: categoriesSize, groupsOf, NEEDS_ACCESS, plural, SKIPPED, SMART_SCAN_STAGES,
//   STAGE_COUNT, state (activeStage, carePending, entries, finishTexts, runSeq, scanning, stopRequested),
//   sumOf;
// from 20-experience.js: card, copyToDashboard, openExperience, orderCards, resetExperience, setCard,
//   setCareStatus, setDockMode, setDot, setIntro, setProgress, setReview;
// from 50-history.js: addHistory.

const STAGE_TIMEOUT_MS = 180000;
const STAGE_MIN_MS = 720;

const FOOT_SCANNING = `Processing locally on this ${DEVICE_NAME}. No data leaves your device.`;
const FOOT_CLUTTER = 'Duplicate contents are read only to calculate a private BLAKE3 fingerprint.';

function activateStage(stage, i) {
  state.activeStage = stage.id;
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
  if (state.activeStage === stage.id) state.activeStage = null;
  state.entries[stage.id] = entry;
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
  if (state.scanning && !state.stopRequested) setDockMode('scanning', p);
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
    if (run !== state.runSeq) return false;
    completeStage(stage, i, { error: messageOf(e), summary: SKIPPED });
    return true;
  }
  if (run !== state.runSeq) return false;
  const left = STAGE_MIN_MS - (Date.now() - began);
  if (left > 0) await wait(left);
  if (run !== state.runSeq) return false;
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
  if (state.scanning || state.carePending) return;
  state.scanning = true;
  state.stopRequested = false;
  state.entries = {};
  state.finishTexts = null;
  state.activeStage = null;
  const run = ++state.runSeq;
  resetExperience();
  openExperience();
  setDockMode('scanning', 0);

  const render = (sample) => {
    if (state.activeStage) setCard(state.activeStage, { metric: `${formatNumber(sample && sample.done)} scanned` });
  };
  if (!await beginProgressScan(render, () => run === state.runSeq)) return;
  const access = await hasFullDisk();
  if (run !== state.runSeq) return;

  for (let i = 0; i < STAGE_COUNT; i++) {
    if (run !== state.runSeq || state.stopRequested) break;
    if (!await runStage(run, SMART_SCAN_STAGES[i], i, access)) return;
  }
  if (run !== state.runSeq) return;
  finishSmartScan(state.stopRequested);
}

function stopSmartScan() {
  if (!state.scanning || state.stopRequested) return;
  state.stopRequested = true;
  cancelScan();
  setDockMode('stopping');
  setText('ss-footnote', 'Finishing the current local check, then the scan will stop safely.');
}

/** What the finished scan found that can be reviewed: caches, traces and duplicate copies. */
function opportunityOf() {
  const size = (id) => (state.entries[id] && state.entries[id].result ? categoriesSize(state.entries[id].result) : 0);
  const reclaimable = size('cleanup') + size('protection');
  const dupes = state.entries.clutter && state.entries.clutter.result ? sumOf(groupsOf(state.entries.clutter.result), 'wasted') : 0;
  return reclaimable + dupes;
}

function finishSmartScan(stopped) {
  stopProgress();
  state.scanning = false;
  state.activeStage = null;
  const list = Object.values(state.entries);
  const errors = list.filter((e) => e.error).length;
  const completed = list.length - errors;
  const opportunity = opportunityOf();
  addHistory(stopped, opportunity);

  const size = formatBytes(opportunity);
  let subtitle;
  if (opportunity > 0) subtitle = `${size} can be reviewed — nothing has been removed.`;
  else if (errors > 0) subtitle = `${completed} checks completed. ${errors} could not finish.`;
  else subtitle = 'Everything we checked looks beautifully tidy.';
  state.finishTexts = {
    kicker: stopped ? `SCAN PAUSED · ${completed} ${plural(completed, 'CHECK', 'CHECKS')} READY` : 'SMART SCAN COMPLETE',
    title: stopped ? 'Here’s what we found before stopping.' : `Your ${DEVICE_NAME} has a clear plan.`,
    subtitle,
    footnote: stopped
      ? 'Use Scan to start again, or review any completed card.'
      : 'Run cleans every safe recommendation at once. Performance and apps remain review-only.',
  };
  setIntro(state.finishTexts);

  orderCards();
  for (const s of SMART_SCAN_STAGES) setReview(s.id, !!state.entries[s.id] && !state.entries[s.id].error);

  setCareStatus('✨', stopped ? 'Smart Scan paused' : 'Smart Scan complete',
    opportunity > 0 ? `Found ${size} to review across your Mac.` : `${completed} care checks completed.`);
  if (!stopped && errors === 0) setProgress(100);
  setDockMode(stopped ? 'scan' : 'run');
}
