// The Cleanup view: the 24 cleanup categories and the projects' build junk,
// ticked and either freed for good or moved to the Trash.
//
// Only the ticked safe categories are deleted for good (that is what frees
// space); the categories that may hold the user's data and the build junk
// go to the Trash, where the undo list can put them back. Every text from
// the back end (labels, descriptions, kinds, paths) reaches the page escaped
// or as text. Both lists are windowed: the ticks are kept apart from the
// rows, and the totals and the paths acted on come from the report and the
// build-junk list, whatever rows are in the document.

const {
  $, scanPhase, invoke, messageOf, toast, movedToast, confirmAction, formatBytes, formatNumber, escapeHtml, nameHtml,
  runProgressScan, progressText, DEVICE_NAME,
  registerView, onBoot, whyHtml, wireWhyToggles, recordFreed, tildePath, windowList,
  UNCHECKED_MARK, isUncheckedText, uncheckedText, showCodeIn, viewApi, asList,
} = window.keelbrix;

const CLEAN_ICONS = Object.freeze({
  'user-caches': '🗂️', logs: '📋', 'browser-caches': '🌐', xcode: '🛠️', 'xcode-archives': '📦',
  'dev-caches': '📦', 'app-store': '⬇️', 'mail-downloads': '✉️', creative: '🎨', 'photo-video': '🎬',
  gaming: '🎮', communication: '💬', temp: '🧹', 'windows-caches': '🪟', office: '📄',
  productivity: '📝', 'music-production': '🎹', 'gamedev-3d': '🧊', 'data-ai': '🤖',
  'dev-ide': '🧑💻', 'dev-heavy': '🐳', 'ios-backups': '📱', installers: '📀', 'downloads-old': '📥',
  'ios-ipsw': '📲', 'old-screenshots': '🖼️',
});
const DEFAULT_ICON = '📁';

