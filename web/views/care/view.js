// The Smart Care dashboard, the start view: the health orb and its factor
// chips, the reclaimable-space banner, the four summary cards, the status bar
// with its disk graph and freed-space chart, and the Smart Scan dock.
//
// The disk figures, the status bar and the chart are read again on every
// entry; the live figures (junk, memory, the banner, the health score) once
// per page life. Every failed call leaves its placeholder in place. The Smart
// Scan writes its own summaries into the cards and the status bar through
// this view's api (setCareCard, setCareStatus).
//
// An action that changed what can be freed (Smart Care's Run, emptying the
// Trash, thinning snapshots) asks the figures again through this view's api
// (refreshFigures). Of the banner's and the Junk card's requests only the
// latest is drawn: an answer that was asked before, and comes after, a later
// request or a later write of the card is dropped.
//
// A figure the back end could not read is no verdict: a memory pressure or a
// health factor that reads "Not checked" is drawn in the unchecked colour
// with its reason, and the orb shows no score and no grade while any factor
// could not be read (its tooltip names them).

const {
  $, setText, finiteNumber, invoke, formatBytes, escapeHtml, totalFreed, registerView, viewApi, onViewSwitch,
  activateView, onBoot, redrawWindow, NOT_CHECKED, UNCHECKED_MARK, isUnchecked, showCodeIn, asList,
} = window.keelbrix;

const DAY_S = 86400;
const TREND_DAYS = 14;
const TREND_W = 420;
const TREND_H = 60;
const TREND_GAP = 3;
const TREND_MAX_BAR = 54;
const LOW_DISK_PERCENT = 85;
const SVG_NS = 'http://www.w3.org/2000/svg';

const STATUS_READY = 'Ready when you are';
const STATUS_IDLE_LINE = 'Run a Smart Scan to find what you can safely clean.';

// The used share of the start-up disk from the last disk_usage answer.
let lastPercent = 0;
// The reclaimable total of the last banner answer, the disk graph's slice.
let lastReclaimable = 0;
// Set on the first request of the live figures; never cleared while the page lives.
let signalsRequested = false;
// Bumped by every request of the banner or the Junk card, and by every write
// of the card: an answer drawn only while its request is the latest.
let bannerSeq = 0;
let junkSeq = 0;

/** Puts a ring's arc (an SVG circle with pathLength 100) at this share, 0 to 100. */
function setRingArc(ring, percent) {
  const arc = ring?.querySelector('.ring-arc');
  if (!arc) return;
  const p = Math.max(0, Math.min(100, finiteNumber(percent)));
  arc.setAttribute('stroke-dasharray', `${p} ${100 - p}`);
}

// ---------------------------------------------------------------------------
// What the Smart Scan writes.

const CARD_IDS = Object.freeze({ junk: 'card-junk', protection: 'card-protection', space: 'card-space', perf: 'card-perf' });

/**
 * Writes a summary card: key junk, protection, space or perf. A value or sub
 * left undefined keeps what the card shows; tone ('good', 'warn', 'unchecked'
 * or '') re-colours the value, and undefined keeps its colour.
 */
function setCareCard(key, value, sub, tone) {
  const id = CARD_IDS[key];
  if (!id) return;
  if (key === 'junk') junkSeq += 1;
  const valueEl = $(`${id}-value`);
  if (valueEl && value !== undefined) valueEl.textContent = String(value ?? '');
  if (sub !== undefined) setText(`${id}-sub`, String(sub ?? ''));
  if (valueEl && tone !== undefined) {
    valueEl.classList.remove('good', 'warn', 'bad', 'unchecked');
    if (tone) valueEl.classList.add(tone);
  }
}

/** Writes the status bar: its icon, title and line. */
function setCareStatus(icon, title, line) {
  const iconEl = $('care-status-icon');
  if (iconEl) {
    iconEl.classList.remove('warn');
    iconEl.textContent = String(icon ?? '');
  }
  setText('care-status-title', String(title ?? ''));
  setText('care-status-line', String(line ?? ''));
}

/** The words under the score in the orb ("Mac Health"). */
function setHealthCaption(text) {
  setText('care-caption', String(text ?? ''));
}

// ---------------------------------------------------------------------------
// Disk ring, status bar, disk graph.

