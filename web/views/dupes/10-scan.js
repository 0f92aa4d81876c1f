// The Duplicates view: exact duplicates of a folder or of the personal
// folders, look-alike photos with previews and the comparison overlay; the
// user keeps one file of each group and moves the ticked others to the Trash.
//
// The Smart Scan shows its own duplicate and look-alike results through this
// view's renderDupes (published in the view's api with openCompare). Every name and path from the back end
// reaches the page escaped or as text. The list is windowed: the ticks live
// in tickedPaths, the rows in the document are drawn from it, and every
// action reads the groups and the ticks, not the rows.
//
// The files of this folder share one scope and join in the order of their
// names: this one holds the scan (the quick-scan bar, the three kinds of
// scan, cancelling, the sensitivity slider); 20-groups.js the groups shown,
// their ticks and the move to the Trash; 30-previews.js the previews of the
// look-alikes; 40-compare.js the comparison overlay; 90-wire.js the wiring at
// boot and what the view offers.
//
// Takes from 20-groups.js: renderDupes.

const {
  $, scanPhase, invoke, messageOf, toast, movedToast, confirmAction, formatBytes, escapeHtml, nameHtml, pickFolder,
  runProgressScan, progressText, cancelScan,
  hasFullDisk, openFdaGuide, storageGet, storageSet, registerView, onBoot, quickScanBar,
  WHY, whyHtml, wireWhyToggles, windowList, isolate, setCodeText, asList, finiteNumber,
} = window.keelbrix;

const THRESHOLD_KEY = 'keelbrix.simThreshold';
const DEFAULT_THRESHOLD = 10;
const LOADING_TEXT = 'Looking for duplicates… (may take a while on large folders)';
const STOPPED_NOTE = 'Scan stopped — only the pictures read before it stopped were compared.';
const EXACT_STOPPED_TEXT = 'Scan stopped before it finished, so no duplicates are shown. Scan again to find them.';

// The view's state, one object for all its files (each file's head names
// the fields it uses).
const state = {
  // The look-alike sensitivity in use, read from storage when the view is wired.
  similarThreshold: DEFAULT_THRESHOLD,
  // The folder of the last look-alike folder scan since the page loaded.
  similarFolder: null,
  // Scans still out, and those the user cancelled here: a cancelled exact scan
  // answers an empty list, which is not a result to show; a cancelled
  // look-alike scan answers what it compared before it stopped, shown as such.
  // A scan stopped from another view reads as stopped as well.
  scanSeq: 0,
  runningScans: new Set(),
  cancelledRuns: new Set(),
  // The groups shown now (the overlay reads them by position), the windowed
  // list drawing them, and the paths ticked to move (20-groups.js).
  dupeGroups: [],
  dupeList: null,
  // Whether the groups shown are look-alikes (their wording).
  similarShown: false,
  tickedPaths: new Set(),
  // The previews of the list shown: which slots come into sight, and those
  // waiting for their turn, fetched one at a time in the order they came
  // (30-previews.js).
  thumbWatch: null,
  thumbQueue: [],
  thumbFetching: false,
  // Previews already fetched, by path (the image address, or '' for none), so
  // that a row scrolled out and back in shows its preview at once; the oldest
  // go first past THUMB_KEEP.
  thumbAnswers: new Map(),
  // What had the focus when the comparison overlay opened (null while it is
  // closed), and the group it was opened for: the focus goes back there when
  // it closes (40-compare.js).
  compareOpener: null,
  compareGroup: -1,
};

function storedThreshold() {
  const n = Number(storageGet(THRESHOLD_KEY));
  return Number.isFinite(n) && n !== 0 ? n : DEFAULT_THRESHOLD;
}

function sensitivityLabel(v) {
  if (v <= 6) return 'Near-identical';
  if (v <= 12) return 'Balanced';
  return 'Loose';
}

/** The quick-scan bar: filled once per page load, on the first entry into the view. */
function populateDupePresets() {
  return quickScanBar('dupes-presets', {
    first: [{ label: 'Personal folders', onClick: findDupesPersonal }],
    onFolder: runDupeScan,
    last: [{ label: '🖼️ Similar images…', onClick: findSimilarImages, accent: true }],
  });
}

/**
 * The three kinds of scan share these steps; answer(result) gives the groups and what to show. What the
 * scan could not read (the progress slot's note) is shown beside the results.
 */