const SAFE_WHY = Object.freeze({
  'user-caches': 'Caches are temporary copies apps keep so they load faster. Each app recreates its own the next time you open it. Your documents, settings and logins are never stored here.',
  logs: 'Logs are plain-text diagnostic files apps write for troubleshooting. Deleting them doesn\'t change how anything works — it just clears old records.',
  'browser-caches': 'This is cached web content (images, scripts) your browser re-downloads automatically as you browse. Your history, bookmarks, saved passwords and open tabs live elsewhere and are untouched.',
  xcode: 'DerivedData, device-support and simulator caches are intermediate files Xcode makes while building. Xcode rebuilds them on your next build — your projects and source code aren\'t touched.',
  'xcode-archives': 'Archived builds of your shipped apps. They let Xcode symbolicate crash reports for versions on the App Store, so they\'re NOT auto-selected and go to the Trash (not deleted). Keep the archives for versions you still support; prune the rest.',
  'downloads-old': 'Disk images (.dmg), installers (.pkg) and archives (.zip…) in your Downloads you last opened more than a month ago — normally leftovers after installing or unzipping. These are your files, so they\'re never auto-selected and always go to the Trash (recoverable). Skip anything you still want.',
  'ios-ipsw': 'Full iPhone/iPad restore images (.ipsw) left behind after updating or restoring a device — several GB each. Apple re-downloads the right one whenever you next restore, so removing them is safe. Never auto-selected; moved to the Trash.',
  'old-screenshots': 'Screenshots saved to your Desktop more than a month ago. These are your own files, so Keelbrix never selects them for you — review and send only the ones you don\'t want to the Trash (recoverable).',
  'dev-caches': 'Package managers (npm, Homebrew, Gradle, pip, Cargo…) keep downloaded copies to install faster. They simply re-download what they need next time. Your code and projects aren\'t touched.',
  'app-store': 'Leftover installer and update download caches from the App Store and macOS updates. The system re-fetches anything it actually needs.',
  'mail-downloads': 'Cached copies of email attachments for quick preview. The real attachments stay safely inside your emails.',
  creative: 'Media/preview caches from Adobe, Figma, Sketch, Affinity and Blender. They\'re regenerated the moment you reopen a project — your actual documents, layers and exports are never stored here.',
  'photo-video': 'Render and preview caches from DaVinci Resolve, Lightroom, Capture One and Motion. Your photos, footage and edits stay exactly where they are — these previews rebuild on demand.',
  gaming: 'Shader and launcher caches from Steam, Epic, Battle.net and Minecraft. Your installed games and save files aren\'t touched — shaders simply recompile the next time you play.',
  communication: 'Caches from Slack, Teams, Discord, Zoom, Telegram and Spotify. Your messages, shared files and playlists live in your account/the cloud — the app just re-downloads what it shows.',
  temp: 'Temporary working files Windows and apps create and then forget about. Anything still needed is recreated on the spot — nothing you saved is here.',
  'windows-caches': 'Windows\' own Internet cache, thumbnail cache and update-delivery cache. Windows rebuilds them automatically as you browse, open folders and update.',
  office: 'Caches from Microsoft Office, OneDrive and Dropbox. Your documents and the synced copies in the cloud are untouched — only the local scratch cache is cleared.',
  productivity: 'Caches from note apps like Notion, Obsidian and Evernote. Your notes and vaults live in their own data stores (and the cloud) — this only clears preview/cache data.',
  'music-production': 'Waveform and app caches from Logic Pro, Ableton and FL Studio. Your projects, samples and recordings are never stored here — these previews regenerate on demand.',
  'gamedev-3d': 'Global asset and shader caches from Unity and Unreal Engine. Your projects and assets aren\'t touched — the engine rebuilds these caches the next time you open a project.',
  'data-ai': 'Conda/pip package caches and notebook checkpoints. Safe to remove, but off by default because re-downloading big ML packages can take a while.',
  'dev-ide': 'Index and cache data your editor keeps to feel fast — JetBrains, VS Code, Cursor, Android Studio. Your projects, settings and extensions aren\'t stored here; the IDE rebuilds the index on next open.',
  'dev-heavy': 'Big but re-downloadable: Ollama models, Android emulators & SDK images, the Docker disk image, Go/Rust module downloads. Off by default because these free a lot of space but take time to re-fetch or rebuild. Your source code is never here.',
  'ios-backups': 'Local iPhone/iPad backups and downloaded iOS update files — often tens of GB. Off by default and moved to the Trash (recoverable). Keep your most recent backup; only clear old ones you don\'t need as a safety net.',
  installers: 'Disk images and setup packages you already ran — the app is installed, so the installer is just clutter. Moved to the Trash (recoverable) and re-downloadable anytime. Off by default since they sit among your own files.',
});
const SAFE_WHY_DEFAULT = `Regenerable data your ${DEVICE_NAME} recreates automatically.`;

const DEVJUNK_WHY = 'This is build output your tools generate from your source code. A normal rebuild (flutter clean & build, npm install, cargo build…) recreates it exactly. Your source code, git history and configuration are never touched — that\'s why it\'s off by default and you choose what to remove.';
const DEVJUNK_ICON = Object.freeze({
  'node_modules (JS deps)': '📦',
  'target (Rust build)': '🦀',
  'DerivedData (Xcode)': '🛠️',
});
const DEVJUNK_DEFAULT_ICON = '🧱';

const CLEAN_LABEL = 'Free up space';
const TRASH_LABEL = 'Move to Trash';

// The last report and build-junk list. Both lists are windowed: what is
// ticked and which "Why" toggles are open live here, by the rows' places in
// their lists, and the rows in the document are drawn from them.
let cleanupReport = null;
let devJunk = [];
const catTicks = new Set();
const junkTicks = new Set();
const catWhyOpen = new Set();
const junkWhyOpen = new Set();
// Each scan's number: an answer of an earlier scan, still out when a new
// one started, must not draw into the new one's rows.
let cleanupRun = 0;

const own = (obj, key) => (Object.prototype.hasOwnProperty.call(obj, key) ? obj[key] : undefined);
const reportCategories = () => asList(cleanupReport && cleanupReport.categories);

