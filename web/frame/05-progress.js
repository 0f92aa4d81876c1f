// Progress of long operations. Every long operation follows one pattern:
//   await beginScan(); startProgress(render); answer = await invoke(...);
//   cacheProgress(key); stopProgress();
// and a view runs it through runProgressScan (one command) or
// beginProgressScan (a run of several commands, which stops the poller itself).
// There is one poller for the whole page: starting one stops the previous.
// Only the application list knows its total; for the rest the count of the
// last finished run, stored under "prog.<key>", serves as the estimate.

const PROGRESS_MS = 250;
const PROGRESS_PREFIX = 'prog.';

const ZERO_SAMPLE = Object.freeze({ done: 0, total: 0, elapsed_ms: 0 });
let progressSample = ZERO_SAMPLE;
let progressTimer = null;
// Stops asked for since the page loaded, by any view: the back end has one
// stop request for every scan that is out, so a scan that was out when a stop
// was asked may have answered short of a whole run.
let stopsAsked = 0;

/** Opens a scan run in the back end; a failure is ignored. */
async function beginScan() {
  try { await invoke('begin_scan', {}); } catch { /* the display keeps its figures */ }
}

/** Asks the running operation to stop; a failure is ignored. */
async function cancelScan() {
  stopsAsked++;
  try { await invoke('cancel_scan', {}); } catch { /* nothing to report */ }
}

/** Polls scan_progress every 250 ms and hands each sample to render. */
function startProgress(render) {
  stopProgress();
  // A sample belongs to the run that polled it: a run that answers before its
  // first poll must not store the previous run's count as its own estimate.
  progressSample = ZERO_SAMPLE;
  const timer = setInterval(async () => {
    let sample;
    try {
      sample = await invoke('scan_progress', {});
    } catch {
      return; // the next tick tries again
    }
    // A poll that was still out when this poller was stopped or taken over
    // must not touch the display of the operation that followed.
    if (progressTimer !== timer || !sample || typeof sample !== 'object') return;
    progressSample = sample;
    if (typeof render === 'function') render(sample);
  }, PROGRESS_MS);
  progressTimer = timer;
}

function stopProgress() {
  if (progressTimer !== null) clearInterval(progressTimer);
  progressTimer = null;
}

/** Keeps the last sample's count as the next run's estimate for this key. */
function cacheProgress(key) {
  const done = Number(progressSample.done) || 0;
  if (!key || done <= 0) return;
  try { storageSet(PROGRESS_PREFIX + key, String(done)); } catch { /* estimate only */ }
}

/** The total to measure against: the sample's own, else the stored estimate. */
function progressTotal(sample, key) {
  const own = Number(sample && sample.total) || 0;
  if (own > 0) return { total: own, own: true };
  const stored = key ? Number(storageGet(PROGRESS_PREFIX + key)) || 0 : 0;
  return { total: stored, own: false };
}

function progressPercent(done, total, own) {
  return Math.min(Math.floor((done * 100) / total), own ? 100 : 99);
}

/** The short label inside round scan buttons: "42%", "12k", "345" or "…". */
function progressCompact(sample, key) {
  const done = Number(sample && sample.done) || 0;
  const { total, own } = progressTotal(sample, key);
  if (total > 0 && done > 0) return `${progressPercent(done, total, own)}%`;
  if (done >= 1000) return `${Math.round(done / 1000)}k`;
  if (done > 0) return String(done);
  return '…';
}

/** A progress line: "Measuring caches & logs 42% · 12,345 files · ~8s left". */
function progressText(label, sample, key, noun) {
  const unit = noun || 'scanned';
  const done = Number(sample && sample.done) || 0;
  const elapsed = Number(sample && sample.elapsed_ms) || 0;
  const { total, own } = progressTotal(sample, key);
  let percent = '';
  let tail = '';
  if (total > 0 && done > 0) {
    percent = ` ${progressPercent(done, total, own)}%`;
    const remaining = Math.max(0, total - done);
    if (remaining > 0 && elapsed > 400) {
      const estimate = (elapsed / done) * remaining;
      if (estimate > 1200) tail = ` · ~${formatDuration(estimate)} left`;
    }
  } else if (elapsed > 2500) {
    tail = ` · ${formatDuration(elapsed)}`;
  }
  return `${label}${percent} · ${formatNumber(done)} ${unit}${tail}`;
}

