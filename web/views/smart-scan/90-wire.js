// What the Smart Scan wires at boot and offers the other views.
//
// Takes from 10-stages.js: state (dockMode);
// from 20-experience.js: closeSmartScanExperience, handleSmartDockAction, isOpen, setDockMode;
// from 50-history.js: clearHistory, closeHistory, openHistory.

function wireSmartScan() {
  $('smart-scan')?.addEventListener('click', handleSmartDockAction);
  $('smart-scan-back')?.addEventListener('click', () => closeSmartScanExperience(true));
  $('history-btn')?.addEventListener('click', openHistory);
  $('history-close')?.addEventListener('click', closeHistory);
  $('history-clear')?.addEventListener('click', clearHistory);
  setDockMode(state.dockMode);
}

// A view switch while the experience is open closes it first, unless Run is busy.
onBeforeSwitch(() => (isOpen() ? closeSmartScanExperience(false) : true));
onBoot('wire', wireSmartScan);

registerView('smart-scan', {
  api: { handleSmartDockAction, closeSmartScanExperience, openHistory, closeHistory, isOpen },
});
