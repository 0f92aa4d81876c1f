// The Trash view: how much the Trash holds, emptying it through Finder, its
// biggest items with Reveal, and the undo list of what Keelbrix moved there.
//
// Every load asks the back end again. The item list and the undo list are
// windowed: each keeps its answer as data, the rows in the document are drawn
// from it, and the buttons act on the item of the row they sit in (one
// listener on each list for every row). Names, paths, locations, reasons and
// error texts reach the page escaped or as text.

const {
  $, setText, invoke, messageOf, toast, askYesNo, formatBytes, formatNumber, timeAgo, escapeHtml, nameHtml,
  runProgressScan, progressText, DEVICE_NAME, hasFullDisk, openFdaGuide,
  registerView, viewApi, onBoot, tildePath, windowList, setCodeText, asList,
} = window.keelbrix;

const EMPTY_LABEL = 'Empty Trash';
const EMPTY_ICON_LINE = 'The Trash is empty. 🎉';

// The lists shown, each the windowed list of its box.
let itemsList = null;
let undoList = null;

function setEmptyButton(enabled, label = EMPTY_LABEL) {
  const b = $('trash-empty');
  if (!b) return;
  b.disabled = !enabled;
  b.textContent = label;
}

/** Puts markup of the view's own in place of the item list. */
function itemsHtml(html) {
  const box = $('trash-items');
  if (box) itemsList = windowList(box, [], null, { head: html });
}

function itemsNote(html, small = false) {
  itemsHtml(`<p class="trash-note${small ? ' small' : ''}">${html}</p>`);
}

/** The status line; a reading that could not be taken is drawn apart from every figure. */
function setCountLine(text, unchecked = false) {
  setCodeText($('trash-count'), text);
  $('trash-count')?.classList.toggle('unchecked', unchecked);
}

async function loadTrash() {
  setText('trash-size', '—');
  setCountLine('Loading…');
  setEmptyButton(false, $('trash-empty')?.textContent || EMPTY_LABEL);

  let info;
  try {
    info = await invoke('trash_info', {});
  } catch (e) {
    // Finder gave no count and ~/.Trash showed nothing: never "Trash is empty".
    setCountLine(messageOf(e), true);
    itemsNote('');
    renderUndo();
    return;
  }
  if (!info || !info.available) {
    setText('trash-count', "System Trash isn't available on this platform yet.");
    setEmptyButton(false);
    renderUndo();
    return;
  }
  const count = Number(info.count) || 0;
  const size = Number(info.size) || 0;
  if (count > 0) {
    setText('trash-size', size !== 0 ? formatBytes(size) : '…');
    setText('trash-count', `${formatNumber(count)} item(s) in Trash`);
    setEmptyButton(true, size !== 0 ? `Empty Trash · reclaim ${formatBytes(size)}` : EMPTY_LABEL);
    renderTrashItems(count);
    renderUndo();
    if (size === 0) fillTrashSize();
    return;
  }
  if (await hasFullDisk()) {
    setText('trash-count', 'Trash is empty');
    setEmptyButton(false);
    itemsNote(EMPTY_ICON_LINE);
  } else {
    showTrashFdaNag();
  }
  renderUndo();
}

/** Finder's own size, asked only when the measured one is 0 (no access to ~/.Trash). */
async function fillTrashSize() {
  let bytes = 0;
  try {
    bytes = Number(await invoke('trash_size', {})) || 0;
  } catch {
    bytes = 0;
  }
  if (bytes > 0) {
    setText('trash-size', formatBytes(bytes));
    const b = $('trash-empty');
    if (b) b.textContent = `Empty Trash · reclaim ${formatBytes(bytes)}`;
  } else {
    setText('trash-size', '—');
  }
}

function showTrashFdaNag() {
  setText('trash-count', 'Full Disk Access needed to read the Trash');
  setEmptyButton(false);
  itemsHtml('<div class="trash-nag"><p class="trash-note">macOS keeps the Trash private. Keelbrix needs ' +
    '<b>Full Disk Access</b> to see what\'s inside and empty it — without it, the Trash can look empty even ' +
    'when it isn\'t. <b>After granting it, reopen Keelbrix.</b></p>' +
    '<button type="button" class="btn primary" id="trash-fda">Grant Full Disk Access</button></div>');
}

async function renderTrashItems(knownCount) {
  itemsNote("Listing what's in the Trash…", true);
  let items;
  try {
    items = await invoke('trash_items', {});
  } catch (e) {
    itemsNote(escapeHtml(messageOf(e)), true);
    return;
  }
  const list = asList(items);
  if (!list.length) {
    itemsNote(Number(knownCount) > 0
      ? 'A per-item preview needs <b>Full Disk Access</b>, but <b>Empty Trash</b> above works without it.'
      : EMPTY_ICON_LINE);
    return;
  }
  const places = new Set(list.map((i) => String(i.location ?? '')));
  const across = places.size > 1 ? ` across this ${DEVICE_NAME} and external volumes` : '';
  itemsList = windowList($('trash-items'), list, trashRowHtml, {
    head: '<div class="trash-items-head"><h2>Biggest items in Trash</h2>' +
      `<p class="small muted">${formatNumber(list.length)} item(s)${across} · reveal before emptying</p></div>`,
  });
}

