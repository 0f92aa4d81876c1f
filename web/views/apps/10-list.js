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
//
// The files of this folder share one scope and join in the order of their
// names: this one holds the list (its data, the ages, the filters, the rows
// and their Uninstall button); 20-leftovers-panel.js the leftovers panel of
// one app; 30-leftovers-tab.js the Leftovers tab; 90-wire.js the wiring at
// boot and what the view offers.
//
// Takes from 20-leftovers-panel.js: panelHtml, toggleLeftovers;
// from 30-leftovers-tab.js: loadOrphans.

const {
  $, scanPhase, invoke, messageOf, toast, confirmAction, formatBytes, formatNumber, escapeHtml, nameHtml, isMac,
  runProgressScan, progressText,
  registerView, onBoot, WHY, whyHtml, wireWhyToggles, recordFreed, windowList, tildePath, isolate, asList,
} = window.keelbrix;

const APP_AGE_FILTERS = Object.freeze({ d30: 30, d60: 60, d90: 90, unused: 180 });
const APP_AGE_TEXT = Object.freeze({ d30: '30+ days', d60: '60+ days', d90: '90+ days', unused: '6+ months' });
const DAY_MS = 86400000;
const BADGE_DAYS = 30;
const TOP_PICK_DAYS = 90;
const TOP_PICK_BYTES = 524288000; // 500 MiB
const PNG_URL_PREFIX = 'data:image/png;base64,';

const TRASH_LABEL = 'Move to Trash';

// The view's state, one object for all its files (each file's head names
// the fields it uses).
const state = {
  // The last list received, as it came (largest first), with each app's age
  // (whole days unused, or null) and size (bytes) read once per list; and the
  // active filter.
  allApps: [],
  appAges: [],
  appSizes: [],
  appsFilter: 'all',
  // The windowed list of the apps shown ({ app, i, age } in the order shown).
  appsList: null,
  // Each run's number: an answer of an earlier run, still out when a new one
  // started, must not draw over the new one.
  appsRun: 0,
  // The leftovers panels open under the apps, by app: items is null while the
  // search runs, then [{ path, name, size, own }]; error, the search's failure;
  // ticked, the paths to move; moving, while the move runs (20-leftovers-panel.js).
  appPanels: new Map(),
  // What the Leftovers tab lists, the paths ticked, its windowed list, and the
  // number of its run, as appsRun is the list's (30-leftovers-tab.js).
  orphanItems: [],
  orphanTicks: new Set(),
  orphanList: null,
  orphansRun: 0,
};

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
  const run = ++state.appsRun;
  scanPhase('apps', 'loading');
  const line = $('apps-progress');
  if (line) line.textContent = 'Listing applications…';
  const scan = await runProgressScan('list_apps', {}, {
    render: (sample) => {
      if (line) line.textContent = progressText('Listing apps', sample, 'apps', 'apps');
    },
    key: 'apps', current: () => run === state.appsRun,
  });
  if (!scan) return;
  if (scan.error) {
    scanPhase('apps', 'hero');
    toast(messageOf(scan.error), 'error');
    return;
  }
  renderApps(scan.answer);
}

/** Shows a list of apps (also the Smart Scan's): stores it and applies the filter. */
function renderApps(list) {
  state.allApps = asList(list);
  const now = Date.now();
  const ageOf = new Map(); // many apps share a date
  state.appAges = state.allApps.map((app) => {
    const used = app && app.last_used;
    if (!ageOf.has(used)) ageOf.set(used, daysSinceUsed(used, now));
    return ageOf.get(used);
  });
  state.appSizes = state.allApps.map((app) => Number(app && app.size) || 0);
  scanPhase('apps', 'results');
  applyAppsFilter();
}

/** The apps the filter shows, in the order shown. */
function filteredApps(filter) {
  const withAge = state.allApps.map((app, i) => ({ app, i, age: state.appAges[i] }));
  const size = (x) => state.appSizes[x.i];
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
  state.appPanels.clear();
  if (state.appsFilter === 'leftovers') {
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
  const shown = filteredApps(state.appsFilter);
  const ageText = own(APP_AGE_TEXT, state.appsFilter);
  showAppsCount(shown, ageText);
  if (!shown.length) {
    state.appsList = windowList(box, [], null, {
      head: `<p class="apps-empty">${ageText !== undefined ? `No apps unused for ${ageText} — nice. 🎉` : 'No apps found.'}</p>`,
    });
  } else if (state.appsList?.items.length) {
    state.appsList.set(shown);
  } else {
    state.appsList = windowList(box, shown, appItemHtml);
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
    count.textContent = `${formatNumber(state.allApps.length)} apps · stalest first`;
  }
}

/** One app's item: its row, and under it its leftovers panel when that is open. */
function appItemHtml(x, i) {
  const panel = state.appPanels.get(x.app);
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
    if (!(await confirmAction(`Run the Windows uninstaller for ${isolate(text(app.name))}?`))) return;
    try {
      await invoke('uninstall_windows_app', { id });
      toast(`Started the uninstaller for ${isolate(text(app.name))}.`, 'success');
    } catch (e) {
      toast(messageOf(e), 'error');
    }
    return;
  }
  toggleLeftovers(app);
}
