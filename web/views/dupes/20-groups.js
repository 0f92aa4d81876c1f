// The groups a scan found, drawn as a windowed list: the ticks, Select
// extras and the move of the ticked files to the Trash.
//
// Takes from 10-scan.js: renderSensitivity, state (dupeGroups, dupeList, thumbWatch, tickedPaths);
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
  for (const g of state.dupeGroups) {
    if (Array.isArray(g && g.files)) g.files = g.files.filter((f) => !gone.has(pathOf(f)));
  }
  for (const p of gone) state.tickedPaths.delete(p);
  state.dupeList?.set(state.dupeGroups);
  updateDupesButton();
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
