// The Duplicates view: exact duplicates of a folder or of the personal
// folders, look-alike photos with previews and the comparison overlay; the
// user keeps one file of each group and moves the ticked others to the Trash.
//
// The Smart Scan shows its own duplicate and look-alike results through this
// view's renderDupes (published in the view's api with openCompare). Every name and path from the back end
// reaches the page escaped or as text. The list is windowed: the ticks live
// in tickedPaths, the rows in the document are drawn from it, and every
// action reads the groups and the ticks, not the rows.

const {
  $, scanPhase, invoke, messageOf, toast, movedToast, confirmAction, formatBytes, escapeHtml, nameHtml, pickFolder,
  beginScan, startProgress, stopProgress, cacheProgress, progressText, cancelScan,
  hasFullDisk, openFdaGuide, storageGet, storageSet, registerView, onBoot, quickScanBar,
  WHY, whyHtml, wireWhyToggles, windowList,
} = window.keelbrix;

const THRESHOLD_KEY = 'keelbrix.simThreshold';
const DEFAULT_THRESHOLD = 10;
const LOADING_TEXT = 'Looking for duplicates… (may take a while on large folders)';
const MOVE_LABEL = 'Move to Trash';
const JPEG_PREFIX = 'data:image/jpeg;base64,';
// Previews are fetched for the slots this close to sight (px above and below).
const THUMB_MARGIN = '800px 0px';

// The groups shown now (the overlay reads them by position), the windowed
// list drawing them, and the paths ticked to move.
let dupeGroups = [];
let dupeList = null;
const tickedPaths = new Set();
// The look-alike sensitivity in use, read from storage when the view is wired.
let similarThreshold = DEFAULT_THRESHOLD;
// The folder of the last look-alike folder scan since the page loaded.
let similarFolder = null;
// Exact-duplicate scans still out, and those the user cancelled: a cancelled
// one answers an empty list, which is not a result to show.
let scanSeq = 0;
const exactRunning = new Set();
const cancelledRuns = new Set();
// The previews of the list shown: which slots come into sight, and those
// waiting for their turn (fetched one at a time, in the order they came).
let thumbWatch = null;
const thumbQueue = [];
let thumbFetching = false;
// Previews already fetched, by path (the image address, or '' for none), so
// that a row scrolled out and back in shows its preview at once; the oldest
// go first past THUMB_KEEP.
const thumbAnswers = new Map();
const THUMB_KEEP = 2000;

function storedThreshold() {
  const n = Number(storageGet(THRESHOLD_KEY));
  return Number.isFinite(n) && n !== 0 ? n : DEFAULT_THRESHOLD;
}

function sensitivityLabel(v) {
  if (v <= 6) return 'Near-identical';
  if (v <= 12) return 'Balanced';
  return 'Loose';
}

/** The quick-scan bar: filled once per page load, on the first entry into the view. */
function populateDupePresets() {
  return quickScanBar('dupes-presets', {
    first: [{ label: 'Personal folders', onClick: findDupesPersonal }],
    onFolder: runDupeScan,
    last: [{ label: '🖼️ Similar images…', onClick: findSimilarImages, accent: true }],
  });
}

/** The three kinds of scan share these steps; answer(result) gives the groups and what to show. */
async function runScanOf({ command, args, label, key, noun, firstText, exact }, answer) {
  const run = ++scanSeq;
  scanPhase('dupes', 'loading');
  const line = $('dupes-progress');
  if (line) line.textContent = firstText || LOADING_TEXT;
  if (exact) exactRunning.add(run);
  try {
    await beginScan();
    startProgress((sample) => {
      if (line) line.textContent = progressText(label, sample, key, noun);
    });
    let result;
    try {
      result = await invoke(command, args);
    } catch (e) {
      stopProgress();
      scanPhase('dupes', 'hero');
      toast(messageOf(e), 'error');
      return;
    }
    if (cancelledRuns.has(run)) {
      stopProgress();
      scanPhase('dupes', 'hero');
      toast('Scan cancelled.');
      return;
    }
    cacheProgress(key);
    stopProgress();
    const { groups, text, options } = answer(result);
    renderDupes(groups, text, options);
  } finally {
    exactRunning.delete(run);
    cancelledRuns.delete(run);
  }
}

