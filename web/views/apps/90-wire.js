// What the Applications view wires at boot and offers the other views.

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
      appsFilter = chip.dataset.filter || 'all';
      applyAppsFilter();
    });
  }
}

// Entering the view loads nothing: the user starts with the action button.
registerView('apps', { api: { renderApps, listApps, daysSinceUsed, notUsedLabel } });
onBoot('wire', wireApps);
