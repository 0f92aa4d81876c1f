// The quick-scan folders and the bar of chips that scans one of them, for
// the views that scan a folder (Duplicates, Large Files).

// The folders (common_dirs), asked for once per page load; every view shares
// the answer.
let commonDirsCall = null;
// The bars already filled: each is filled once, on the first entry into its view.
const filledQuickBars = new WeakSet();

/** The quick-scan folders, [{name, path}], asked for on first use; an empty list when the command fails. */
function commonDirs() {
  commonDirsCall ??= invoke('common_dirs', {})
    .then(asList)
    .catch(() => []);
  return commonDirsCall;
}

function quickChip(label, onClick, accent) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = accent ? 'chip accent' : 'chip';
  b.textContent = label;
  b.addEventListener('click', () => { onClick(); });
  return b;
}

/**
 * Fills the quick-scan bar of this id once: "Quick scan:", the chips of
 * first, a chip per quick-scan folder (its click calls onFolder with the
 * folder's path), then the chips of last. A chip is { label, onClick, accent }.
 */
async function quickScanBar(id, { first = [], onFolder, last = [] }) {
  const bar = $(id);
  if (!bar || filledQuickBars.has(bar)) return;
  filledQuickBars.add(bar);
  const dirs = await commonDirs();
  bar.textContent = '';
  const label = document.createElement('span');
  label.className = 'quick-label';
  label.textContent = 'Quick scan:';
  bar.append(label);
  for (const c of first) bar.append(quickChip(c.label, c.onClick, c.accent));
  for (const d of dirs) {
    const path = String(d && d.path != null ? d.path : '');
    bar.append(quickChip(String(d && d.name != null ? d.name : ''), () => onFolder(path)));
  }
  for (const c of last) bar.append(quickChip(c.label, c.onClick, c.accent));
}