/** Scan: the folder picker, then a duplicate scan of the chosen folder. */
async function findDupes() {
  const path = await pickFolder('Choose a folder to scan for duplicates');
  if (path) await runDupeScan(path);
}

function runDupeScan(path) {
  return runScanOf(
    { command: 'find_duplicates', args: { path }, label: 'Comparing files', key: 'dupes', noun: 'checked', exact: true },
    (groups) => ({ groups, text: path, options: {} }),
  );
}

/** The personal folders; without Full Disk Access the guide instead (macOS would ask per folder). */
async function findDupesPersonal() {
  if (!(await hasFullDisk())) {
    openFdaGuide();
    return;
  }
  await runScanOf(
    { command: 'scan_personal_duplicates', args: {}, label: 'Comparing your personal folders', key: 'dupes-personal', noun: 'checked', exact: true },
    (scan) => ({ groups: scan && scan.groups, text: scan && scan.root, options: {} }),
  );
}

/** Look-alike photos of a folder (the picker without one), at the sensitivity given or in use. */
async function findSimilarImages(folder, threshold) {
  let path = folder;
  if (!path) {
    path = await pickFolder('Choose a folder to scan for similar images');
    if (!path) return;
  }
  similarFolder = path;
  if (threshold !== undefined && threshold !== null) similarThreshold = Number(threshold);
  await runScanOf(
    {
      command: 'find_similar_images', args: { path, threshold: similarThreshold },
      label: 'Analyzing images', key: 'similar', noun: 'scanned',
      firstText: 'Analyzing images… (perceptual hashing)',
    },
    (groups) => ({
      groups,
      text: `Similar images in ${path}`,
      options: {
        title: 'Similar images found', why: WHY.similar,
        emptyMsg: 'No similar images found at this sensitivity. 🎉', similar: true, thumbs: true,
      },
    }),
  );
}

/** The cancel button: an exact-duplicate scan then ends on the start screen, not on an empty result. */
function cancelDupes() {
  for (const run of exactRunning) cancelledRuns.add(run);
  cancelScan();
}

function renderSensitivity(box) {
  box.innerHTML = '<div class="sens-box">' +
    '<div class="sens-top"><span class="sens-caption">Match sensitivity</span><b class="sens-label"></b></div>' +
    '<input type="range" class="sens-slider" min="2" max="20" step="2">' +
    '<div class="sens-ends"><span>Near-identical</span><span>Loose</span></div></div>';
  const slider = box.querySelector('.sens-slider');
  const label = box.querySelector('.sens-label');
  slider.value = String(similarThreshold);
  label.textContent = sensitivityLabel(Number(slider.value));
  slider.addEventListener('input', () => { label.textContent = sensitivityLabel(Number(slider.value)); });
  slider.addEventListener('change', () => {
    const v = Number(slider.value);
    storageSet(THRESHOLD_KEY, String(v));
    if (similarFolder) findSimilarImages(similarFolder, v);
  });
}

const sumWasted = (groups) => groups.reduce((s, g) => s + (Number(g && g.wasted) || 0), 0);

/**
 * Shows a group list: text under the title; options title, why, emptyMsg,
 * similar (look-alike wording, the sensitivity slider), thumbs (preview slots,
 * Compare buttons).
 */
