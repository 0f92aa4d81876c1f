// The Leftovers tab: support files of apps that are gone, each moved to the
// Trash or removed for good.
//
// Takes from 10-list.js: state (orphanItems, orphanList, orphansRun, orphanTicks), text, TRASH_LABEL.

const FREE_LABEL = 'Free up space';

async function loadOrphans() {
  const area = $('apps-orphans');
  if (!area) return;
  const run = ++state.orphansRun;
  state.orphanItems = [];
  state.orphanTicks.clear();
  state.orphanList = null;
  area.innerHTML = '<p class="apps-empty orph-status">Looking for leftover files from removed apps…</p>';
  const line = area.querySelector('.orph-status');
  const scan = await runProgressScan('find_orphans', {}, {
    render: (sample) => { line.textContent = progressText('Looking for leftovers', sample, 'orphans', 'checked'); },
    key: 'orphans', current: () => run === state.orphansRun,
  });
  if (!scan) return;
  if (scan.error) {
    area.innerHTML = `<p class="apps-empty">${escapeHtml(messageOf(scan.error))}</p>`;
    return;
  }
  renderOrphans(area, asList(scan.answer));
}

function renderOrphans(area, items) {
  if (!items.length) {
    area.innerHTML = '<p class="apps-empty">✓ No orphaned app files found.</p>';
    return;
  }
  state.orphanItems = items;
  const total = items.reduce((s, f) => s + orphanSize(f), 0);
  area.innerHTML =
    `<p class="orph-summary">${formatNumber(items.length)} leftover item(s) from apps you no longer have · ${formatBytes(total)}. Review before removing.</p>` +
    whyHtml(WHY.orphans) +
    '<div class="orph-list"></div>' +
    '<div class="orph-bar action-bar">' +
      '<label class="orph-all-label"><input type="checkbox" class="orph-all"> Select all</label>' +
      `<button type="button" class="btn orph-trash" disabled>${TRASH_LABEL}</button>` +
      `<button type="button" class="btn primary orph-free" disabled>${FREE_LABEL}</button>` +
    '</div>';
  wireWhyToggles(area);
  state.orphanList = windowList(area.querySelector('.orph-list'), items, orphanRowHtml);
}

const orphanPath = (f) => text(f && f.path);
const orphanSize = (f) => Number(f && f.size) || 0;

/** The folder holding a leftover, in its short home form: two leftovers may share a name. */
function orphanFolder(f) {
  const path = orphanPath(f);
  const cut = path.lastIndexOf('/');
  return tildePath(cut > 0 ? path.slice(0, cut) : '/');
}

function orphanRowHtml(f) {
  const path = orphanPath(f);
  return `<label class="orph-row" title="${escapeHtml(path)}">` +
      `<input type="checkbox" class="orph-chk" data-path="${escapeHtml(path)}"${state.orphanTicks.has(path) ? ' checked' : ''}>` +
      `<span class="orph-name">${nameHtml(f && f.name)}</span>` +
      `<span class="orph-folder">${nameHtml(orphanFolder(f))}</span>` +
      `<span class="orph-size">${formatBytes(orphanSize(f))}</span>` +
    '</label>';
}

// The leftovers the question before removing for good names, one a line.
const NAMED_IN_QUESTION = 12;

/** The ticked leftovers' short paths, one a line; past the first few, how many more. */
function orphanLines(items) {
  const lines = items.slice(0, NAMED_IN_QUESTION).map((f) => isolate(tildePath(orphanPath(f))));
  const more = items.length - lines.length;
  if (more > 0) lines.push(`…and ${formatNumber(more)} more`);
  return lines.join('\n');
}

/** The ticked leftovers, in the order of the list. */
function tickedOrphans() {
  return state.orphanTicks.size ? state.orphanItems.filter((f) => state.orphanTicks.has(orphanPath(f))) : [];
}

function updateOrphanButtons() {
  const area = $('apps-orphans');
  const ticked = tickedOrphans();
  const size = ticked.reduce((s, f) => s + orphanSize(f), 0);
  const free = area?.querySelector('.orph-free');
  const trash = area?.querySelector('.orph-trash');
  if (free) {
    free.disabled = ticked.length === 0;
    free.textContent = ticked.length ? `Free up ${formatBytes(size)}` : FREE_LABEL;
  }
  if (trash) trash.disabled = ticked.length === 0;
}

/** The tab's ticks (one row's, Select all's) and buttons, for every row drawn or not. */
function onOrphansEvent(e) {
  if (e.type === 'change') {
    const chk = e.target.closest('.orph-chk');
    if (chk) {
      if (chk.checked) state.orphanTicks.add(chk.dataset.path);
      else state.orphanTicks.delete(chk.dataset.path);
    } else if (e.target.closest('.orph-all')) {
      state.orphanTicks.clear();
      if (e.target.checked) for (const f of state.orphanItems) state.orphanTicks.add(orphanPath(f));
      state.orphanList?.redraw();
    } else return;
    updateOrphanButtons();
    return;
  }
  if (e.target.closest('.orph-free')) freeOrphans();
  else if (e.target.closest('.orph-trash')) trashOrphans();
}

async function freeOrphans() {
  const items = tickedOrphans();
  const paths = items.map(orphanPath);
  if (!paths.length) return;
  const question = `Permanently remove ${paths.length} leftover item(s) from apps you no longer have?\n\n` +
    `${orphanLines(items)}\n\nThis frees the space now (doesn't go to the Trash).`;
  if (!(await confirmAction(question))) return;
  let answer;
  try {
    answer = await invoke('delete_paths', { paths });
  } catch (e) {
    toast(messageOf(e), 'error');
    return;
  }
  const removed = Number(answer && answer[0]) || 0;
  const freed = Number(answer && answer[1]) || 0;
  recordFreed(freed);
  toast(`Freed ${formatBytes(freed)} — removed ${removed} leftover(s).`, 'success');
  loadOrphans();
}

async function trashOrphans() {
  const paths = tickedOrphans().map(orphanPath);
  if (!paths.length) return;
  if (!(await confirmAction(`Move ${paths.length} leftover item(s) to the Trash? (Empty the Trash to reclaim the space.)`))) return;
  let moved;
  try {
    moved = Number(await invoke('move_to_trash', { paths })) || 0;
  } catch (e) {
    toast(messageOf(e), 'error');
    return;
  }
  toast(`${moved} item(s) moved to Trash.`, 'success');
  loadOrphans();
}
