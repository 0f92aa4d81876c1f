// The Applications view: the uninstaller. It lists the installed apps by size
// and age, filters them by how long they have gone unused, opens for any app
// a panel of its files (the bundle and its Library leftovers) that go to the
// Trash in one step, and has a Leftovers tab for support files of apps that
// are already gone.
//
// Every text from the back end (names, identifiers, paths) reaches the page
// escaped or as text. The app list and the Leftovers tab are windowed: what
// is open and ticked lives in the view's data (the panels by app, the ticked
// leftovers by path), the rows in the document are drawn from it, and every
// count and action reads the data, not the rows.
// The Smart Scan shows its own list here through the view's api (renderApps).

const {
  $, scanPhase, invoke, messageOf, toast, confirmAction, formatBytes, formatNumber, escapeHtml, nameHtml, isMac,
  beginScan, startProgress, stopProgress, cacheProgress, progressText,
  registerView, onBoot, WHY, whyHtml, wireWhyToggles, recordFreed, windowList,
} = window.keelbrix;

const APP_AGE_FILTERS = Object.freeze({ d30: 30, d60: 60, d90: 90, unused: 180 });
const APP_AGE_TEXT = Object.freeze({ d30: '30+ days', d60: '60+ days', d90: '90+ days', unused: '6+ months' });
const DAY_MS = 86400000;
const BADGE_DAYS = 30;
const TOP_PICK_DAYS = 90;
const TOP_PICK_BYTES = 524288000; // 500 MiB
const PNG_URL_PREFIX = 'data:image/png;base64,';

const TRASH_LABEL = 'Move to Trash';
const FREE_LABEL = 'Free up space';
const SIMILAR_TAG = 'similar name — check';

// The last list received, as it came (largest first), with each app's age
// (whole days unused, or null) read once per list; and the active filter.
let allApps = [];
let appAges = [];
let appsFilter = 'all';
// The windowed list of the apps shown ({ app, i, age } in the order shown),
// and the leftovers panels open under them, by app: items is null while the
// search runs, then [{ path, name, size, own }]; error, the search's failure;
// ticked, the paths to move; moving, while the move runs.
let appsList = null;
const appPanels = new Map();
// The Leftovers tab: what it lists, the paths ticked, and its windowed list.
let orphanItems = [];
const orphanTicks = new Set();
let orphanList = null;
// Each run's number: an answer of an earlier run, still out when a new one
// started, must not draw over the new one.
let appsRun = 0;
let orphansRun = 0;

const own = (obj, key) => (Object.prototype.hasOwnProperty.call(obj, key) ? obj[key] : undefined);
const text = (v) => String(v ?? '');

// ---------------------------------------------------------------------------
// Ages

/**
 * Whole days since the app was last used (local midnight of that date), 0 for
 * a date in the future; null when the date is unknown or unreadable.
 */
function daysSinceUsed(lastUsed, now = Date.now()) {
  const s = text(lastUsed);
  if (!s || /unknown|never/i.test(s)) return null;
  const parts = s.split('-');
  if (parts.length < 3) return null;
  const nums = parts.map((p) => (p.trim() === '' ? NaN : Number(p)));
  if (nums.some((n) => !Number.isFinite(n))) return null;
  const [y, m, d] = nums;
  const then = new Date(2000, 0, 1);
  then.setFullYear(y, m - 1, d);
  then.setHours(0, 0, 0, 0);
  const t = then.getTime();
  if (!Number.isFinite(t)) return null;
  return Math.max(0, Math.floor((now - t) / DAY_MS));
}

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The age badge: days under 45, months under 24, else years (all rounded down). */
function notUsedLabel(days) {
  if (days < 45) return `Not used for ${plural(days, 'day')}`;
  const months = Math.floor(days / 30);
  if (months < 24) return `Not used for ${plural(months, 'month')}`;
  return `Not used for ${plural(Math.floor(days / 365), 'year')}`;
}

// ---------------------------------------------------------------------------
// The list

