// The groups a scan found, drawn as a windowed list: the ticks, Select
// extras and the move of the ticked files to the Trash.
//
// Takes from 10-scan.js: renderSensitivity,
//   state (dupeGroups, dupeList, similarShown, thumbWatch, tickedPaths);
// from 30-previews.js: stopThumbs, thumbHtml, watchThumbs;
// from 40-compare.js: openCompare.

const MOVE_LABEL = 'Move to Trash';

const sumWasted = (groups) => groups.reduce((s, g) => s + (Number(g && g.wasted) || 0), 0);

/**
 * Shows a group list: text under the title; options title, why, emptyMsg,
 * similar (look-alike wording, the sensitivity slider), thumbs (preview slots,
 * Compare buttons), notes (sentences on what the scan could not read or that
 * it stopped, shown above the list; with any, an empty list reads without its
 * 🎉, since it is not known to be clean).
 */
function renderDupes(groups, text, options = {}) {
  const list = asList(groups);
  const opts = options || {};
  const similar = !!opts.similar;
  const thumbs = !!opts.thumbs;
  $('dupes-title').textContent = opts.title || 'Duplicates found';
  $('dupes-sub').textContent = String(text ?? '');
  $('dupes-wasted').textContent = formatBytes(sumWasted(list));
  const notes = asList(opts.notes).filter((n) => typeof n === 'string' && n);
  showNotes(notes);

  const sens = $('dupes-sens');
  if (similar) renderSensitivity(sens);
  else sens.textContent = '';

  state.dupeGroups = list;
  state.similarShown = similar;
  state.tickedPaths.clear();
  const box = $('dupes-list');
  stopThumbs();
  box.classList.toggle('thumbs', thumbs);
  if (!list.length) {
    let empty = opts.emptyMsg || 'No duplicate files found. 🎉';
    if (notes.length) empty = empty.replace(/\s*🎉\s*$/u, '');
    state.dupeList = windowList(box, [], null, { head: `<p class="res-empty">${escapeHtml(empty)}</p>` });
  } else {
    const word = similar ? ['look-alike', 'look-alikes'] : ['copy', 'copies'];
    if (thumbs) watchThumbs();
    state.dupeList = windowList(box, list, (g, gi) => groupHtml(g, gi, word, thumbs), {
      head: `<div class="why-row">${whyHtml(opts.why || WHY.dupes)}</div>`,
      wire: (root) => {
        if (thumbs) for (const slot of root.querySelectorAll('.dupe-thumb:not(.fetched)')) state.thumbWatch?.observe(slot);
      },
    });
    wireWhyToggles(box);
  }
  updateDupesButton();
  scanPhase('dupes', 'results');
}

/** The notes above the list, one line each; hidden when there are none. */
function showNotes(notes) {
  const box = $('dupes-notes');
  if (!box) return;
  box.textContent = '';
  for (const n of notes) {
    const line = document.createElement('p');
    setCodeText(line, n);
    box.append(line);
  }
  box.hidden = notes.length === 0;
}

/** One group: its head (size, count, waste; Compare with previews), then a row per file; word is the count's noun, one and many. */
function groupHtml(g, gi, word, thumbs) {
  const files = asList(g && g.files);
  const head = '<div class="dupe-head">' +
    `<span><b>${formatBytes(g.size)}</b> · ${files.length} ${word[files.length === 1 ? 0 : 1]} · wastes ${formatBytes(g.wasted)}</span>` +
    (thumbs ? `<button type="button" class="btn btn-small dupe-compare" data-group="${gi}">🔍 Compare</button>` : '') +
    '</div>';
  let rows = '';
  files.forEach((f, fi) => {
    const path = pathOf(f);
    const ticked = state.tickedPaths.has(path) ? ' checked' : '';
    rows += '<div class="dupe-row">' +
      `<input type="checkbox" class="dupe-chk" data-path="${escapeHtml(path)}"` +
      ` aria-label="${escapeHtml(String(f && f.name != null ? f.name : path))}"${ticked}>` +
      (thumbs ? thumbHtml(gi, path) : '') +
      `<span class="dupe-name" title="${escapeHtml(path)}">${nameHtml(f && f.name)}</span>` +
      `<span class="dupe-tag${fi === 0 ? ' keep' : ''}">${fi === 0 ? 'keep (suggested)' : 'copy'}</span>` +
      '</div>';
  });
  return `<div class="dupe-group">${head}${rows}</div>`;
}

