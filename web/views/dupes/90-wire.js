// What the Duplicates view wires at boot and offers the other views.

function wireDupes() {
  similarThreshold = storedThreshold();
  $('dupes-pick')?.addEventListener('click', () => { findDupes(); });
  $('dupes-autoselect')?.addEventListener('click', autoSelectDupes);
  $('dupes-clean')?.addEventListener('click', () => { cleanDupes(); });
  $('dupes-rescan')?.addEventListener('click', rescanDupes);
  $('dupes-cancel')?.addEventListener('click', cancelDupes);
  $('cmp-close')?.addEventListener('click', closeCompare);
  const list = $('dupes-list');
  list?.addEventListener('change', onListEvent);
  list?.addEventListener('click', onListEvent);
  const overlay = $('cmp-overlay');
  overlay?.addEventListener('click', (e) => { if (e.target === overlay) closeCompare(); });
  document.addEventListener('keydown', onCompareKey);
}

registerView('dupes', {
  enter: populateDupePresets,
  api: { renderDupes, openCompare, closeCompare, findSimilarImages },
});
onBoot('wire', wireDupes);