/** "Apps" and "Refresh": lists the apps with a true percentage of bundles. */
async function listApps() {
  const run = ++appsRun;
  scanPhase('apps', 'loading');
  const line = $('apps-progress');
  if (line) line.textContent = 'Listing applications…';
  await beginScan();
  startProgress((sample) => {
    if (line && run === appsRun) line.textContent = progressText('Listing apps', sample, 'apps', 'apps');
  });
  let list;
  try {
    list = await invoke('list_apps', {});
  } catch (e) {
    if (run !== appsRun) return;
    stopProgress();
    scanPhase('apps', 'hero');
    toast(messageOf(e), 'error');
    return;
  }
  if (run !== appsRun) return;
  cacheProgress('apps');
  stopProgress();
  renderApps(list);
}

/** Shows a list of apps (also the Smart Scan's): stores it and applies the filter. */
function renderApps(list) {
  allApps = Array.isArray(list) ? list : [];
  const now = Date.now();
  const ageOf = new Map(); // many apps share a date
  appAges = allApps.map((app) => {
    const used = app && app.last_used;
    if (!ageOf.has(used)) ageOf.set(used, daysSinceUsed(used, now));
    return ageOf.get(used);
  });
  scanPhase('apps', 'results');
  applyAppsFilter();
}

/** The apps the filter shows, in the order shown. */
function filteredApps(filter) {
  const withAge = allApps.map((app, i) => ({ app, i, age: appAges[i] }));
  const size = (x) => Number(x.app && x.app.size) || 0;
  const minDays = own(APP_AGE_FILTERS, filter);
  if (minDays !== undefined) {
    return withAge.filter((x) => x.age !== null && x.age >= minDays)
      .sort((a, b) => (b.age - a.age) || (a.i - b.i));
  }
  const known = withAge.filter((x) => x.age !== null).sort((a, b) => (b.age - a.age) || (size(b) - size(a)) || (a.i - b.i));
  const unknown = withAge.filter((x) => x.age === null).sort((a, b) => (size(b) - size(a)) || (a.i - b.i));
  return [...known, ...unknown];
}

function applyAppsFilter() {
  const list = $('apps-list');
  const orphans = $('apps-orphans');
  if (!list || !orphans) return;
  // A filter, like a new list, closes the panels.
  appPanels.clear();
  if (appsFilter === 'leftovers') {
    list.hidden = true;
    orphans.hidden = false;
    loadOrphans();
    return;
  }
  orphans.hidden = true;
  list.hidden = false;
  showApps();
}

/** Draws the apps the filter shows, and their count. */
function showApps() {
  const box = $('apps-list');
  if (!box) return;
  const shown = filteredApps(appsFilter);
  const ageText = own(APP_AGE_TEXT, appsFilter);
  showAppsCount(shown, ageText);
  if (!shown.length) {
    appsList = windowList(box, [], null, {
      head: `<p class="apps-empty">${ageText !== undefined ? `No apps unused for ${ageText} — nice. 🎉` : 'No apps found.'}</p>`,
    });
  } else if (appsList?.items.length) {
    appsList.set(shown);
  } else {
    appsList = windowList(box, shown, appItemHtml);
  }
}

/** The line over the list: the apps shown under the filter, or all of them. */
function showAppsCount(shown, ageText) {
  const count = $('apps-count');
  if (!count) return;
  if (ageText !== undefined) {
    const total = shown.reduce((s, x) => s + (Number(x.app.size) || 0), 0);
    count.textContent = `${formatNumber(shown.length)} apps not used in ${ageText}` +
      (total !== 0 ? ` · ${formatBytes(total)} reclaimable` : '');
  } else {
    count.textContent = `${formatNumber(allApps.length)} apps · stalest first`;
  }
}

/** One app's item: its row, and under it its leftovers panel when that is open. */
function appItemHtml(x, i) {
  const panel = appPanels.get(x.app);
  return `<div class="app-item" data-index="${i}">${appRowHtml(x.app, x.age)}${panel ? panelHtml(panel) : ''}</div>`;
}

