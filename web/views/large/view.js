// The Large Files view: a folder's junk, large and old files by category,
// with totals by file type; the ticked files move to the Trash.
//
// The view is built on the page's generic scan section: the section names the
// command to call (data-command) and whether a folder must be chosen first
// (data-needs-folder); setupScanViews wires every such section at start-up.
// Names and paths reach the page escaped or as text.
//
// Each block's files are a windowed list. A file can sit in two blocks (an
// old log is junk and old): its tick is one, kept by path in the section's
// state, shown in both blocks, counted, asked about and moved once; the rows
// in the document are drawn from the ticks, and every count and action reads
// the blocks' files and the ticks, not the rows.
//
// What the scan could not read below its folder is read once from the
// progress slot after the scan answered and shown beside the results; the
// empty state with 🎉 appears only when nothing was skipped.

const {
  $, invoke, messageOf, toast, movedToast, confirmAction, formatBytes, formatNumber, escapeHtml, nameHtml, pickFolder,
  runProgressScan, progressCompact, pathIsProtected, applyFdaWarn,
  registerView, onBoot, quickScanBar, WHY, whyHtml, wireWhyToggles, windowList, setCodeNote, asList,
} = window.keelbrix;

const CAT_ICONS = Object.freeze({ junk: '🧽', large: '📦', old: '🗓️', caches: '🗂️', logs: '📋' });
const DEFAULT_ICON = '📁';
const CLEAN_LABEL = 'Clean selected';
const SCAN_LABEL = 'Scan';
const DONE_PAUSE_MS = 350;
const TYPE_CHIPS = 8;

const own = (obj, key) => (Object.prototype.hasOwnProperty.call(obj, key) ? obj[key] : undefined);
const pathOf = (f) => String(f && f.path != null ? f.path : '');
const sizeOf = (f) => Number(f && f.size) || 0;

// Per scan section: the windowed list of each block shown, in order, and the
// paths ticked.
const sectionStates = new WeakMap();

function stateOf(section) {
  let state = sectionStates.get(section);
  if (!state) {
    state = { lists: [], ticked: new Set() };
    sectionStates.set(section, state);
  }
  return state;
}

/** The parts of a scan section, found by their place in it. */
function partsOf(section) {
  const q = (sel) => section.querySelector(sel);
  return {
    section,
    key: section.dataset.command,
    hero: q('.hero'),
    button: q('.scan-round'),
    results: q('.res'),
    root: q('#large-root'),
    skipped: q('.scan-skipped'),
    total: q('#large-total'),
    types: q('.type-bar'),
    cats: q('.scan-cats'),
    selall: q('#large-selall'),
    rescan: q('#large-rescan'),
    clean: q('#large-clean'),
  };
}

function largeParts() {
  const section = $('large-section');
  return section ? partsOf(section) : null;
}

function setScanning(p, on) {
  p.button.classList.toggle('scanning', on);
  p.button.textContent = on ? 'Scanning' : SCAN_LABEL;
}

/**
 * begin_scan, the poller showing the compact progress in the button, then
 * the command; the answer with what the scan could not read ('' for nothing).
 */
async function scanWithProgress(p, path) {
  setScanning(p, true);
  const scan = await runProgressScan(p.section.dataset.command, { path }, {
    render: (sample) => { p.button.textContent = progressCompact(sample, p.key); },
    key: p.key, skipped: true,
  });
  if (scan.error) {
    setScanning(p, false);
    toast(messageOf(scan.error), 'error');
    return null;
  }
  return { result: scan.answer, skipped: scan.skipped };
}

/** The round Scan button: the folder picker (when the section needs one), then the scan. */
async function runScan(p) {
  let path = '';
  if (p.section.hasAttribute('data-needs-folder')) {
    path = await pickFolder('Choose a folder to scan');
    if (!path) return;
  }
  const scan = await scanWithProgress(p, path);
  if (!scan) return;
  p.button.textContent = 'Done';
  setTimeout(() => {
    setScanning(p, false);
    p.hero.hidden = true;
    renderScanInto(p, scan.result, scan.skipped);
  }, DONE_PAUSE_MS);
}

