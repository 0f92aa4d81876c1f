// The boot sequence: runs once, when the whole script has run (the views'
// files follow the frame's) and the document has been parsed, so every view
// has registered its hooks by then.

function rearmRealtimeWatch() {
  if (storageGet('keelbrix.realtimeWatch') !== '1') return;
  invoke('set_realtime_monitor', { enabled: true }).catch(() => {});
}

// The number formatter takes long to make the first time (tens of ms and
// more); it is made while the page is idle, not in the task that first shows
// a count.
function warmFormatters() {
  const warm = () => { formatNumber(0); };
  if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(warm, { timeout: 5000 });
  else setTimeout(warm, 1000);
}

function boot() {
  // The document is drawn from the frame that follows the boot on: every
  // change below lands in that one frame.
  document.body.classList.remove('kb-boot');
  const s = shell();
  // Without the shell's page interface the window buttons and tray-nav stay inert.
  if (s) wireWindowButtons(s);
  if (s) listenTrayNav(s);
  wireNavigation();
  watchModalOverlays();
  runBootStage('scan-views');
  runBootStage('probes');
  runBootStage('settings');
  wireTitleButtons();
  runBootStage('tools');
  runBootStage('wire');
  if (!prefs.accent) setTheme('care');
  runBootStage('onboarding');
  // The dashboard is the view shown at load: run its entry load once.
  const start = viewHooks.get(START_VIEW);
  if (start && start.enter) runHook(start.enter);
  runBootStage('access');
  runHook(rearmRealtimeWatch);
  installErrorHooks();
  runBootStage('late');
  runHook(warmFormatters);
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', boot, { once: true });
} else {
  // A module runs after the parsing, in one go: the microtask comes after its
  // last line.
  queueMicrotask(boot);
}