/** Scans the categories, then the build junk. The Scan button, and after every clean or move. */
async function loadCleanup() {
  const run = ++cleanupRun;
  scanPhase('cleanup', 'loading');
  setDevJunk([]);
  const line = $('cleanup-progress');
  if (line) line.textContent = 'Measuring caches, logs and build junk…';

  const scan = await runProgressScan('scan_cleanup', {}, {
    render: (sample) => {
      if (line) line.textContent = progressText('Measuring caches & logs', sample, 'cleanup', 'files');
    },
    key: 'cleanup', current: () => run === cleanupRun,
  });
  if (!scan) return;
  if (scan.error) {
    scanPhase('cleanup', 'hero');
    toast(messageOf(scan.error), 'error');
    return;
  }
  renderCleanup(scan.answer);

  const box = $('cleanup-devjunk');
  if (box) windowList(box, [], null, { head: '<p class="devjunk-scanning">🔍 Scanning your projects for build junk (node_modules, target, build…)</p>' });
  let list;
  try {
    list = await invoke('scan_dev_junk', {});
  } catch (e) {
    // The search or the measuring gave no answer: the section says so,
    // never reads as projects without build junk.
    if (run === cleanupRun) renderDevJunk([], uncheckedText(e));
    return;
  }
  if (run !== cleanupRun) return;
  renderDevJunk(list);
}

/** A new build-junk list: nothing ticked, no toggle open. */
function setDevJunk(list) {
  devJunk = asList(list);
  junkTicks.clear();
  junkWhyOpen.clear();
}

/**
 * The rows' "Why" toggles as they come into the document: wired, and opened
 * again where they were open when their rows went out of sight.
 */
function wireWhys(root, open) {
  wireWhyToggles(root);
  for (const row of root.querySelectorAll('.clean-cat')) {
    if (open.has(Number(row.dataset.i))) row.querySelector('.why-safe')?.click();
  }
}

/** The category's "Couldn't check — …" note, or '' when it read every folder it looks in. */
const categoryNote = (c) => (isUncheckedText(c.note) ? c.note : '');
/** A category that could not look anywhere: nothing of it was measured, so it has nothing to tick. */
const unmeasured = (c) => !!categoryNote(c) && !(Number(c.count) > 0);

function categoryHtml(c, i) {
  const key = String(c.key ?? '');
  const size = Number(c.size) || 0;
  const note = categoryNote(c);
  const none = unmeasured(c);
  return `<div class="clean-cat${note ? ' clean-unchecked' : ''}" data-key="${escapeHtml(key)}" data-i="${i}">` +
    (none ? '<span class="chk-none"></span>'
      : `<input type="checkbox" class="chk-clean" data-size="${size}" aria-label="${escapeHtml(c.label)}"${catTicks.has(i) ? ' checked' : ''}>`) +
    `<span class="clean-ic">${own(CLEAN_ICONS, key) || DEFAULT_ICON}</span>` +
    '<span class="clean-main">' +
      `<b>${escapeHtml(c.label)}</b>` +
      `<span class="clean-desc">${escapeHtml(c.description)}</span>` +
      (none ? '' : `<span class="clean-count">${formatNumber(c.count)} item(s)</span>`) +
      (note ? `<span class="clean-note">${escapeHtml(note)}</span>` : '') +
      whyHtml(own(SAFE_WHY, key) || SAFE_WHY_DEFAULT) +
    '</span>' +
    `<span class="clean-size">${none ? UNCHECKED_MARK : formatBytes(size)}</span>` +
  '</div>';
}

function devJunkHtml(d, i) {
  const path = String(d.path ?? '');
  const size = Number(d.size) || 0;
  const kind = String(d.kind ?? '');
  return `<div class="clean-cat devjunk-row" data-path="${escapeHtml(path)}" data-size="${size}" data-i="${i}">` +
    `<input type="checkbox" class="chk-dev" aria-label="${escapeHtml(tildePath(path))}"${junkTicks.has(i) ? ' checked' : ''}>` +
    `<span class="clean-ic">${own(DEVJUNK_ICON, kind) || DEVJUNK_DEFAULT_ICON}</span>` +
    '<span class="clean-main">' +
      `<b>${escapeHtml(kind)}</b>` +
      `<span class="clean-desc devjunk-path" title="${escapeHtml(path)}">${nameHtml(tildePath(path))}</span>` +
      whyHtml(DEVJUNK_WHY) +
    '</span>' +
    `<span class="clean-size">${formatBytes(size)}</span>` +
  '</div>';
}