async function loadDisk() {
  let disk = null;
  try {
    disk = await invoke('disk_usage', {});
  } catch {
    disk = null;
  }
  if (disk && typeof disk === 'object') {
    lastPercent = finiteNumber(disk.percent);
    setRingArc($('space-ring'), lastPercent);
    setText('card-space-value', `${lastPercent}%`);
    setText('card-space-sub', `${formatBytes(disk.free)} free of ${formatBytes(disk.total)}`);
    renderDiskBar(disk.total, disk.free, lastReclaimable);
    updateStatusBar();
  } else {
    setText('card-space-sub', 'Disk info unavailable');
  }
  // Asked once the page has painted: the first frame does not wait for them.
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(loadDashboardSignals, 0)));
  renderFreedTrend();
}

function updateStatusBar() {
  const icon = $('care-status-icon');
  if (lastPercent >= LOW_DISK_PERCENT) {
    if (icon) {
      icon.textContent = '⚠️';
      icon.classList.add('warn');
    }
    setText('care-status-title', 'Your disk is running low');
    setText('care-status-line', `${100 - lastPercent}% free — open Cleanup or Large Files to reclaim space fast.`);
    return;
  }
  if (icon) {
    icon.textContent = '✨';
    icon.classList.remove('warn');
  }
  setText('care-status-title', STATUS_READY);
  const freed = totalFreed();
  setText('care-status-line', freed > 0
    ? `🏆 You've freed ${formatBytes(freed)} with Keelbrix so far.`
    : STATUS_IDLE_LINE);
}

/** The status bar's disk graph: used, reclaimable (inside used) and free; nothing without a total. */
function renderDiskBar(total, free, reclaimable) {
  const t = finiteNumber(total);
  const graph = $('disk-graph');
  if (!graph || t <= 0) return;
  const used = Math.max(0, t - finiteNumber(free));
  const slice = Math.max(0, Math.min(finiteNumber(reclaimable), used));
  const share = (n) => `${Math.max(0, Math.min(100, (n / t) * 100))}%`;
  const usedEl = graph.querySelector('.disk-used');
  const sliceEl = graph.querySelector('.disk-reclaim');
  if (usedEl) usedEl.style.width = share(used - slice);
  if (sliceEl) sliceEl.style.width = share(slice);
  const parts = [`<span><i class="dot used"></i>${formatBytes(used)} used</span>`];
  if (slice > 0) parts.push(`<span><i class="dot reclaim"></i>${formatBytes(slice)} reclaimable</span>`);
  parts.push(`<span><i class="dot free"></i>${formatBytes(free)} free</span>`);
  const legend = graph.querySelector('.disk-legend');
  if (legend) legend.innerHTML = parts.join('');
}

// ---------------------------------------------------------------------------
// The freed-space chart: the last 14 days of the cleanup history.

async function renderFreedTrend() {
  let events;
  try {
    events = await invoke('cleanup_history', {});
  } catch {
    return;
  }
  if (!asList(events).length) return;
  const chart = $('freed-chart');
  if (!chart) return;
  const now = Date.now() / 1000;
  const buckets = new Array(TREND_DAYS).fill(0);
  let sum = 0;
  for (const e of events) {
    const bytes = finiteNumber(e && e.bytes);
    sum += bytes;
    const day = Math.floor((now - finiteNumber(e && e.ts)) / DAY_S);
    if (day < 0 || day >= TREND_DAYS) continue;
    buckets[TREND_DAYS - 1 - day] += bytes;
  }
  const largest = Math.max(1, ...buckets);
  const width = (TREND_W - TREND_GAP * (TREND_DAYS - 1)) / TREND_DAYS;
  chart.replaceChildren();
  buckets.forEach((bytes, i) => {
    const h = bytes > 0 ? Math.max(3, (bytes / largest) * TREND_MAX_BAR) : 1;
    const bar = document.createElementNS(SVG_NS, 'rect');
    bar.setAttribute('class', bytes > 0 ? 'freed-bar' : 'freed-bar empty');
    bar.setAttribute('x', String(i * (width + TREND_GAP)));
    bar.setAttribute('y', String(TREND_H - h));
    bar.setAttribute('width', String(width));
    bar.setAttribute('height', String(h));
    bar.setAttribute('rx', '2');
    chart.append(bar);
  });
  const label = $('freed-label');
  if (label) {
    label.textContent = `${formatBytes(sum)} freed`;
    label.hidden = false;
  }
}

// ---------------------------------------------------------------------------
// The live figures, once per page life; each call runs on its own.

function loadDashboardSignals() {
  if (signalsRequested) return;
  signalsRequested = true;
  loadJunkCard();
  loadMemoryCard();
  loadReclaimBanner();
  loadHealthScore();
}

