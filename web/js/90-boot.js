// The boot sequence: runs once when the document has been parsed. The views
// have registered their hooks by now (their files come before this one).

function rearmRealtimeWatch() {
  if (storageGet('keelbrix.realtimeWatch') !== '1') return;
  invoke('set_realtime_monitor', { enabled: true }).catch(() => {});
}

function boot() {
  const s = shell();
  // Without the shell's page interface the window buttons and tray-nav stay inert.
  if (s) wireWindowButtons(s);
  if (s) listenTrayNav(s);
  wireNavigation();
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
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', boot, { once: true });
} else {
  boot();
}