function renderCleanup(report) {
  const cats = $('cleanup-cats');
  if (!cats) return;
  cleanupReport = report;
  const list = reportCategories();
  catTicks.clear();
  catWhyOpen.clear();
  list.forEach((c, i) => { if (c.safe && !unmeasured(c)) catTicks.add(i); });
  if (!list.length) {
    windowList(cats, [], null, { head: '<p class="clean-empty">Nothing to clean — your Mac is already tidy. 🎉</p>' });
  } else {
    windowList(cats, list, categoryHtml, {
      wire: (root) => {
        wireWhys(root, catWhyOpen);
        showCodeIn(root);
      },
    });
  }
  updateCleanupTotal();
  scanPhase('cleanup', 'results');
}

/** The build-junk list, or (unchecked) why the projects could not be checked. */
function renderDevJunk(list, unchecked = '') {
  const box = $('cleanup-devjunk');
  setDevJunk(list);
  if (!box) return;
  if (unchecked) {
    windowList(box, [], null, {
      head: '<div class="devjunk-head"><h2>Project build junk</h2>' +
        `<p class="devjunk-unchecked">${UNCHECKED_MARK} ${escapeHtml(unchecked)}</p></div>`,
    });
    showCodeIn(box);
  } else if (!devJunk.length) {
    windowList(box, [], null);
  } else {
    const total = devJunk.reduce((s, d) => s + (Number(d.size) || 0), 0);
    windowList(box, devJunk, devJunkHtml, {
      head: '<div class="devjunk-head"><h2>Project build junk</h2>' +
        `<p>${formatNumber(devJunk.length)} regenerable artifact(s) across your projects · ${formatBytes(total)}. ` +
        'Rebuilt by your tools (npm install, cargo build…). Off by default — pick what to free.</p></div>',
      wire: (root) => wireWhys(root, junkWhyOpen),
    });
  }
  updateCleanupTotal();
}

/** The ticked categories, in report order, and the ticked build junk, in list order. */
function tickedItems() {
  return {
    cats: reportCategories().filter((_, i) => catTicks.has(i)),
    junk: devJunk.filter((_, i) => junkTicks.has(i)),
  };
}

function updateCleanupTotal() {
  const { cats, junk } = tickedItems();
  let total = 0;
  for (const item of [...cats, ...junk]) total += Number(item.size) || 0;
  const ticked = cats.length + junk.length;
  $('cleanup-total').textContent = formatBytes(total);
  const clean = $('cleanup-clean');
  const trash = $('cleanup-trash');
  const off = ticked === 0 || total === 0;
  clean.disabled = off;
  trash.disabled = off;
  clean.textContent = ticked > 0 ? `Free up ${formatBytes(total)}` : CLEAN_LABEL;
}

/** The ticked selection's paths: the categories' in report order, then the build junk's. */
function selectedCleanupPaths() {
  const { cats, junk: junkRows } = tickedItems();
  const paths = (c) => asList(c.paths).map(String);
  const safe = cats.filter((c) => c.safe).flatMap(paths);
  const review = cats.filter((c) => !c.safe).flatMap(paths);
  const junk = junkRows.map((d) => String(d.path ?? ''));
  const trash = [...review, ...junk];
  return { safe, review, junk, trash, all: [...safe, ...trash], categories: cats.length };
}

const categoryWord = (k) => (k === 1 ? 'category' : 'categories');