async function loadJunkCard() {
  const seq = ++junkSeq;
  let report;
  try {
    report = await invoke('scan_cleanup', {});
  } catch {
    return;
  }
  if (seq !== junkSeq) return;
  const total = finiteNumber(report && report.total);
  if (total > 0) setCareCard('junk', formatBytes(total), 'reclaimable now');
  else setCareCard('junk', 'Clean', 'No junk found');
}

async function loadMemoryCard() {
  let mem;
  try {
    mem = await invoke('memory_status', {});
  } catch {
    return;
  }
  if (!mem || typeof mem !== 'object') return;
  // A pressure the probe could not judge (without the memory size it read nothing) is no verdict.
  if (mem.pressure === NOT_CHECKED || !(finiteNumber(mem.total) > 0)) {
    setCareCard('perf', NOT_CHECKED, 'Memory pressure could not be read', 'unchecked');
    return;
  }
  const ok = !!mem.ok;
  setCareCard('perf', mem.pressure ? String(mem.pressure) : '—',
    ok ? 'Memory pressure normal' : `${formatBytes(mem.swap_used)} swapped — review`,
    ok ? 'good' : 'warn');
}

function chipHtml(label, value, go, extra = '') {
  return `<button type="button" class="reclaim-chip${extra}" data-target="${escapeHtml(go)}">` +
    `<span>${escapeHtml(label)}</span><b>${escapeHtml(value)}</b></button>`;
}

/** The snapshots chip when tmutil gave no count: not checked, its reason in the tooltip. */
function uncheckedSnapshotsChip(note) {
  return `<button type="button" class="reclaim-chip snap unchecked" data-target="tools" title="${escapeHtml(note)}">` +
    `<i class="mark unchecked" aria-hidden="true">${UNCHECKED_MARK}</i><span>Time Machine snapshots</span>` +
    `<b>${escapeHtml(NOT_CHECKED)}</b></button>`;
}

async function loadReclaimBanner() {
  const seq = ++bannerSeq;
  let s;
  try {
    s = await invoke('reclaimable_summary', {});
  } catch {
    return;
  }
  if (seq !== bannerSeq || !s || typeof s !== 'object') return;
  const junk = finiteNumber(s.junk);
  const trash = finiteNumber(s.trash);
  const snapshots = finiteNumber(s.snapshots);
  const total = finiteNumber(s.total);
  const free = finiteNumber(s.free);
  const diskTotal = finiteNumber(s.disk_total);
  // Snapshots that could not be counted read 0 beside the reason: no verdict.
  const snapshotsNote = typeof s.snapshots_note === 'string' ? s.snapshots_note : '';
  lastReclaimable = total;
  renderDiskBar(diskTotal, free, total);

  const banner = $('reclaim-banner');
  if (!banner) return;
  if (total <= 0 && snapshots === 0 && !snapshotsNote) {
    banner.hidden = true;
    return;
  }
  const chips = [];
  if (junk > 0) chips.push(chipHtml('Regenerable junk', formatBytes(junk), 'cleanup'));
  if (trash > 0) chips.push(chipHtml('In the Trash', formatBytes(trash), 'trash'));
  if (snapshotsNote) {
    chips.push(uncheckedSnapshotsChip(snapshotsNote));
  } else if (snapshots > 0) {
    chips.push(chipHtml(`${snapshots} Time Machine snapshot${snapshots > 1 ? 's' : ''}`, 'thin', 'tools', ' snap'));
  }
  const chipBox = $('reclaim-banner-chips');
  if (chipBox) {
    chipBox.innerHTML = chips.join('');
    for (const chip of chipBox.querySelectorAll('.reclaim-chip')) {
      chip.addEventListener('click', () => activateView(chip.dataset.target));
    }
  }
  setText('reclaim-banner-figure', total > 0 ? formatBytes(total) : 'space');

  const bar = $('reclaim-banner-bar');
  if (diskTotal > 0) {
    const usedShare = Math.max(0, Math.min(100, ((diskTotal - free) / diskTotal) * 100));
    const sliceShare = Math.max(0, Math.min(usedShare, (total / diskTotal) * 100));
    const usedEl = bar?.querySelector('.reclaim-used');
    const sliceEl = bar?.querySelector('.reclaim-slice');
    // The slice sits at the right end of the used part.
    if (usedEl) usedEl.style.width = `${usedShare - sliceShare}%`;
    if (sliceEl) sliceEl.style.width = `${sliceShare}%`;
    setText('reclaim-banner-disk', `${formatBytes(free)} free of ${formatBytes(diskTotal)}` +
      (total > 0 ? ` · ${formatBytes(total)} reclaimable` : ''));
  } else {
    setText('reclaim-banner-disk', '');
  }
  banner.hidden = false;
}