const pathOf = (f) => String(f && f.path != null ? f.path : '');

/** The ticked files, in the order of the list: {path, size}. */
function tickedDupes() {
  const out = [];
  if (!state.tickedPaths.size) return out;
  for (const g of state.dupeGroups) {
    for (const f of asList(g && g.files)) {
      const path = pathOf(f);
      if (state.tickedPaths.has(path)) out.push({ path, size: Number(f.size) || 0 });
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
  const extras = $('dupes-autoselect');
  if (extras) extras.disabled = !state.dupeGroups.some((g) => asList(g && g.files).length > 1);
}

/** Ticks every file but the first of each group. */
function autoSelectDupes() {
  state.tickedPaths.clear();
  for (const g of state.dupeGroups) {
    const files = asList(g && g.files);
    files.forEach((f, i) => { if (i > 0) state.tickedPaths.add(pathOf(f)); });
  }
  state.dupeList?.redraw();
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
  // The undo journal stamps each move in whole seconds.
  const since = Math.floor(Date.now() / 1000);
  let moved;
  let gone;
  try {
    moved = finiteNumber(await invoke('move_to_trash', { paths }));
    gone = await movedPaths(paths, moved, since);
  } catch (e) {
    toast(messageOf(e), 'error');
    updateDupesButton();
    return;
  }
  movedToast(moved, paths, `${moved} copy(ies) moved to Trash. Empty the Trash to reclaim the space.`);
  if (gone.size) takeOut(gone);
  updateDupesButton();
}

/**
 * Which of the paths sent went to the Trash. The move answers a count: all
 * of them or none is plain from it; when it moved only some, the undo journal
 * names those it took (its entries since the move began). A path the journal
 * does not name stays in the list: a file still on the disk never leaves it.
 */
async function movedPaths(paths, moved, since) {
  const sent = new Set(paths);
  if (moved >= sent.size) return sent;
  const gone = new Set();
  if (moved <= 0) return gone;
  let entries;
  try {
    entries = asList(await invoke('recent_removals', {}));
  } catch {
    return gone;
  }
  for (const e of entries) {
    const original = e && typeof e.original === 'string' ? e.original : '';
    if (sent.has(original) && finiteNumber(e.ts) >= since) gone.add(original);
  }
  return gone;
}

/**
 * Takes the moved files out of their groups and figures the groups again
 * from what is left: a group down to one file is no longer one, and the
 * total at the top is the sum of what the groups left waste.
 */
function takeOut(gone) {
  const kept = [];
  for (const g of state.dupeGroups) {
    const files = asList(g && g.files);
    const left = files.filter((f) => !gone.has(pathOf(f)));
    if (left.length === files.length) kept.push(g);
    else if (left.length > 1) kept.push(refigured(g, left));
  }
  for (const p of gone) state.tickedPaths.delete(p);
  state.dupeGroups = kept;
  $('dupes-wasted').textContent = formatBytes(sumWasted(kept));
  if (kept.length) {
    state.dupeList?.set(kept);
    return;
  }
  stopThumbs();
  const left = state.similarShown ? 'No look-alikes left — each group is down to one picture.'
    : 'No duplicates left — each group is down to one file.';
  state.dupeList = windowList($('dupes-list'), [], null, { head: `<p class="res-empty">${escapeHtml(left)}</p>` });
}

/**
 * A group with some of its files gone: its size is its largest file's and it
 * wastes the rest, as the scans count it (a file of no readable size counts
 * as the group's size).
 */
function refigured(g, files) {
  const own = finiteNumber(g.size);
  const sizes = files.map((f) => {
    const n = Number(f && f.size);
    return Number.isFinite(n) && n >= 0 ? n : own;
  });
  const size = Math.max(...sizes);
  const total = sizes.reduce((s, n) => s + n, 0);
  return { ...g, size, wasted: total - size, files };
}

/** A tick of one row; a Compare button or a preview opens the comparison. */
function onListEvent(e) {
  const chk = e.target.closest('.dupe-chk');
  if (chk && e.type === 'change') {
    if (chk.checked) state.tickedPaths.add(chk.dataset.path);
    else state.tickedPaths.delete(chk.dataset.path);
    updateDupesButton();
    return;
  }
  if (e.type !== 'click') return;
  const opener = e.target.closest('.dupe-compare, .dupe-thumb.clickable');
  if (opener) openCompare(Number(opener.dataset.group));
}