function renderDupes(groups, text, options = {}) {
  const list = Array.isArray(groups) ? groups : [];
  const opts = options || {};
  const similar = !!opts.similar;
  const thumbs = !!opts.thumbs;
  $('dupes-title').textContent = opts.title || 'Duplicates found';
  $('dupes-sub').textContent = String(text ?? '');
  $('dupes-wasted').textContent = formatBytes(sumWasted(list));

  const sens = $('dupes-sens');
  if (similar) renderSensitivity(sens);
  else sens.textContent = '';

  dupeGroups = list;
  tickedPaths.clear();
  const box = $('dupes-list');
  stopThumbs();
  box.classList.toggle('thumbs', thumbs);
  if (!list.length) {
    dupeList = windowList(box, [], null, { head: `<p class="res-empty">${escapeHtml(opts.emptyMsg || 'No duplicate files found. 🎉')}</p>` });
  } else {
    const word = similar ? 'look-alikes' : 'copies';
    if (thumbs) watchThumbs();
    dupeList = windowList(box, list, (g, gi) => groupHtml(g, gi, word, thumbs), {
      head: `<div class="why-row">${whyHtml(opts.why || WHY.dupes)}</div>`,
      wire: (root) => {
        if (thumbs) for (const slot of root.querySelectorAll('.dupe-thumb:not(.fetched)')) thumbWatch?.observe(slot);
      },
    });
    wireWhyToggles(box);
  }
  updateDupesButton();
  scanPhase('dupes', 'results');
}

/** One group: its head (size, count, waste; Compare with previews), then a row per file. */
function groupHtml(g, gi, word, thumbs) {
  const files = Array.isArray(g && g.files) ? g.files : [];
  const head = '<div class="dupe-head">' +
    `<span><b>${formatBytes(g.size)}</b> · ${files.length} ${word} · wastes ${formatBytes(g.wasted)}</span>` +
    (thumbs ? `<button type="button" class="btn btn-small dupe-compare" data-group="${gi}">🔍 Compare</button>` : '') +
    '</div>';
  let rows = '';
  files.forEach((f, fi) => {
    const path = pathOf(f);
    const ticked = tickedPaths.has(path) ? ' checked' : '';
    rows += '<div class="dupe-row">' +
      `<input type="checkbox" class="dupe-chk" data-path="${escapeHtml(path)}"${ticked}>` +
      (thumbs ? thumbHtml(gi, path) : '') +
      `<span class="dupe-name" title="${escapeHtml(path)}">${nameHtml(f && f.name)}</span>` +
      `<span class="dupe-tag${fi === 0 ? ' keep' : ''}">${fi === 0 ? 'keep (suggested)' : 'copy'}</span>` +
      '</div>';
  });
  return `<div class="dupe-group">${head}${rows}</div>`;
}

const pathOf = (f) => String(f && f.path != null ? f.path : '');

/** A file's preview slot: its preview when it was fetched before, else empty until it comes near sight. */
function thumbHtml(gi, path) {
  const attrs = `data-group="${gi}" data-path="${escapeHtml(path)}"`;
  if (!thumbAnswers.has(path)) return `<span class="dupe-thumb" ${attrs}></span>`;
  const src = thumbAnswers.get(path);
  return src
    ? `<span class="dupe-thumb fetched clickable" ${attrs}><img alt="" src="${escapeHtml(src)}"></span>`
    : `<span class="dupe-thumb fetched clickable no-preview" ${attrs}>🖼️</span>`;
}

/** Puts a preview into an image element, only when it is a JPEG data address. */
function previewImage(answer) {
  if (!isPreview(answer)) return null;
  const img = document.createElement('img');
  img.alt = '';
  img.src = answer;
  return img;
}

const isPreview = (answer) => typeof answer === 'string' && answer.startsWith(JPEG_PREFIX);

/**
 * The previews of the list shown: a slot is fetched once, when it comes near
 * sight; one request at a time, in the order the slots came.
 */
function watchThumbs() {
  const main = $('main');
  thumbWatch = new IntersectionObserver((seen, watch) => {
    for (const e of seen) {
      if (!e.isIntersecting) continue;
      watch.unobserve(e.target);
      thumbQueue.push(e.target);
    }
    pumpThumbs();
  }, { root: main && main.contains($('dupes-list')) ? main : null, rootMargin: THUMB_MARGIN });
}