async function runScanOf({ command, args, label, key, noun, firstText, exact }, answer) {
  const run = ++state.scanSeq;
  scanPhase('dupes', 'loading');
  const line = $('dupes-progress');
  if (line) line.textContent = firstText || LOADING_TEXT;
  state.runningScans.add(run);
  try {
    // Whether the scan was cancelled is read as it answers; a cancelled exact
    // scan's answer is dropped: it leaves no estimate and reads no note.
    let cancelled = false;
    const stands = () => {
      cancelled = state.cancelledRuns.has(run);
      return !(exact && cancelled);
    };
    const scan = await runProgressScan(command, args, {
      render: (sample) => {
        if (line) line.textContent = progressText(label, sample, key, noun);
      },
      key, estimate: stands, skipped: stands,
    });
    if (scan.error) {
      scanPhase('dupes', 'hero');
      toast(messageOf(scan.error), 'error');
      return;
    }
    if (cancelled && exact) {
      scanPhase('dupes', 'hero');
      toast('Scan cancelled.');
      return;
    }
    const { groups, text, options } = answer(scan.answer);
    // A stop asked from another view stops this scan too. An exact scan that
    // stopped answers no group at all, which is no sign of a clean folder;
    // the groups of one that answered any were all compared.
    const stopped = cancelled || !!scan.stopped;
    if (stopped && exact && !asList(groups).length) {
      renderDupes([], text, { ...options, emptyMsg: EXACT_STOPPED_TEXT });
      return;
    }
    const notes = [scan.skipped, stopped && !exact ? STOPPED_NOTE : ''].filter(Boolean);
    renderDupes(groups, text, { ...options, notes });
  } finally {
    state.runningScans.delete(run);
    state.cancelledRuns.delete(run);
  }
}

/** Scan: the folder picker, then a duplicate scan of the chosen folder. */
async function findDupes() {
  const path = await pickFolder('Choose a folder to scan for duplicates');
  if (path) await runDupeScan(path);
}

function runDupeScan(path) {
  return runScanOf(
    { command: 'find_duplicates', args: { path }, label: 'Comparing files', key: 'dupes', noun: 'checked', exact: true },
    (groups) => ({ groups, text: path, options: {} }),
  );
}

/** The personal folders; without Full Disk Access the guide instead (macOS would ask per folder). */
async function findDupesPersonal() {
  if (!(await hasFullDisk())) {
    openFdaGuide();
    return;
  }
  await runScanOf(
    { command: 'scan_personal_duplicates', args: {}, label: 'Comparing your personal folders', key: 'dupes-personal', noun: 'checked', exact: true },
    (scan) => ({ groups: scan && scan.groups, text: scan && scan.root, options: {} }),
  );
}

/** Look-alike photos of a folder (the picker without one), at the sensitivity given or in use. */
async function findSimilarImages(folder, threshold) {
  let path = folder;
  if (!path) {
    path = await pickFolder('Choose a folder to scan for similar images');
    if (!path) return;
  }
  state.similarFolder = path;
  if (threshold !== undefined && threshold !== null) state.similarThreshold = Number(threshold);
  await runScanOf(
    {
      command: 'find_similar_images', args: { path, threshold: state.similarThreshold },
      label: 'Analyzing images', key: 'similar', noun: 'scanned',
      firstText: 'Analyzing images… (perceptual hashing)',
    },
    (groups) => ({
      groups,
      text: `Similar images in ${path}`,
      options: {
        title: 'Similar images found', why: WHY.similar,
        emptyMsg: 'No similar images found at this sensitivity. 🎉', similar: true, thumbs: true,
      },
    }),
  );
}

/**
 * The cancel button: an exact-duplicate scan then ends on the start screen, not on an empty result; a
 * look-alike scan shows what it compared, saying that it stopped.
 */
function cancelDupes() {
  for (const run of state.runningScans) state.cancelledRuns.add(run);
  cancelScan();
}

function renderSensitivity(box) {
  box.innerHTML = '<div class="sens-box">' +
    '<div class="sens-top"><span class="sens-caption">Match sensitivity</span><b class="sens-label"></b></div>' +
    '<input type="range" class="sens-slider" min="2" max="20" step="2" aria-label="Match sensitivity">' +
    '<div class="sens-ends"><span>Near-identical</span><span>Loose</span></div></div>';
  const slider = box.querySelector('.sens-slider');
  const label = box.querySelector('.sens-label');
  slider.value = String(state.similarThreshold);
  // The word under the caption is what a screen reader says for the value, too.
  const say = () => {
    label.textContent = sensitivityLabel(Number(slider.value));
    slider.setAttribute('aria-valuetext', label.textContent);
  };
  say();
  slider.addEventListener('input', say);
  slider.addEventListener('change', () => {
    const v = Number(slider.value);
    storageSet(THRESHOLD_KEY, String(v));
    if (state.similarFolder) findSimilarImages(state.similarFolder, v);
  });
}

/** "New scan": back to the start screen. */
function rescanDupes() {
  scanPhase('dupes', 'hero');
}
