// Reaches the page script's top-level routines from a test.
//
// The page's script is one ES module, so its routines are not globals. This
// evaluates a second copy of the served /main.js in the same page, without
// its boot call, and keeps the routines under window.__kbScope. The copy
// shares the page's document, storage, clock and kbShell (so it talks to the
// real back end), but has state of its own (its prefs object, its timers).

const BOOT_CALL = /\nif \(document\.readyState === 'loading'\) \{\n[^]*?\n\}\n/;

const NAMES = [
  'activateView', 'registerView', 'onBoot', 'onBeforeSwitch', 'runBootStage', 'formatBytes', 'formatNumber', 'timeAgo', 'formatDuration', 'escapeHtml',
  'progressText', 'progressCompact', 'beginScan', 'startProgress', 'stopProgress', 'cacheProgress',
  'cancelScan', 'startStageProgress', 'stopStageProgress', 'toast', 'confirmAction', 'askYesNo', 'pickFolder', 'prefs', 'isMac', 'DEVICE_NAME',
  'pathIsProtected', 'hasFullDisk', 'applyFdaWarn',
];

export async function pageScope(page) {
  const source = await page.evaluate(() => fetch('/main.js').then((r) => r.text()));
  if (!BOOT_CALL.test(source)) throw new Error('main.js: boot call not found');
  const body = source.replace(BOOT_CALL, '\n');
  await page.evaluate(`(() => { 'use strict';\n${body}\nwindow.__kbScope = { ${NAMES.join(', ')} }; })()`);
}

/** Calls a routine of the copy with JSON-able arguments and returns its (awaited) answer; a constant is read. */
export function call(page, name, ...args) {
  return page.evaluate(([n, a]) => {
    const v = window.__kbScope[n];
    return typeof v === 'function' ? v(...a) : v;
  }, [name, args]);
}