function stopThumbs() {
  thumbWatch?.disconnect();
  thumbWatch = null;
  thumbQueue.length = 0;
}

async function pumpThumbs() {
  if (thumbFetching) return;
  thumbFetching = true;
  try {
    for (let slot = thumbQueue.shift(); slot; slot = thumbQueue.shift()) {
      if (!slot.isConnected || slot.classList.contains('fetched')) continue;
      await loadThumb(slot);
    }
  } finally {
    thumbFetching = false;
  }
}

async function loadThumb(slot) {
  slot.classList.add('fetched', 'clickable');
  const path = slot.dataset.path;
  let answer = '';
  try {
    answer = await invoke('image_thumb', { path, max: 160 });
  } catch { /* the faint symbol below */ }
  thumbAnswers.set(path, isPreview(answer) ? answer : '');
  if (thumbAnswers.size > THUMB_KEEP) thumbAnswers.delete(thumbAnswers.keys().next().value);
  const img = previewImage(answer);
  if (img) slot.replaceChildren(img);
  else {
    slot.classList.add('no-preview');
    slot.textContent = '🖼️';
  }
}

/** The ticked files, in the order of the list: {path, size}. */
function tickedDupes() {
  const out = [];
  if (!tickedPaths.size) return out;
  for (const g of dupeGroups) {
    for (const f of Array.isArray(g && g.files) ? g.files : []) {
      const path = pathOf(f);
      if (tickedPaths.has(path)) out.push({ path, size: Number(f.size) || 0 });
    }
  }
  return out;
}

function updateDupesButton() {
  const button = $('dupes-clean');
  if (!button) return;
  const ticked = tickedDupes();
  const size = ticked.reduce((s, f) => s + f.size, 0);
  button.disabled = ticked.length === 0;
  button.textContent = ticked.length ? `Move ${ticked.length} copy(ies) · ${formatBytes(size)}` : MOVE_LABEL;
}

/** Ticks every file but the first of each group. */
function autoSelectDupes() {
  tickedPaths.clear();
  for (const g of dupeGroups) {
    const files = Array.isArray(g && g.files) ? g.files : [];
    files.forEach((f, i) => { if (i > 0) tickedPaths.add(pathOf(f)); });
  }
  dupeList?.redraw();
  updateDupesButton();
}

async function cleanDupes() {
  const ticked = tickedDupes();
  if (!ticked.length) return;
  if (!(await confirmAction(`Move ${ticked.length} copy(ies) to the Trash?`))) return;
  const button = $('dupes-clean');
  button.disabled = true;
  button.textContent = 'Moving to Trash…';
  const paths = ticked.map((f) => f.path);
  let moved;
  try {
    moved = Number(await invoke('move_to_trash', { paths })) || 0;
  } catch (e) {
    toast(messageOf(e), 'error');
    updateDupesButton();
    return;
  }
  movedToast(moved, paths, `${moved} copy(ies) moved to Trash. Empty the Trash to reclaim the space.`);
  // The groups keep their place (the overlay reads them by position); their moved files leave them.
  const gone = new Set(paths);
  for (const g of dupeGroups) {
    if (Array.isArray(g && g.files)) g.files = g.files.filter((f) => !gone.has(pathOf(f)));
  }
  for (const p of gone) tickedPaths.delete(p);
  dupeList?.set(dupeGroups);
  updateDupesButton();
}

/** A tick of one row; a Compare button or a preview opens the comparison. */
function onListEvent(e) {
  const chk = e.target.closest('.dupe-chk');
  if (chk && e.type === 'change') {
    if (chk.checked) tickedPaths.add(chk.dataset.path);
    else tickedPaths.delete(chk.dataset.path);
    updateDupesButton();
    return;
  }
  if (e.type !== 'click') return;
  const opener = e.target.closest('.dupe-compare, .dupe-thumb.clickable');
  if (opener) openCompare(Number(opener.dataset.group));
}