function trashRowHtml(item, i) {
  return `<div class="trash-row" data-i="${i}">` +
    '<span class="trash-row-ic">🗑️</span>' +
    `<span class="trash-row-main"><b title="${escapeHtml(item.name)}">${nameHtml(item.name)}</b><small>${nameHtml(item.location)}</small></span>` +
    `<span class="trash-row-size">${formatBytes(item.size)}</span>` +
    `<button type="button" class="btn trash-reveal" data-path="${escapeHtml(item.path)}">Reveal</button>` +
  '</div>';
}

function undoRowHtml(e, i) {
  const action = e.recoverable
    ? `<button type="button" class="btn undo-one" data-trashed="${escapeHtml(e.trashed)}">↩︎ Put back</button>`
    : `<small class="undo-cant" title="${escapeHtml(e.reason)}">Can't restore</small>`;
  return `<div class="trash-row undo-row" data-i="${i}">` +
    '<span class="trash-row-ic">↩︎</span>' +
    `<span class="trash-row-main"><b title="${escapeHtml(e.name)}">${nameHtml(e.name)}</b>` +
      `<small title="${escapeHtml(e.original)}">${nameHtml(tildePath(e.original))} · ${escapeHtml(timeAgo(e.ts))}</small></span>` +
    `<span class="trash-row-size">${formatBytes(e.size)}</span>` +
    action +
  '</div>';
}

/** The item of the list shown that the row holding el stands for. */
function itemOf(list, el) {
  const row = el.closest('[data-i]');
  return row && list ? list.items[Number(row.dataset.i)] : undefined;
}

async function renderUndo() {
  const block = $('undo-block');
  const box = $('undo-list');
  if (!block || !box) return;
  let entries;
  try {
    entries = await invoke('recent_removals', {});
  } catch {
    entries = null;
  }
  if (!asList(entries).length) {
    block.hidden = true;
    undoList = windowList(box, [], null);
    return;
  }
  block.hidden = false;
  const recoverable = entries.filter((e) => e.recoverable).length;
  const bar = recoverable
    ? `<div class="undo-bar"><button type="button" class="btn primary" id="undo-all">↩︎ Put back all (${recoverable})</button></div>`
    : '';
  undoList = windowList(box, entries, undoRowHtml, { head: bar });
}

/** Put back: one row's entry, or every recoverable entry of the list. */
function onUndoClick(e) {
  if (e.target.closest('#undo-all')) {
    restoreItems((undoList?.items ?? []).filter((u) => u.recoverable).map((u) => String(u.trashed ?? '')));
    return;
  }
  const one = e.target.closest('.undo-one');
  const entry = one && itemOf(undoList, one);
  if (entry) restoreItems([String(entry.trashed ?? '')]);
}

function onItemsClick(e) {
  if (e.target.closest('#trash-fda')) {
    openFdaGuide();
    return;
  }
  const reveal = e.target.closest('.trash-reveal');
  const item = reveal && itemOf(itemsList, reveal);
  // Finder that could not be shown the item says why.
  if (item) invoke('reveal_path', { path: String(item.path ?? '') }).catch((err) => toast(messageOf(err), 'error'));
}

async function restoreItems(trashed) {
  if (!asList(trashed).length) return;
  let answer;
  try {
    answer = await invoke('restore_removals', { trashed });
  } catch (e) {
    toast(messageOf(e), 'error');
    return;
  }
  const restored = Number(answer && answer[0]) || 0;
  const failed = Number(answer && answer[1]) || 0;
  if (restored > 0) toast(`Put back ${formatNumber(restored)} item(s).`, 'success');
  if (failed > 0) toast(`${formatNumber(failed)} item(s) couldn't be restored.`, 'error');
  loadTrash();
  viewApi('care')?.refreshFigures?.();
}

async function clearUndoList() {
  // Asked whatever the confirmation preference says.
  if (!(await askYesNo('Clear the recently-removed list? Items stay in the Trash — this only hides the Undo shortcuts.'))) return;
  try {
    await invoke('clear_removals', {});
  } catch { /* the list shows what is left */ }
  renderUndo();
}

/** Empties the Trash after its question; also the Tools view's Empty Trash tile, which asks nothing first. */
async function emptyTrash() {
  // Asked whatever the confirmation preference says: emptying is permanent.
  if (!(await askYesNo('Emptying the Trash is permanent. Continue?'))) return;
  const b = $('trash-empty');
  if (b) b.disabled = true;
  const run = await runProgressScan('empty_trash', {}, {
    render: (sample) => setCountLine(progressText('Erasing', sample, '', 'items')),
  });
  if (run.error) toast(messageOf(run.error), 'error');
  else toast(`Trash emptied — ${formatBytes(run.answer)} freed.`, 'success');
  loadTrash();
  // Even a failed emptying may have erased some: the dashboard's figures are asked again.
  viewApi('care')?.refreshFigures?.();
}

function wireTrash() {
  $('trash-empty')?.addEventListener('click', () => { emptyTrash(); });
  $('undo-clear')?.addEventListener('click', () => { clearUndoList(); });
  $('undo-list')?.addEventListener('click', onUndoClick);
  $('trash-items')?.addEventListener('click', onItemsClick);
}

registerView('trash', { enter: loadTrash, api: { emptyTrash, loadTrash } });
onBoot('wire', wireTrash);
