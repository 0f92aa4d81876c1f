// What the frame offers the views: one frozen object, window.keelbrix. Each
// view's file is a scope of its own and takes from it what it uses:
//
//   const { $, invoke, toast, registerView, onBoot } = window.keelbrix;
//
// Nothing else of the frame is within a view's reach. It is defined like
// window.kbShell: it cannot be replaced, and its members cannot be changed
// (prefs is the one live object in it: the page's preferences).
const keelbrix = Object.freeze({
  // The back end and the page's state.
  $, setText, show, invoke, messageOf,
  prefs, savePrefs, restoreDefaultPrefs, storageGet, storageSet, storageRemove,
  // Talking to the user.
  toast, movedToast, askYesNo, confirmAction, pickFolder,
  // An outside name inside a toast or a question; a back-end text with its `program` names shown as code.
  isolate, codeText, setCodeText, setCodeNote, showCodeIn,
  // A check that could not run: its status text, its mark, the tests of a record and of a text, the text.
  NOT_CHECKED, UNCHECKED_MARK, isUnchecked, isUncheckedText, uncheckedText,
  // Formatters and small helpers.
  formatBytes, formatNumber, finiteNumber, asList, timeAgo, formatDuration, escapeHtml, nameHtml, wait, withTimeout, isMac,
  DEVICE_NAME,
  // Progress of long operations.
  beginScan, cancelScan, startProgress, stopProgress, cacheProgress, progressText, progressCompact,
  scanSkippedNote, beginProgressScan, runProgressScan,
  startStageProgress, stopStageProgress,
  // The frame: the view registry, the boot stages, the view switch.
  registerView, viewApi, onBoot, onBeforeSwitch, onViewSwitch, activateView, applyAccent, redrawWindow,
  // Full Disk Access, for the scans of private folders.
  pathIsProtected, hasFullDisk, applyFdaWarn, openFdaGuide,
  // The space freed so far (a permanent deletion that freed bytes calls recordFreed).
  FREED_KEY, recordFreed, totalFreed, refreshTray,
  // The "Why is it safe to erase?" toggle and its texts; the short form of home paths.
  WHY, whyHtml, wireWhyToggles, tildePath,
  // Long lists, windowed: only the rows in and near sight are in the document.
  windowList,
  // A scan view's phases: one of hero, loading, results (or empty) shown at a time.
  scanPhase, runScanPhase,
  // The quick-scan folders (asked for once) and the bar of chips that scans them.
  commonDirs, quickScanBar,
  // The CPU and memory gauges and the app icons of Monitor and Focus.
  gaugeFigures, setBar, iconHtml,
});

// The frame's own link past the sidebar is wired with the views' controls.
onBoot('wire', wireSkipLink);

Object.defineProperty(window, 'keelbrix', {
  value: keelbrix, writable: false, configurable: false, enumerable: false,
});
