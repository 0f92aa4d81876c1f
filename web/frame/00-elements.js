// Page services shared by every view, in the files of the frame that come
// first: this one finds, fills, shows and hides the page's elements and
// shows a scan view's phases; 01-invoke.js calls the back end, 01-unchecked.js
// reads a check that could not run, 02-prefs.js keeps the preferences,
// 02-toast.js the toast line, 03-overlays.js the modal overlays and the
// yes/no question, 04-format.js the formatters and 04-timers.js the waits.
//
// The frame's files share one scope; the views reach what they need of it
// through window.keelbrix (80-keelbrix.js), never through these names.

/** The element with this id, or null. */
const $ = (id) => document.getElementById(id);

/** Sets an element's text, when the element is there. */
function setText(id, text) {
  const el = $(id);
  if (el) el.textContent = text;
}

/**
 * Shows or hides an element, when it is there. The page hides by the hidden
 * attribute alone; the base style keeps a hidden element hidden whatever
 * display its own rules give it.
 */
function show(id, shown) {
  const el = $(id);
  if (el) el.hidden = !shown;
}

// A scan view's phases, each an element named after the view: <prefix>-hero
// (the start screen), <prefix>-loading (the wait) and <prefix>-results. The
// "empty" phase is the results with their empty note, <prefix>-empty.
const SCAN_PHASES = Object.freeze(['hero', 'loading', 'results']);

/**
 * Shows the one phase of a scan view and hides the others: "hero",
 * "loading", "results" (the empty note hidden) or "empty" (the results with
 * the note shown). An element the view does not have is passed over.
 */
function scanPhase(prefix, phase) {
  const shown = phase === 'empty' ? 'results' : phase;
  if (!SCAN_PHASES.includes(shown)) throw new Error(`unknown scan phase: ${phase}`);
  for (const p of SCAN_PHASES) show(`${prefix}-${p}`, p === shown);
  show(`${prefix}-empty`, phase === 'empty');
}

/**
 * A scan view's run of its one command: the loading phase while it runs; on
 * a failure, the hero again and an error toast "Could not read <what>: …".
 * Answers { answer } after a success and null after a failure; the view
 * draws the answer and picks its results phase itself.
 */
async function runScanPhase(prefix, command, what) {
  scanPhase(prefix, 'loading');
  try {
    return { answer: await invoke(command, {}) };
  } catch (e) {
    scanPhase(prefix, 'hero');
    toast(`Could not read ${what}: ${messageOf(e)}`, 'error');
    return null;
  }
}
