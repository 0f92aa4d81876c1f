// What the Duplicates view wires at boot and offers the other views.
//
// Takes from 10-scan.js: cancelDupes, findDupes, findSimilarImages, populateDupePresets, rescanDupes,
//   state (similarThreshold), storedThreshold;
// from 20-groups.js: autoSelectDupes, cleanDupes, onListEvent, renderDupes;
// from 40-compare.js: closeCompare, onCompareKey, openCompare.

function wireDupes() {
  state.similarThreshold = storedThreshold();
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