const STATUS_RANK = Object.freeze({ good: 0, warn: 1, bad: 2 });

async function loadHealthScore() {
  let h;
  try {
    h = await invoke('health_score', {});
  } catch {
    return;
  }
  if (!h || typeof h !== 'object') return;
  const factors = asList(h.factors).filter((f) => f && typeof f === 'object');
  const unread = factors.filter(isUnchecked);
  const orb = $('care-orb');
  if (unread.length > 0 || h.grade === NOT_CHECKED) {
    // No score and no grade rest on a factor that could not be read.
    if (orb) {
      orb.dataset.level = 'unchecked';
      orb.title = `Not checked: ${unread.map((f) => String(f.label ?? '')).join(', ')}.`;
    }
    setText('care-score', '—');
    setText('care-grade', NOT_CHECKED);
  } else {
    // The orb takes the colour of the worst factor.
    let worst = 'good';
    for (const f of factors) {
      const s = STATUS_RANK[f.status] !== undefined ? f.status : 'good';
      if (STATUS_RANK[s] > STATUS_RANK[worst]) worst = s;
    }
    if (orb) orb.dataset.level = worst;
    setText('care-score', String(finiteNumber(h.score)));
    setText('care-grade', String(h.grade ?? ''));
  }

  const strip = $('health-strip');
  if (!strip) return;
  strip.innerHTML = factors.map((f) => {
    const mark = isUnchecked(f) ? `<i class="mark unchecked" aria-hidden="true">${UNCHECKED_MARK}</i>`
      : `<i class="dot ${STATUS_RANK[f.status] !== undefined ? f.status : 'good'}"></i>`;
    return `<button type="button" class="health-chip${isUnchecked(f) ? ' unchecked' : ''}" data-target="${escapeHtml(f.go)}">` +
      `${mark}<b>${escapeHtml(f.label)}</b><span>${escapeHtml(f.detail)}</span></button>`;
  }).join('');
  showCodeIn(strip);
  for (const chip of strip.querySelectorAll('.health-chip')) {
    chip.addEventListener('click', () => activateView(chip.dataset.target));
  }
  strip.hidden = false;
}

// ---------------------------------------------------------------------------

/** The Performance report's run, for the Smart Scan's review of its stage. */
function runPerformance() {
  return viewApi('performance')?.runPerformance?.();
}

/**
 * Asks again the figures an action changed: the disk figures, then the banner
 * (whose disk graph comes after the disk's), and the Junk card with junk set.
 * Answers once the disk figures are drawn.
 */
async function refreshFigures({ junk = false } = {}) {
  if (junk) loadJunkCard();
  await loadDisk();
  loadReclaimBanner();
}

function showDockFor(id) {
  const dock = $('smart-dock');
  if (dock) dock.hidden = id !== 'care';
}

/**
 * The dock straddles the surface's edge. Its outer half lies over the
 * window's transparent strip, where what was drawn stays until the window is
 * drawn afresh: once hidden it would stay in sight, and each new look (a mode,
 * dimmed under an overlay, the focus ring) would be laid over the last one,
 * its translucent ring brighter each time. So every such change, and the
 * focus coming or going, asks for one redraw in the frame after it. A new
 * label or percentage is drawn over the dock's opaque face and needs none.
 */
function redrawOnDockChanges() {
  const dock = $('smart-dock');
  if (!dock) return;
  let asked = false;
  const ask = () => {
    if (asked) return;
    asked = true;
    requestAnimationFrame(() => {
      asked = false;
      redrawWindow();
    });
  };
  // An attribute set again to the value it had changes nothing drawn.
  const changed = (r) => r.oldValue !== r.target.getAttribute(r.attributeName);
  new MutationObserver((records) => {
    if (records.some(changed)) ask();
  }).observe(dock, {
    subtree: true, attributes: true, attributeOldValue: true,
    attributeFilter: ['hidden', 'inert', 'disabled', 'data-mode'],
  });
  dock.addEventListener('focusin', ask);
  dock.addEventListener('focusout', ask);
}

registerView('care', {
  enter: loadDisk,
  api: {
    loadDisk, refreshFigures, updateStatusBar, setCareCard, setCareStatus, setHealthCaption, runPerformance,
  },
});
onViewSwitch(showDockFor);
onBoot('wire', redrawOnDockChanges);
