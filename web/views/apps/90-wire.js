// What the Applications view wires at boot and offers the other views.
//
// Takes from 10-list.js: applyAppsFilter, daysSinceUsed, listApps, notUsedLabel, renderApps,
//   state (appsFilter);
// from 20-leftovers-panel.js: onAppsListEvent;
// from 30-leftovers-tab.js: onOrphansEvent.

function wireApps() {
  $('apps-scan')?.addEventListener('click', () => { listApps(); });
  $('apps-rescan')?.addEventListener('click', () => { listApps(); });
  const list = $('apps-list');
  list?.addEventListener('click', onAppsListEvent);
  list?.addEventListener('change', onAppsListEvent);
  const orphans = $('apps-orphans');
  orphans?.addEventListener('click', onOrphansEvent);
  orphans?.addEventListener('change', onOrphansEvent);
  const chips = [...document.querySelectorAll('#apps-filters [data-filter]')];
  for (const chip of chips) {
    chip.addEventListener('click', () => {
      for (const c of chips) c.classList.toggle('active', c === chip);
      state.appsFilter = chip.dataset.filter || 'all';
      applyAppsFilter();
    });
  }
}

// Entering the view loads nothing: the user starts with the action button.
registerView('apps', { api: { renderApps, listApps, daysSinceUsed, notUsedLabel } });
onBoot('wire', wireApps);