function appRowHtml(app, age) {
  const icon = text(app.icon);
  const size = Number(app.size) || 0;
  const top = age !== null && age >= TOP_PICK_DAYS && size >= TOP_PICK_BYTES;
  const badge = age !== null && age >= BADGE_DAYS ? `<span class="app-badge">${escapeHtml(notUsedLabel(age))}</span>` : '';
  const pick = top ? '<span class="app-badge top-pick">🎯 top pick — big &amp; unused</span>' : '';
  const lastUsed = text(app.last_used);
  const usage = !lastUsed || /unknown/i.test(lastUsed) ? 'usage unknown' : `last used ${lastUsed}`;
  const idOrPath = text(app.bundle_id) || text(app.path);
  const img = icon.startsWith(PNG_URL_PREFIX) ? `<img src="${escapeHtml(icon)}" alt="">` : '📦';
  return `<div class="app-row${top ? ' top-pick' : ''}">` +
      `<span class="app-ic">${img}</span>` +
      '<span class="app-main">' +
        `<span class="app-title"><b class="app-name" title="${escapeHtml(app.name)}">${nameHtml(app.name)}</b>${badge}${pick}</span>` +
        `<span class="app-sub">${nameHtml(idOrPath)} · ${escapeHtml(usage)}</span>` +
      '</span>' +
      `<span class="app-size">${formatBytes(size)}</span>` +
      '<button type="button" class="btn app-uninstall">Uninstall</button>' +
    '</div>';
}

/** "Uninstall": the leftovers panel; only a page that is not on a Mac offers the Windows uninstaller. */
async function uninstallClicked(app) {
  const id = text(app.bundle_id);
  if (!isMac && id) {
    if (!(await confirmAction(`Run the Windows uninstaller for ${text(app.name)}?`))) return;
    try {
      await invoke('uninstall_windows_app', { id });
      toast(`Started the uninstaller for ${text(app.name)}.`, 'success');
    } catch (e) {
      toast(messageOf(e), 'error');
    }
    return;
  }
  toggleLeftovers(app);
}

// ---------------------------------------------------------------------------
// The leftovers panel of one app

/** A name as the orphan search reads it: lower-cased, without trailing ".plist" / ".savedstate". */
function identifierOf(name) {
  let s = text(name).toLowerCase();
  while (s.endsWith('.plist')) s = s.slice(0, -'.plist'.length);
  while (s.endsWith('.savedstate')) s = s.slice(0, -'.savedstate'.length);
  return s;
}

/** Whether a Library entry is plainly the app's own: its identifier or name, not a name that merely contains it. */
function isOwnEntry(app, item) {
  const id = identifierOf(item.name);
  if (!id) return false;
  const bundleId = text(app.bundle_id).toLowerCase();
  const name = text(app.name).toLowerCase();
  return (bundleId !== '' && id === bundleId) || (name !== '' && id === name);
}

function toggleLeftovers(app) {
  if (appPanels.delete(app)) drawPanel(app);
  else searchLeftovers(app);
}

/** Opens the app's panel on a new search of its files (an answer to an earlier one is dropped). */
async function searchLeftovers(app) {
  const panel = { items: null, error: '', ticked: new Set(), moving: false };
  appPanels.set(app, panel);
  drawPanel(app);
  let items;
  try {
    items = await invoke('app_leftovers', { appPath: text(app.path), bundleId: text(app.bundle_id), name: text(app.name) });
  } catch (e) {
    if (appPanels.get(app) !== panel) return;
    panel.error = messageOf(e);
    drawPanel(app);
    return;
  }
  if (appPanels.get(app) !== panel) return;
  // The bundle (first, at the app's path) and the plainly own entries start ticked.
  const appPath = text(app.path);
  panel.items = (Array.isArray(items) ? items : []).map((f, i) => {
    const item = { path: text(f && f.path), name: f && f.name, size: Number(f && f.size) || 0 };
    item.own = (i === 0 && item.path === appPath) || isOwnEntry(app, item);
    if (item.own) panel.ticked.add(item.path);
    return item;
  });
  drawPanel(app);
}

