// What the Smart Scan wires at boot and offers the other views.

function wireSmartScan() {
  $('smart-scan')?.addEventListener('click', handleSmartDockAction);
  $('smart-scan-back')?.addEventListener('click', () => closeSmartScanExperience(true));
  $('history-btn')?.addEventListener('click', openHistory);
  $('history-close')?.addEventListener('click', closeHistory);
  $('history-clear')?.addEventListener('click', clearHistory);
  setDockMode(dockMode);
}

// A view switch while the experience is open closes it first, unless Run is busy.
onBeforeSwitch(() => (isOpen() ? closeSmartScanExperience(false) : true));
onBoot('wire', wireSmartScan);

registerView('smart-scan', {
  api: { handleSmartDockAction, closeSmartScanExperience, openHistory, closeHistory, isOpen },
});
