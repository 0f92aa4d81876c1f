// The Trash view: how much the Trash holds, emptying it through Finder, its
// biggest items with Reveal, and the undo list of what Keelbrix moved there.
//
// The view keeps no state: every load asks the back end again. Names, paths,
// locations, reasons and error texts reach the page escaped or as text, and
// the paths the buttons act on are read back from their data attributes.

const {
  $, setText, invoke, messageOf, toast, askYesNo, formatBytes, formatNumber, timeAgo, escapeHtml, nameHtml,
  beginScan, startProgress, stopProgress, progressText, DEVICE_NAME, hasFullDisk, openFdaGuide,
  registerView, onBoot, tildePath,
} = window.keelbrix;

const EMPTY_LABEL = 'Empty Trash';
const EMPTY_ICON_LINE = 'The Trash is empty. 🎉';

function setEmptyButton(enabled, label = EMPTY_LABEL) {
  const b = $('trash-empty');
  if (!b) return;
  b.disabled = !enabled;
  b.textContent = label;
}

function itemsNote(html, small = false) {
  const box = $('trash-items');
  if (box) box.innerHTML = `<p class="trash-note${small ? ' small' : ''}">${html}</p>`;
}

/** The status line; a reading that could not be taken is drawn apart from every figure. */
function setCountLine(text, unchecked = false) {
  setText('trash-count', text);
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
  const box = $('trash-items');
  if (!box) return;
  box.innerHTML = '<div class="trash-nag"><p class="trash-note">macOS keeps the Trash private. Keelbrix needs ' +
    '<b>Full Disk Access</b> to see what\'s inside and empty it — without it, the Trash can look empty even ' +
    'when it isn\'t. <b>After granting it, reopen Keelbrix.</b></p>' +
    '<button type="button" class="btn primary" id="trash-fda">Grant Full Disk Access</button></div>';
  $('trash-fda')?.addEventListener('click', openFdaGuide);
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
  const list = Array.isArray(items) ? items : [];
  if (!list.length) {
    itemsNote(Number(knownCount) > 0
      ? 'A per-item preview needs <b>Full Disk Access</b>, but <b>Empty Trash</b> above works without it.'
      : EMPTY_ICON_LINE);
    return;
  }
  const places = new Set(list.map((i) => String(i.location ?? '')));
  const across = places.size > 1 ? ` across this ${DEVICE_NAME} and external volumes` : '';
  const box = $('trash-items');
  box.innerHTML = '<div class="trash-items-head"><h2>Biggest items in Trash</h2>' +
    `<p class="small muted">${formatNumber(list.length)} item(s)${across} · reveal before emptying</p></div>` +
    list.map((i) => '<div class="trash-row">' +
      '<span class="trash-row-ic">🗑️</span>' +
      `<span class="trash-row-main"><b title="${escapeHtml(i.name)}">${nameHtml(i.name)}</b><small>${nameHtml(i.location)}</small></span>` +
      `<span class="trash-row-size">${formatBytes(i.size)}</span>` +
      `<button type="button" class="btn trash-reveal" data-path="${escapeHtml(i.path)}">Reveal</button>` +
    '</div>').join('');
  for (const b of box.querySelectorAll('.trash-reveal')) {
    b.addEventListener('click', () => { invoke('reveal_path', { path: b.dataset.path }).catch(() => {}); });
  }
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
  if (!Array.isArray(entries) || !entries.length) {
    block.hidden = true;
    box.innerHTML = '';
    return;
  }
  block.hidden = false;
  const recoverable = entries.filter((e) => e.recoverable);
  const bar = recoverable.length
    ? `<div class="undo-bar"><button type="button" class="btn primary" id="undo-all">↩︎ Put back all (${recoverable.length})</button></div>`
    : '';
  box.innerHTML = bar + entries.map((e) => {
    const action = e.recoverable
      ? `<button type="button" class="btn undo-one" data-trashed="${escapeHtml(e.trashed)}">↩︎ Put back</button>`
      : `<small class="undo-cant" title="${escapeHtml(e.reason)}">Can't restore</small>`;
    return '<div class="trash-row undo-row">' +
      '<span class="trash-row-ic">↩︎</span>' +
      `<span class="trash-row-main"><b title="${escapeHtml(e.name)}">${nameHtml(e.name)}</b>` +
        `<small title="${escapeHtml(e.original)}">${nameHtml(tildePath(e.original))} · ${escapeHtml(timeAgo(e.ts))}</small></span>` +
      `<span class="trash-row-size">${formatBytes(e.size)}</span>` +
      action +
    '</div>';
  }).join('');
  $('undo-all')?.addEventListener('click', () => { restoreItems(recoverable.map((e) => String(e.trashed ?? ''))); });
  for (const b of box.querySelectorAll('.undo-one')) {
    b.addEventListener('click', () => { restoreItems([b.dataset.trashed]); });
  }
}

async function restoreItems(trashed) {
  if (!Array.isArray(trashed) || !trashed.length) return;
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
  await beginScan();
  startProgress((sample) => setCountLine(progressText('Erasing', sample, '', 'items')));
  try {
    const freed = await invoke('empty_trash', {});
    stopProgress();
    toast(`Trash emptied — ${formatBytes(freed)} freed.`, 'success');
  } catch (e) {
    stopProgress();
    toast(messageOf(e), 'error');
  }
  loadTrash();
}

function wireTrash() {
  $('trash-empty')?.addEventListener('click', () => { emptyTrash(); });
  $('undo-clear')?.addEventListener('click', () => { clearUndoList(); });
}

registerView('trash', { enter: loadTrash, api: { emptyTrash, loadTrash } });
onBoot('wire', wireTrash);