function panelHtml(panel) {
  if (panel.error) return `<div class="app-panel"><p class="lo-head">${escapeHtml(panel.error)}</p></div>`;
  if (!panel.items) return '<div class="app-panel"><p class="lo-head">Finding app files…</p></div>';
  const { items, ticked, moving } = panel;
  const total = items.reduce((s, f) => s + f.size, 0);
  return '<div class="app-panel">' +
    `<p class="lo-head">${formatNumber(items.length)} item(s) · ${formatBytes(total)} — review and confirm</p>` +
    '<div class="lo-list">' +
    items.map((f) => `<label class="lo-row" title="${escapeHtml(f.path)}">` +
        `<input type="checkbox" class="lo-chk" data-path="${escapeHtml(f.path)}"${ticked.has(f.path) ? ' checked' : ''}>` +
        `<span class="lo-name">${nameHtml(f.name)}</span>` +
        (f.own ? '' : `<span class="lo-tag">${SIMILAR_TAG}</span>`) +
        `<span class="lo-size">${formatBytes(f.size)}</span>` +
      '</label>').join('') +
    '</div>' +
    `<div class="lo-bar"><button type="button" class="btn primary lo-trash"${moving ? ' disabled' : ''}>${moving ? 'Moving…' : TRASH_LABEL}</button></div>` +
    '</div>';
}

/** Draws the app's panel again (or takes it away, closed) where its row is in the document. */
function drawPanel(app) {
  const i = appsList ? appsList.items.findIndex((x) => x.app === app) : -1;
  const item = i < 0 ? null : appsList.element(i);
  if (!item) return;
  item.querySelector('.app-panel')?.remove();
  const panel = appPanels.get(app);
  if (panel) item.insertAdjacentHTML('beforeend', panelHtml(panel));
}

/** "Move to Trash" in a panel: the ticked files go to the Trash; the outcome decides what stays. */
async function confirmUninstall(app) {
  const panel = appPanels.get(app);
  if (!panel || !panel.items || panel.moving) return;
  const paths = panel.items.filter((f) => panel.ticked.has(f.path)).map((f) => f.path);
  if (!paths.length) {
    toast('Select at least one item.', 'error');
    return;
  }
  const n = paths.length;
  if (!(await confirmAction(`Move ${n} item(s) to the Trash?`))) return;
  panel.moving = true;
  drawPanel(app);
  let moved;
  try {
    moved = Number(await invoke('move_to_trash', { paths })) || 0;
  } catch (e) {
    toast(messageOf(e), 'error');
    panel.moving = false;
    drawPanel(app);
    return;
  }
  panel.moving = false;
  if (moved >= n) {
    toast(`App removed — ${moved} item(s) to Trash. Empty the Trash to reclaim the space.`, 'success');
    // Gone from the data, so that neither a filter nor a scroll brings it back.
    if (appPanels.get(app) === panel) appPanels.delete(app);
    const at = allApps.indexOf(app);
    if (at >= 0) {
      allApps.splice(at, 1);
      appAges.splice(at, 1);
    }
    if (appsFilter === 'leftovers') showAppsCount(filteredApps(appsFilter), own(APP_AGE_TEXT, appsFilter));
    else showApps();
    return;
  }
  if (moved > 0) {
    toast(`Moved ${moved} of ${n} item(s) to the Trash; the others belong to another user or are protected.`, 'error');
    if (appPanels.get(app) === panel) searchLeftovers(app);
    return;
  }
  toast('Nothing was moved to the Trash; the items belong to another user or are protected.', 'error');
  drawPanel(app);
}

/** The list's clicks and ticks, for every row drawn or not: Uninstall, a panel's ticks and its Move to Trash. */
function onAppsListEvent(e) {
  const item = e.target.closest('.app-item');
  const x = item ? appsList?.items[Number(item.dataset.index)] : null;
  if (!x) return;
  if (e.type === 'change') {
    const chk = e.target.closest('.lo-chk');
    const panel = appPanels.get(x.app);
    if (!chk || !panel) return;
    if (chk.checked) panel.ticked.add(chk.dataset.path);
    else panel.ticked.delete(chk.dataset.path);
    return;
  }
  if (e.target.closest('.app-uninstall')) uninstallClicked(x.app);
  else if (e.target.closest('.lo-trash')) confirmUninstall(x.app);
}

