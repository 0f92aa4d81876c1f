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
//
// The files of this folder share one scope and join in the order of their
// names: this one holds the stages (what each check runs and how its answer
// reads) and the page state; 20-experience.js the dashboard's dock and the
// in-place experience (cards, kicker, dots, closing, Review); 30-scan.js the
// scan; 40-care-run.js Run; 50-history.js the stored runs and their overlay;
// 90-wire.js the wiring at boot and what the view offers.
//
// Takes nothing from its siblings.

const {
  $, setText, invoke, messageOf, toast, confirmAction, formatBytes, formatNumber, escapeHtml,
  wait, withTimeout, DEVICE_NAME, beginScan, beginProgressScan, cancelScan, stopProgress,
  hasFullDisk, openFdaGuide, recordFreed, WHY, storageGet, storageSet, storageRemove,
  registerView, viewApi, activateView, onBoot, onBeforeSwitch, NOT_CHECKED, isUncheckedText, setCodeText, asList,
} = window.keelbrix;

// The page state of the experience, one object for all the view's files
// (each file's head names the fields it uses).
const state = {
  runSeq: 0,          // the number of the newest run; an older number is superseded
  scanning: false,    // a scan is running
  stopRequested: false,
  carePending: false, // Run: the question is open or run_smart_care is out
  careRunning: false, // Run: run_smart_care is out (closing is refused)
  entries: {},        // stage id → {result, summary} | {noAccess, summary} | {error, summary}
  finishTexts: null,  // the kicker, title, subtitle and footnote of the finished scan
  activeStage: null,  // the id of the card that is scanning now
  dockMode: 'scan',
};

const sumOf = (list, key) => asList(list)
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
const groupsOf = (result) => asList(result && result.groups);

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
  if (size > 0) {
    return { metric: formatBytes(size), detail: `${formatNumber(result.file_count)} browser traces to review`, tone: 'warn' };
  }
  // A browser folder that could not be looked into is an entry named "Couldn't check — …".
  const unread = asList(result.categories)
    .flatMap((c) => asList(c && c.files)).find((f) => isUncheckedText(f && f.name));
  if (unread) return { metric: NOT_CHECKED, detail: unread.name, tone: 'unchecked' };
  return { metric: 'Protected', detail: 'No browser traces need attention', tone: 'good' };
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

const NEEDS_ACCESS = Object.freeze({ metric: 'Needs access', detail: 'Grant Full Disk Access to scan your personal folders' });
const SKIPPED = Object.freeze({ metric: 'Skipped', detail: 'This check could not finish safely.' });
