// The Zarav Uvar view: the sizes of a folder's children, starting at the home
// folder, as a proportional bar and a list; the user drills into folders,
// reveals an item in Finder or moves one item at a time to the Trash.
//
// The list is windowed: the entries are kept as data, the rows in the
// document are drawn from them, and one listener on the list acts on the
// entry of the row clicked. Names and paths reach the page escaped or as
// text; only the fixed colours and computed widths go into style text.
//
// A folder that could not be read in whole is never shown as a bare size:
// each entry and the view carry how many folders could not be read
// (unread_folders); an entry with nothing measured reads "Couldn't read",
// one with a size names the count, and the view's count stands beside the
// results.

const {
  $, show, scanPhase, invoke, messageOf, toast, confirmAction, formatBytes, formatNumber, escapeHtml, nameHtml,
  runProgressScan, progressText, cancelScan,
  pathIsProtected, applyFdaWarn, registerView, onBoot, WHY, whyHtml, wireWhyToggles, windowList, isolate, asList,
} = window.keelbrix;

const SPACE_COLORS = Object.freeze(['#19c2ff', '#6f7bff', '#c45bff', '#3df0b0', '#ffb347', '#ff6b9d', '#22e0e0', '#a36cff']);
const BAR_ENTRIES = 12;

// The folder last shown; empty until the first answer. Its listing's
// windowed list, with the entries as its items.
let spaceCurrent = '';
let spaceList = null;
// Set by Cancel while a listing is measured: its answer holds only the
// folders measured until then.
let spaceStopped = false;

const colorAt = (i) => SPACE_COLORS[i % SPACE_COLORS.length];
const unreadOf = (e) => Number(e && e.unread_folders) || 0;

/** "1 folder couldn't be read", "1,312 folders couldn't be read"; '' for 0. */
function foldersNotRead(n) {
  if (!(n > 0)) return '';
  return `${formatNumber(n)} ${n === 1 ? 'folder' : 'folders'} couldn't be read`;
}

/** Lists a folder (the empty path: the home folder). */
async function scanSpace(path) {
  const target = String(path ?? '');
  // A folder opened from the list by keyboard: the focus goes back into the
  // list once it is drawn, not to the page.
  const focused = document.activeElement;
  const fromList = !!focused && !!$('space-list')?.contains(focused);
  scanPhase('space', 'loading');
  const line = $('space-progress');
  if (line) line.textContent = 'Measuring folders… (large folders take a moment)';
  spaceStopped = false;
  const scan = await runProgressScan('folder_sizes', { path: target }, {
    render: (sample) => {
      if (line) line.textContent = progressText('Measuring folders', sample, 'space', 'files');
    },
    // A stopped listing's count is no estimate of the folder's next run.
    key: 'space', estimate: () => !spaceStopped,
  });
  if (scan.error) {
    // The previous listing stays usable; before any, the start screen.
    scanPhase('space', spaceCurrent ? 'results' : 'hero');
    if (fromList) refocusList(focused);
    toast(messageOf(scan.error), 'error');
    return;
  }
  // Read in the task the answer came in, as estimate() was.
  renderSpace(scan.answer, spaceStopped);
  if (pathIsProtected(target)) applyFdaWarn($('space-results'), 'these folder sizes');
  if (fromList) refocusList(focused);
}

/** The element that had the focus when it is still there, else the list's first button. */
function refocusList(before) {
  const list = $('space-list');
  const to = before && before.isConnected && list?.contains(before) ? before : list?.querySelector('.space-row button');
  to?.focus();
}

/** Shows a SpaceView; a stopped one is marked as incomplete. */
function renderSpace(view, stopped = false) {
  const entries = asList(view && view.entries);
  const total = Number(view && view.total) || 0;
  spaceCurrent = String(view && view.current != null ? view.current : '');
  const results = $('space-results');
  results.querySelectorAll(':scope > .fda-warn').forEach((n) => n.remove());
  $('space-path').textContent = spaceCurrent;
  show('space-partial', stopped);
  const unread = foldersNotRead(unreadOf(view));
  $('space-unread').textContent = unread;
  show('space-unread', !!unread);
  $('space-total').textContent = formatBytes(total);
  const up = $('space-up');
  const parent = view && typeof view.parent === 'string' ? view.parent : null;
  up.disabled = parent === null;
  if (parent === null) delete up.dataset.path;
  else up.dataset.path = parent;

  const barTotal = entries.slice(0, BAR_ENTRIES).reduce((s, e) => s + (Number(e && e.size) || 0), 0);
  $('space-bar').innerHTML = entries.slice(0, BAR_ENTRIES).map((e, i) => {
    const size = Number(e && e.size) || 0;
    if (size <= 0 || barTotal <= 0) return '';
    const width = ((size * 100) / barTotal).toFixed(2);
    return `<span class="space-seg" style="width:${width}%;background:${colorAt(i)}" title="${escapeHtml(e.name)} · ${formatBytes(size)}"></span>`;
  }).join('');

  const list = $('space-list');
  if (!entries.length) {
    spaceList = windowList(list, [], null, { head: '<p class="res-empty">This folder is empty.</p>' });
  } else {
    const largest = Number(entries[0] && entries[0].size) || 0;
    spaceList = windowList(list, entries, (e, i) => entryHtml(e, i, total, largest), {
      head: `<div class="why-row">${whyHtml(WHY.space)}</div>`,
    });
    wireWhyToggles(list);
  }
  scanPhase('space', 'results');
}