/** A quick-scan chip: the folder at once, and the access notice for the private folders. */
async function scanLargeIn(path) {
  const p = largeParts();
  if (!p) return;
  p.results.hidden = true;
  p.hero.hidden = false;
  const scan = await scanWithProgress(p, path);
  if (!scan) return;
  setScanning(p, false);
  p.hero.hidden = true;
  renderScanInto(p, scan.result, scan.skipped);
  if (pathIsProtected(path)) applyFdaWarn(p.results, 'this list');
}

/** The quick-scan bar: filled once per page load, on the first entry into the view. */
function populateLargePresets() {
  return quickScanBar('large-presets', { onFolder: scanLargeIn });
}

/** Shows a ScanResult in the section, with what the scan could not read ('' for nothing). */
function renderScanInto(p, result, skipped = '') {
  const categories = asList(result && result.categories);
  const byType = asList(result && result.by_type);
  p.results.querySelectorAll(':scope > .fda-warn').forEach((n) => n.remove());
  p.root.textContent = String(result && result.root != null ? result.root : '');
  setCodeNote(p.skipped, skipped);
  p.total.textContent = formatBytes(categories.reduce((s, c) => s + (Number(c && c.size) || 0), 0));

  const buckets = byType.filter((b) => (Number(b && b.size) || 0) > 0).slice(0, TYPE_CHIPS);
  p.types.innerHTML = buckets.length
    ? '<span class="type-caption">By file type</span>' + buckets.map((b) => {
      const ext = String(b.ext ?? '');
      return `<span class="type-chip"><i class="type-dot"></i><b>${escapeHtml(ext || '—')}</b> ${formatBytes(b.size)} · ${formatNumber(b.count)}</span>`;
    }).join('')
    : '';

  const shown = categories.filter((c) => (Number(c && c.count) || 0) > 0);
  const state = stateOf(p.section);
  state.ticked.clear();
  state.lists = [];
  if (!shown.length) {
    // Nothing found is no clean bill when part of the folder went unread.
    p.cats.innerHTML = skipped
      ? '<p class="res-empty">Nothing to clean in the folders that could be read.</p>'
      : '<p class="res-empty">Nothing to clean here. 🎉</p>';
  } else {
    const filesOf = (c) => asList(c.files);
    p.cats.innerHTML = `<div class="why-row">${whyHtml(WHY.large)}</div>` + shown.map((c) => {
      const files = filesOf(c);
      return `<div class="scan-cat" data-key="${escapeHtml(c.key)}">` +
        // The head is a button: click, Enter or Space opens and closes the block.
        '<button type="button" class="scan-cat-head" aria-expanded="false">' +
          `<span class="scan-ic">${own(CAT_ICONS, String(c.key ?? '')) || DEFAULT_ICON}</span>` +
          `<span class="scan-cat-main"><b>${escapeHtml(c.label)}</b>` +
          `<span class="scan-cat-count">${formatNumber(c.count)} items · showing the ${files.length} largest</span></span>` +
          `<span class="scan-size">${formatBytes(c.size)}</span><span class="chev">›</span>` +
        '</button><div class="scan-cat-body"></div></div>';
    }).join('');
    wireWhyToggles(p.cats);
    const bodies = p.cats.querySelectorAll('.scan-cat-body');
    state.lists = shown.map((c, k) => windowList(bodies[k], filesOf(c), (f) => scanRowHtml(f, state.ticked)));
  }
  p.selall.checked = false;
  updateScanClean(p);
  p.results.hidden = false;
}