/**
 * What the scan that just answered could not read below its start, read
 * once from the progress slot: the sentence to show beside its results
 * ("312 folders couldn't be read"), or '' when it read everything. A slot
 * that cannot be read is said as such, never taken for a complete scan.
 */
async function scanSkippedNote() {
  try {
    const p = await invoke('scan_progress', {});
    return p && typeof p.skipped_note === 'string' ? p.skipped_note : '';
  } catch (e) {
    return uncheckedText(`whether every folder was read: ${messageOf(e)}`);
  }
}

/** An option that is a yes/no or a question asked when it is needed. */
const askOption = (option) => (typeof option === 'function' ? option() : !!option);

/**
 * Opens a scan run with its progress drawn: begin_scan, then the poller
 * handing each sample to render. current() says whether the run is still the
 * view's latest; once it is not, no sample is drawn. Answers false, having
 * started no poller, when the run was overtaken while begin_scan was out
 * (the newer run owns the poller); true otherwise.
 */
async function beginProgressScan(render, current = () => true) {
  await beginScan();
  if (!current()) return false;
  startProgress((sample) => {
    if (current()) render(sample);
  });
  return true;
}

/**
 * One command run as a scan with its progress drawn (beginProgressScan),
 * the poller stopped however it ends. After a success, the run's count is
 * kept as the next run's estimate under key (unless estimate() says the run
 * stopped short of a whole one) and, when skipped asks for it, the progress
 * slot's note of what the scan could not read is read once. estimate and
 * skipped are yes/no or questions, each asked once as the command answers. Answers
 * { answer, skipped, stopped } after a success ('' when the note was not asked for;
 * stopped: a stop was asked, by any view, while the run was out),
 * { error } (the value thrown) after a failure, and null once current()
 * says the run was overtaken: such a run touches neither the poller nor the
 * estimate, which belong to the newer run.
 *
 *   const run = await runProgressScan('find_orphans', {}, {
 *     render: (s) => { line.textContent = progressText('Looking', s, 'orphans'); },
 *     key: 'orphans', current: () => seq === mySeq, skipped: true,
 *   });
 *   if (!run) return;
 *   if (run.error) return toast(messageOf(run.error), 'error');
 */
async function runProgressScan(command, args, { render, key = '', current = () => true, estimate = true, skipped = false }) {
  const stops = stopsAsked;
  if (!await beginProgressScan(render, current)) return null;
  let answer;
  try {
    answer = await invoke(command, args);
  } catch (error) {
    if (!current()) return null;
    stopProgress();
    return { error };
  }
  if (!current()) return null;
  if (key && askOption(estimate)) cacheProgress(key);
  stopProgress();
  const stopped = stopsAsked !== stops;
  return { answer, skipped: askOption(skipped) ? await scanSkippedNote() : '', stopped };
}

// Stage progress of reports made of several modules (Protection, Performance):
// done is the number of module badges that no longer carry "scanning".
let stageTimer = null;

function startStageProgress(selector, titleEl, label) {
  stopStageProgress();
  const total = document.querySelectorAll(selector).length;
  const tick = () => {
    if (!titleEl) return;
    let done = 0;
    for (const badge of document.querySelectorAll(selector)) {
      if (!badge.classList.contains('scanning')) done++;
    }
    const p = total > 0 ? Math.floor((done * 100) / total) : 0;
    titleEl.textContent = `${label} ${done}/${total} · ${p}%`;
  };
  tick();
  stageTimer = setInterval(tick, PROGRESS_MS);
}

function stopStageProgress() {
  if (stageTimer !== null) clearInterval(stageTimer);
  stageTimer = null;
}