/** One entry's row: its share of the folder, its bar against the largest entry. */
function entryHtml(e, i, total, largest) {
  const size = Number(e && e.size) || 0;
  const dir = !!(e && e.is_dir);
  const share = total > 0 ? `${((size * 100) / total).toFixed(1)}%` : '0%';
  const fill = largest > 0 ? Math.max(2, Math.round((size * 100) / largest)) : 0;
  const path = pathOf(e);
  const unread = foldersNotRead(unreadOf(e));
  // Nothing measured and something unread: no size to show.
  const sizeCell = unread && size === 0
    ? `<span class="space-size space-unread" title="${escapeHtml(unread)}">Couldn't read</span>`
    : `<span class="space-size">${formatBytes(size)}</span>`;
  const unreadNote = unread && size > 0 ? `<span class="space-unread">${escapeHtml(unread)}</span>` : '';
  return `<div class="space-row${dir ? ' dir' : ''}" data-path="${escapeHtml(path)}" data-name="${escapeHtml(e && e.name)}" data-size="${size}" data-i="${i}">` +
    `<span class="space-dot" style="background:${colorAt(i)}"></span>` +
    // A folder's name is a button: it opens the folder by click, Enter or Space.
    `<${dir ? 'button type="button"' : 'span'} class="space-name" title="${escapeHtml(path)}">` +
    `<span class="space-ic" aria-hidden="true">${dir ? '📂' : '📄'}</span><b>${nameHtml(e && e.name)}</b>` +
    `<span class="space-share">${share}</span>${unreadNote}</${dir ? 'button' : 'span'}>` +
    `<span class="space-track"><span class="space-fill" style="width:${fill}%;background:${colorAt(i)}"></span></span>` +
    sizeCell +
    '<button type="button" class="btn btn-small space-reveal">Reveal</button>' +
    '<button type="button" class="btn btn-small space-trash">Trash</button>' +
    `<span class="chev">${dir ? '›' : ''}</span>` +
    '</div>';
}

const pathOf = (e) => String(e && e.path != null ? e.path : '');

/** A click on a row: a folder's name or bar opens it; Reveal and Trash act on its entry. */
function onListClick(ev) {
  const row = ev.target.closest('.space-row');
  const entry = row && spaceList ? spaceList.items[Number(row.dataset.i)] : undefined;
  if (!entry) return;
  if (ev.target.closest('.space-reveal')) revealEntry(entry);
  else if (ev.target.closest('.space-trash')) trashEntry(entry);
  else if (entry.is_dir && ev.target.closest('.space-name, .space-track')) scanSpace(pathOf(entry));
}

/** Reveal in Finder; a failure is said, never dropped. */
async function revealEntry(entry) {
  try {
    await invoke('reveal_path', { path: pathOf(entry) });
  } catch (e) {
    toast(messageOf(e), 'error');
  }
}

async function trashEntry(entry) {
  const name = String(entry.name ?? '');
  const size = formatBytes(Number(entry.size) || 0);
  if (!(await confirmAction(`Move “${isolate(name)}” (${size}) to the Trash?`))) return;
  let moved;
  try {
    moved = Number(await invoke('move_to_trash', { paths: [pathOf(entry)] })) || 0;
  } catch (e) {
    toast(messageOf(e), 'error');
    return;
  }
  // For one path, 0 means it was not moved (protected, a link, not the user's).
  if (moved === 0) toast(`Couldn't move “${isolate(name)}” to the Trash.`, 'error');
  else toast(`“${isolate(name)}” moved to Trash. Empty the Trash to reclaim the space.`, 'success');
  scanSpace(spaceCurrent);
}

function wireSpace() {
  $('space-scan')?.addEventListener('click', () => { scanSpace(''); });
  $('space-home')?.addEventListener('click', () => { scanSpace(''); });
  $('space-up')?.addEventListener('click', () => { scanSpace($('space-up').dataset.path || ''); });
  $('space-cancel')?.addEventListener('click', () => {
    spaceStopped = true;
    cancelScan();
  });
  $('space-list')?.addEventListener('click', onListClick);
}

registerView('space', { api: { renderSpace, scanSpace } });
onBoot('wire', wireSpace);
