// Run: the question, the one call that does every safe recommendation, and
// its result on the cards and the dashboard.
//
// Takes from 10-stages.js: groupsOf, SMART_SCAN_STAGES,
//   state (carePending, careRunning, dockMode, entries, finishTexts, runSeq, scanning);
// from 20-experience.js: card, careApi, isOpen, setCard, setCareCard, setCareStatus, setDockMode, setIntro,
//   setReview.

// The stages Run changes; the others stay review-only.
const RUN_STAGES = new Set(['cleanup', 'protection', 'clutter']);

const RUN_BUSY = 'Smart Care is still moving reviewed items safely. Please wait.';
const RUN_QUESTION = 'Run all safe Smart Care recommendations now?\n\n' +
  'Regenerable caches & logs are freed for good (your apps rebuild them automatically). ' +
  'Any duplicate copies go to the Trash, so they stay recoverable.';

/** Every file of every clutter group but the first of each; empty paths left out. */
function duplicateCopies() {
  const result = state.entries.clutter && state.entries.clutter.result;
  const paths = [];
  for (const g of groupsOf(result)) {
    const files = asList(g && g.files);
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
    const e = state.entries[s.id];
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
  if (state.carePending || state.scanning || state.dockMode !== 'run') return;
  state.carePending = true;
  try {
    if (!await confirmAction(RUN_QUESTION)) return;
    if (state.scanning || state.dockMode !== 'run' || !isOpen()) return;
    state.careRunning = true;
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
      state.careRunning = false;
      setIntro({
        ...(state.finishTexts || {}),
        title: 'Smart Care needs another try.',
        subtitle: 'No permanent deletion occurred. Review the message and try Run again.',
        footnote: message,
      });
      restoreFinishedCards();
      setDockMode('run');
      toast(message, 'error');
      return;
    }
    state.careRunning = false;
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
    setCareCard('protection', 'Protected', 'Browser traces cleaned', 'good');
    const status = () => setCareStatus('✨', 'Smart Care complete', `${freed} freed.`);
    status();
    // The disk figures and the banner are asked again. The disk loader
    // redraws the status bar when its figures come: the Run's line goes back
    // on top of them.
    const run = state.runSeq;
    Promise.resolve(careApi()?.refreshFigures?.()).catch(() => {}).then(() => { if (run === state.runSeq && !state.scanning) status(); });
    toast(`Smart Care complete — ${freed} freed.`, 'success');
  } finally {
    state.carePending = false;
    state.careRunning = false;
  }
}