/** One file of a block: its tick (from the ticked paths), its name (the whole path as the tooltip), its size. */
function scanRowHtml(f, ticked) {
  const path = pathOf(f);
  const size = sizeOf(f);
  return '<label class="scan-row">' +
    `<input type="checkbox" class="scan-chk" data-path="${escapeHtml(path)}" data-size="${size}"${ticked.has(path) ? ' checked' : ''}>` +
    `<span class="scan-name" title="${escapeHtml(path)}">${nameHtml(f && f.name)}</span>` +
    `<span class="scan-size">${formatBytes(size)}</span></label>`;
}

/** The ticked files, each once, in the order of the blocks: path → size. */
function tickedFiles(state) {
  const out = new Map();
  if (!state.ticked.size) return out;
  for (const list of state.lists) {
    for (const f of list.items) {
      const path = pathOf(f);
      if (state.ticked.has(path) && !out.has(path)) out.set(path, sizeOf(f));
    }
  }
  return out;
}

function updateScanClean(p) {
  const ticked = tickedFiles(stateOf(p.section));
  let size = 0;
  for (const s of ticked.values()) size += s;
  p.clean.disabled = ticked.size === 0;
  p.clean.textContent = ticked.size ? `Clean ${ticked.size} item(s) · ${formatBytes(size)}` : CLEAN_LABEL;
}

/** "Select all": every file of every block, open or closed, ticked or none. */
function selectAllScan(p, on) {
  const state = stateOf(p.section);
  state.ticked.clear();
  if (on) for (const list of state.lists) for (const f of list.items) state.ticked.add(pathOf(f));
  for (const list of state.lists) list.redraw();
  updateScanClean(p);
}

/** A tick of one row: the file's tick, shown in every block holding it. */
function onScanTick(p, e) {
  const chk = e.target.closest('.scan-chk');
  if (!chk) return;
  const { path } = chk.dataset;
  const state = stateOf(p.section);
  if (chk.checked) state.ticked.add(path);
  else state.ticked.delete(path);
  for (const c of p.cats.querySelectorAll('.scan-chk')) if (c.dataset.path === path) c.checked = chk.checked;
  updateScanClean(p);
}

async function cleanScan(p) {
  const state = stateOf(p.section);
  const paths = [...tickedFiles(state).keys()];
  if (!paths.length) return;
  if (!(await confirmAction(`Move ${paths.length} item(s) to the Trash?`))) return;
  p.clean.disabled = true;
  p.clean.textContent = 'Moving to Trash…';
  let moved;
  try {
    moved = Number(await invoke('move_to_trash', { paths })) || 0;
  } catch (e) {
    toast(messageOf(e), 'error');
    updateScanClean(p);
    return;
  }
  movedToast(moved, paths, `${moved} item(s) moved to Trash. Empty the Trash to reclaim the space.`);
  // The files sent leave every block; the blocks' totals stay as scanned.
  const gone = new Set(paths);
  for (const path of gone) state.ticked.delete(path);
  for (const list of state.lists) {
    const kept = list.items.filter((f) => !gone.has(pathOf(f)));
    if (kept.length !== list.items.length) list.set(kept);
  }
  updateScanClean(p);
}

/** Wires every generic scan section of the page once. */
function setupScanViews() {
  for (const section of document.querySelectorAll('.scan-section[data-command]')) {
    const p = partsOf(section);
    p.button?.addEventListener('click', () => { runScan(p); });
    p.rescan?.addEventListener('click', () => {
      p.results.hidden = true;
      p.hero.hidden = false;
    });
    p.selall?.addEventListener('change', () => selectAllScan(p, p.selall.checked));
    // One listener each for every block's head and rows, drawn or not.
    p.cats?.addEventListener('change', (e) => onScanTick(p, e));
    p.cats?.addEventListener('click', (e) => {
      const head = e.target.closest('.scan-cat-head');
      if (head) head.setAttribute('aria-expanded', String(head.parentElement.classList.toggle('open')));
    });
    p.clean?.addEventListener('click', () => { cleanScan(p); });
  }
}

registerView('large', { enter: populateLargePresets, api: { scanLargeIn } });
onBoot('scan-views', setupScanViews);