// ---------------------------------------------------------------------------
// The Leftovers tab: support files of apps that are gone

async function loadOrphans() {
  const area = $('apps-orphans');
  if (!area) return;
  const run = ++orphansRun;
  orphanItems = [];
  orphanTicks.clear();
  orphanList = null;
  area.innerHTML = '<p class="apps-empty orph-status">Looking for leftover files from removed apps…</p>';
  const line = area.querySelector('.orph-status');
  await beginScan();
  if (run !== orphansRun) return;
  startProgress((sample) => {
    if (run === orphansRun) line.textContent = progressText('Looking for leftovers', sample, 'orphans', 'checked');
  });
  let list;
  try {
    list = await invoke('find_orphans', {});
  } catch (e) {
    if (run !== orphansRun) return;
    stopProgress();
    area.innerHTML = `<p class="apps-empty">${escapeHtml(messageOf(e))}</p>`;
    return;
  }
  if (run !== orphansRun) return;
  cacheProgress('orphans');
  stopProgress();
  renderOrphans(area, Array.isArray(list) ? list : []);
}

function renderOrphans(area, items) {
  if (!items.length) {
    area.innerHTML = '<p class="apps-empty">✓ No orphaned app files found.</p>';
    return;
  }
  orphanItems = items;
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
  orphanList = windowList(area.querySelector('.orph-list'), items, orphanRowHtml);
}

const orphanPath = (f) => text(f && f.path);
const orphanSize = (f) => Number(f && f.size) || 0;

function orphanRowHtml(f) {
  const path = orphanPath(f);
  return `<label class="orph-row" title="${escapeHtml(path)}">` +
      `<input type="checkbox" class="orph-chk" data-path="${escapeHtml(path)}"${orphanTicks.has(path) ? ' checked' : ''}>` +
      `<span class="orph-name">${nameHtml(f && f.name)}</span>` +
      `<span class="orph-size">${formatBytes(orphanSize(f))}</span>` +
    '</label>';
}

/** The ticked leftovers, in the order of the list. */
function tickedOrphans() {
  return orphanTicks.size ? orphanItems.filter((f) => orphanTicks.has(orphanPath(f))) : [];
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
      if (chk.checked) orphanTicks.add(chk.dataset.path);
      else orphanTicks.delete(chk.dataset.path);
    } else if (e.target.closest('.orph-all')) {
      orphanTicks.clear();
      if (e.target.checked) for (const f of orphanItems) orphanTicks.add(orphanPath(f));
      orphanList?.redraw();
    } else return;
    updateOrphanButtons();
    return;
  }
  if (e.target.closest('.orph-free')) freeOrphans();
  else if (e.target.closest('.orph-trash')) trashOrphans();
}

async function freeOrphans() {
  const paths = tickedOrphans().map(orphanPath);
  if (!paths.length) return;
  if (!(await confirmAction(`Permanently remove ${paths.length} leftover item(s) from apps you no longer have?\n\nThis frees the space now (doesn't go to the Trash).`))) return;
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

// ---------------------------------------------------------------------------

function wireApps() {
  $('apps-scan')?.addEventListener('click', () => { listApps(); });
  $('apps-rescan')?.addEventListener('click', () => { listApps(); });
  const list = $('apps-list');
  list?.addEventListener('click', onAppsListEvent);
  list?.addEventListener('change', onAppsListEvent);
  const orphans = $('apps-orphans');
  orphans?.addEventListener('click', onOrphansEvent);
  orphans?.addEventListener('change', onOrphansEvent);
  const chips = [...document.querySelectorAll('#apps-filters [data-filter]')];
  for (const chip of chips) {
    chip.addEventListener('click', () => {
      for (const c of chips) c.classList.toggle('active', c === chip);
      appsFilter = chip.dataset.filter || 'all';
      applyAppsFilter();
    });
  }
}

// Entering the view loads nothing: the user starts with the action button.
registerView('apps', { api: { renderApps, listApps, daysSinceUsed, notUsedLabel } });
onBoot('wire', wireApps);