async function cleanCleanup() {
  if (!cleanupReport) return;
  const sel = selectedCleanupPaths();
  if (!sel.all.length) return;
  const k = sel.categories;
  const detail = sel.trash.length
    ? `${sel.safe.length} regenerable item(s) are freed for good; ${sel.trash.length} review item(s) go to the Trash instead (reversible), because they may hold data you'd want back.`
    : 'These are caches and build files — your apps rebuild them automatically. This does NOT go to the Trash (that wouldn\'t free space).';
  if (!(await confirmAction(`Clean ${sel.all.length} item(s) from ${k} ${categoryWord(k)} now?\n\n${detail}`))) return;

  const button = $('cleanup-clean');
  button.disabled = true;
  button.textContent = 'Freeing up space…';
  let removed = 0;
  let freed = 0;
  let moved = 0;
  try {
    if (sel.safe.length) {
      const answer = await invoke('delete_paths', { paths: sel.safe });
      removed = Number(answer && answer[0]) || 0;
      freed = Number(answer && answer[1]) || 0;
      recordFreed(freed);
    }
    if (sel.trash.length) moved = Number(await invoke('move_to_trash', { paths: sel.trash })) || 0;
  } catch (e) {
    toast(messageOf(e), 'error');
    updateCleanupTotal();
    refreshCareFigures();
    return;
  }
  refreshCareFigures();
  const parts = [];
  if (freed !== 0) parts.push(`freed ${formatBytes(freed)} (${removed} ${removed === 1 ? 'item' : 'items'})`);
  if (moved !== 0) parts.push(`${moved} moved to the Trash`);
  movedToast(removed + moved, sel.all, `Done — ${parts.join(' · ')}.`,
    freed !== 0 ? `cleaned (${formatBytes(freed)} freed)` : 'cleaned');
  loadCleanup();
}

/** The dashboard's figures (reclaimable space, the Junk card, the disk) after a clean that may have changed them. */
function refreshCareFigures() {
  viewApi('care')?.refreshFigures?.({ junk: true });
}

async function cleanupToTrash() {
  if (!cleanupReport) return;
  const sel = selectedCleanupPaths();
  if (!sel.all.length) return;
  const k = sel.categories;
  const question = `Move ${sel.all.length} item(s) from ${k} ${categoryWord(k)} to the Trash?\n\n` +
    'Reversible — but space is only freed once you empty the Trash.';
  if (!(await confirmAction(question))) return;

  const button = $('cleanup-trash');
  button.disabled = true;
  button.textContent = 'Moving to Trash…';
  try {
    const moved = Number(await invoke('move_to_trash', { paths: sel.all })) || 0;
    refreshCareFigures();
    movedToast(moved, sel.all, `${moved} item(s) moved to Trash. Empty the Trash to reclaim the space.`);
    loadCleanup();
  } catch (e) {
    toast(messageOf(e), 'error');
    updateCleanupTotal();
  } finally {
    button.textContent = TRASH_LABEL;
  }
}

/** "New scan": back to the hero; nothing is scanned until Scan is pressed. */
function backToCleanupStart() {
  scanPhase('cleanup', 'hero');
}

/**
 * The events of one list's rows, for every row drawn or not: a tick; a click
 * anywhere else on a row ticks it too (a click on its "Why" toggle never
 * reaches the row); the toggles' open state is noted before they turn.
 */
function wireRows(box, checkboxSelector, ticks, whyOpen) {
  if (!box) return;
  const place = (el) => Number(el.closest('.clean-cat')?.dataset.i);
  box.addEventListener('change', (e) => {
    const chk = e.target.closest(checkboxSelector);
    if (!chk) return;
    if (chk.checked) ticks.add(place(chk));
    else ticks.delete(place(chk));
    updateCleanupTotal();
  });
  box.addEventListener('click', (e) => {
    const row = e.target.closest('.clean-cat');
    const chk = row?.querySelector(checkboxSelector);
    if (!chk || e.target === chk) return;
    chk.checked = !chk.checked;
    chk.dispatchEvent(new Event('change', { bubbles: true }));
  });
  box.addEventListener('click', (e) => {
    const why = e.target.closest('.why-safe');
    if (!why || !box.contains(why)) return;
    const i = place(why);
    if (Number.isNaN(i)) return;
    if (whyOpen.has(i)) whyOpen.delete(i);
    else whyOpen.add(i);
  }, true);
}

function wireCleanup() {
  $('cleanup-scan')?.addEventListener('click', () => { loadCleanup(); });
  $('cleanup-rescan')?.addEventListener('click', backToCleanupStart);
  $('cleanup-clean')?.addEventListener('click', () => { cleanCleanup(); });
  $('cleanup-trash')?.addEventListener('click', () => { cleanupToTrash(); });
  wireRows($('cleanup-cats'), '.chk-clean', catTicks, catWhyOpen);
  wireRows($('cleanup-devjunk'), '.chk-dev', junkTicks, junkWhyOpen);
}

registerView('cleanup', { api: { loadCleanup } });
onBoot('wire', wireCleanup);
