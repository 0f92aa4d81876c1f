// The space freed so far. The page keeps its own running total in web
// storage (the dashboard's status line shows it); the back end keeps a dated
// history (cleanups.json) that the menu-bar summary and the dashboard's chart
// read. recordFreed feeds both after a permanent deletion that freed bytes;
// moves to the Trash and emptying the Trash are never recorded.

const FREED_KEY = 'keelbrix.totalFreed';

/** The bytes freed so far on this page; 0 when nothing is stored. */
function totalFreed() {
  const n = Number(storageGet(FREED_KEY));
  return Number.isFinite(n) ? n : 0;
}

/** Asks the back end to measure again and update the menu-bar title; not awaited. */
function refreshTray() {
  try {
    invoke('refresh_tray_reclaimable', {}).catch(() => {});
  } catch { /* the menu bar keeps its figures */ }
}

/** Records bytes freed for good: the page's total, the status line, the menu bar, the history. */
function recordFreed(bytes) {
  const n = Number(bytes);
  if (!n || !Number.isFinite(n)) return;
  try {
    storageSet(FREED_KEY, String(totalFreed() + n));
  } catch { /* storage unavailable: the history below still records it */ }
  const dashboard = viewApi('care');
  if (dashboard && typeof dashboard.updateStatusBar === 'function') runHook(dashboard.updateStatusBar);
  refreshTray();
  try {
    invoke('record_cleanup', { bytes: Math.round(n) }).catch(() => {});
  } catch { /* the page total is kept all the same */ }
}