/** "New scan": back to the start screen. */
function rescanDupes() {
  scanPhase('dupes', 'hero');
}

// ---------------------------------------------------------------------------
// The comparison overlay.

function flagBestResolution() {
  const cards = [...document.querySelectorAll('#cmp-grid .cmp-card')];
  let best = null;
  let most = 0;
  for (const card of cards) {
    const px = Number(card.dataset.pixels) || 0;
    if (px > most) {
      most = px;
      best = card;
    }
  }
  for (const card of cards) {
    const on = card === best;
    card.classList.toggle('best', on);
    const mark = card.querySelector('.cmp-best');
    if (on && !mark) {
      const span = document.createElement('span');
      span.className = 'cmp-best';
      span.textContent = ' ✓ best';
      card.querySelector('.cmp-name').append(span);
    } else if (!on && mark) mark.remove();
  }
}

async function loadCardDims(card, path) {
  let dims;
  try {
    dims = await invoke('image_dims', { path });
  } catch {
    return;
  }
  const w = Number(Array.isArray(dims) ? dims[0] : NaN);
  const h = Number(Array.isArray(dims) ? dims[1] : NaN);
  if (!Number.isFinite(w) || !Number.isFinite(h)) return;
  card.querySelector('.cmp-dims').textContent = `${w}×${h}`;
  card.dataset.pixels = String(w * h);
  if (card.isConnected) flagBestResolution();
}

async function loadCardPreview(card, path) {
  const area = card.querySelector('.cmp-img');
  let img = null;
  try {
    img = previewImage(await invoke('image_thumb', { path, max: 480 }));
  } catch { /* "Preview unavailable" below */ }
  if (img) area.replaceChildren(img);
  else area.textContent = 'Preview unavailable';
}

function keepOnly(files, keptIndex) {
  files.forEach((f, i) => {
    if (i === keptIndex) tickedPaths.delete(pathOf(f));
    else tickedPaths.add(pathOf(f));
  });
  dupeList?.redraw();
  updateDupesButton();
  closeCompare();
  toast(`Keeping ${String(files[keptIndex].name ?? '')} — the rest are selected to remove.`, 'success');
}

/** Opens the overlay for the group at this position of the list shown. */
function openCompare(index) {
  const group = dupeGroups[index];
  const overlay = $('cmp-overlay');
  if (!group || !overlay) return;
  const files = Array.isArray(group.files) ? group.files : [];
  $('cmp-sub').textContent = `${files.length} look-alikes · ${formatBytes(group.wasted)} reclaimable if you keep one`;
  const grid = $('cmp-grid');
  grid.innerHTML = files.map((f, i) => {
    const path = String(f && f.path != null ? f.path : '');
    return '<div class="cmp-card">' +
      '<div class="cmp-img">Loading…</div>' +
      `<b class="cmp-name" title="${escapeHtml(path)}">${nameHtml(f && f.name)}</b>` +
      `<div class="cmp-meta"><span class="cmp-dims">—</span> · ${formatBytes(f && f.size)}` +
      (i === 0 ? ' · <span class="cmp-largest">largest</span>' : '') + '</div>' +
      `<button type="button" class="btn cmp-keep" data-i="${i}">Keep this one</button>` +
      '</div>';
  }).join('');
  const cards = [...grid.querySelectorAll('.cmp-card')];
  cards.forEach((card, i) => {
    const path = String(files[i].path ?? '');
    card.querySelector('.cmp-keep').addEventListener('click', () => keepOnly(files, i));
    loadCardDims(card, path);
    loadCardPreview(card, path);
  });
  overlay.hidden = false;
}

function closeCompare() {
  const overlay = $('cmp-overlay');
  if (overlay) overlay.hidden = true;
}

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
}

registerView('dupes', {
  enter: populateDupePresets,
  api: { renderDupes, openCompare, closeCompare, findSimilarImages },
});
onBoot('wire', wireDupes);
