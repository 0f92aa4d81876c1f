// The leftovers panel of one app: opened by the app's Uninstall button on a
// search of the app's files (the bundle and its Library leftovers), which go
// to the Trash in one step.
//
// Takes from 10-list.js: APP_AGE_TEXT, filteredApps, own, showApps, showAppsCount,
//   state (allApps, appAges, appPanels, appsFilter, appsList), text, TRASH_LABEL, uninstallClicked.

const SIMILAR_TAG = 'similar name — check';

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
  if (state.appPanels.delete(app)) drawPanel(app);
  else searchLeftovers(app);
}

/** Opens the app's panel on a new search of its files (an answer to an earlier one is dropped). */
async function searchLeftovers(app) {
  const panel = { items: null, error: '', ticked: new Set(), moving: false };
  state.appPanels.set(app, panel);
  drawPanel(app);
  let items;
  try {
    items = await invoke('app_leftovers', { appPath: text(app.path), bundleId: text(app.bundle_id), name: text(app.name) });
  } catch (e) {
    if (state.appPanels.get(app) !== panel) return;
    panel.error = messageOf(e);
    drawPanel(app);
    return;
  }
  if (state.appPanels.get(app) !== panel) return;
  // The bundle (first, at the app's path) and the plainly own entries start ticked.
  const appPath = text(app.path);
  panel.items = asList(items).map((f, i) => {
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
  const i = state.appsList ? state.appsList.items.findIndex((x) => x.app === app) : -1;
  const item = i < 0 ? null : state.appsList.element(i);
  if (!item) return;
  item.querySelector('.app-panel')?.remove();
  const panel = state.appPanels.get(app);
  if (panel) item.insertAdjacentHTML('beforeend', panelHtml(panel));
}

/** "Move to Trash" in a panel: the ticked files go to the Trash; the outcome decides what stays. */
async function confirmUninstall(app) {
  const panel = state.appPanels.get(app);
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
    if (state.appPanels.get(app) === panel) state.appPanels.delete(app);
    const at = state.allApps.indexOf(app);
    if (at >= 0) {
      state.allApps.splice(at, 1);
      state.appAges.splice(at, 1);
    }
    if (state.appsFilter === 'leftovers') showAppsCount(filteredApps(state.appsFilter), own(APP_AGE_TEXT, state.appsFilter));
    else showApps();
    return;
  }
  if (moved > 0) {
    toast(`Moved ${moved} of ${n} item(s) to the Trash; the others belong to another user or are protected.`, 'error');
    if (state.appPanels.get(app) === panel) searchLeftovers(app);
    return;
  }
  toast('Nothing was moved to the Trash; the items belong to another user or are protected.', 'error');
  drawPanel(app);
}

/** The list's clicks and ticks, for every row drawn or not: Uninstall, a panel's ticks and its Move to Trash. */
function onAppsListEvent(e) {
  const item = e.target.closest('.app-item');
  const x = item ? state.appsList?.items[Number(item.dataset.index)] : null;
  if (!x) return;
  if (e.type === 'change') {
    const chk = e.target.closest('.lo-chk');
    const panel = state.appPanels.get(x.app);
    if (!chk || !panel) return;
    if (chk.checked) panel.ticked.add(chk.dataset.path);
    else panel.ticked.delete(chk.dataset.path);
    return;
  }
  if (e.target.closest('.app-uninstall')) uninstallClicked(x.app);
  else if (e.target.closest('.lo-trash')) confirmUninstall(x.app);
}
