// Full Disk Access: the banner at the top of the views, the guide that opens
// the right System Settings page and restarts the app, the first-start
// onboarding, and the helpers the scans of private folders use.
//
// macOS keeps Desktop, Documents, Downloads, Pictures, Mail and a few other
// folders private until the user grants Full Disk Access, and a grant only
// takes effect after a restart. The access is optional: nothing here ever
// blocks a scan.

const FDA_ACK_KEY = 'keelbrix.fdaAck';
const ONBOARDED_KEY = 'keelbrix.onboarded';

// The folders macOS keeps private, as the last component of a scanned path.
const PROTECTED_FOLDERS = new Set(['desktop', 'documents', 'downloads', 'pictures']);

const FDA_BANNER_TEXTS = Object.freeze({
  missing: {
    icon: '🔒',
    title: 'Turn on Full Disk Access to stop the permission pop-ups',
    desc: 'Do it once and macOS never asks about Downloads, Desktop, Documents… again. 100% on-device.',
  },
  granted: {
    icon: '🔓',
    title: 'Full Disk Access granted ✓',
    desc: 'Keelbrix can now scan every folder and empty the Trash. No more permission pop-ups.',
  },
});

/** Whether a scan of this path reaches into the private folders (the empty path is the home folder). */
function pathIsProtected(path) {
  const p = String(path ?? '');
  if (p === '') return true;
  const parts = p.replace(/\/+$/, '').split('/');
  return PROTECTED_FOLDERS.has(parts[parts.length - 1].toLowerCase());
}

/**
 * Whether the app may read the private folders. A probe that fails answers
 * yes, so that a broken check never stands between the user and a scan.
 */
async function hasFullDisk() {
  try {
    const a = await invoke('access_status', {});
    return !a.relevant || !!a.full_disk;
  } catch {
    return true;
  }
}

// The newest applyFdaWarn call per container: only it may add the notice, so
// two calls in flight never leave two notices, nor a stale one.
const fdaWarnCalls = new WeakMap();

function removeFdaWarn(container) {
  for (const el of container.querySelectorAll(':scope > .fda-warn')) el.remove();
}

/**
 * Puts at the top of a results container the notice that what it shows (the
 * words given, e.g. "this list") may be incomplete without Full Disk Access.
 * Any notice already there is removed first; none is added with the access.
 */
async function applyFdaWarn(container, what) {
  if (!container) return;
  const call = (fdaWarnCalls.get(container) || 0) + 1;
  fdaWarnCalls.set(container, call);
  removeFdaWarn(container);
  const granted = await hasFullDisk();
  if (fdaWarnCalls.get(container) !== call) return;
  removeFdaWarn(container);
  if (granted) return;
  const notice = document.createElement('div');
  notice.className = 'fda-warn';
  notice.innerHTML = '<span>⚠️ Desktop, Documents, Downloads &amp; Pictures are private — ' +
    `${escapeHtml(what)} may be incomplete without <b>Full Disk Access</b>.</span>` +
    '<button type="button" class="btn">Grant access</button>';
  notice.querySelector('button').addEventListener('click', openFdaGuide);
  container.prepend(notice);
}

// ---------------------------------------------------------------------------
// The banner.

function hideFdaBanner() {
  show('fda-banner', false);
}

function showFdaBanner(granted) {
  const banner = $('fda-banner');
  if (!banner) return;
  const texts = granted ? FDA_BANNER_TEXTS.granted : FDA_BANNER_TEXTS.missing;
  banner.classList.toggle('ok', granted);
  const set = (id, text) => { const el = $(id); if (el) el.textContent = text; };
  set('fda-ic', texts.icon);
  set('fda-title', texts.title);
  set('fda-desc', texts.desc);
  // Once granted there is nothing left to re-check or grant: only "Got it".
  show('fda-recheck', !granted);
  show('fda-open', !granted);
  show('fda-ack', true);
  banner.hidden = false;
}

/**
 * Asks the back end, sets the banner, and answers whether the access is held.
 * The banner keeps the last answer in its data-access attribute: "granted",
 * "missing", or "unknown" when the probe failed or the question does not apply.
 */
async function checkDiskAccess() {
  let status;
  try {
    status = await invoke('access_status', {});
  } catch {
    setAccessState('unknown');
    hideFdaBanner();
    return false;
  }
  const granted = !!(status && status.full_disk);
  if (!status || !status.relevant) {
    setAccessState('unknown');
    hideFdaBanner();
    return granted;
  }
  setAccessState(granted ? 'granted' : 'missing');
  // An acknowledged banner stays away in both colours.
  if (storageGet(FDA_ACK_KEY) === '1') {
    hideFdaBanner();
    return granted;
  }
  showFdaBanner(granted);
  return granted;
}

function setAccessState(state) {
  const banner = $('fda-banner');
  if (banner) banner.dataset.access = state;
}

/** The re-check buttons: the check with its outcome told. */
async function checkDiskAccessLoud() {
  if (await checkDiskAccess()) {
    closeFdaGuide();
    toast('Full Disk Access is on — no more folder pop-ups. 🎉', 'success');
  } else {
    // A switch turned on while the app runs takes effect only after a restart.
    toast('Almost there — if you already turned the switch ON, click “Reopen Keelbrix” to activate it.', 'error');
    openFdaGuide();
  }
}

function acknowledgeFdaBanner() {
  try {
    storageSet(FDA_ACK_KEY, '1');
  } catch { /* storage unavailable: the banner still goes for this run */ }
  hideFdaBanner();
}

// ---------------------------------------------------------------------------
// The guide.

function openFdaGuide() {
  show('fda-overlay', true);
}

function closeFdaGuide() {
  show('fda-overlay', false);
}

async function openDiskAccessSettings() {
  try {
    await invoke('open_disk_access_settings', {});
    toast('System Settings opened — turn ON the switch next to Keelbrix.', 'success');
  } catch (e) {
    toast(messageOf(e), 'error');
  }
}

function reopenApp() {
  // The app restarts instead of answering; a failure is not shown.
  invoke('relaunch', {}).catch(() => {});
}

// ---------------------------------------------------------------------------
// The first-start onboarding.

function showOnboardingOnFirstStart() {
  if (storageGet(ONBOARDED_KEY) === '1') return;
  show('onboard-overlay', true);
}

function finishOnboarding() {
  try {
    storageSet(ONBOARDED_KEY, '1');
  } catch { /* storage unavailable: it shows again at the next start */ }
  show('onboard-overlay', false);
}

function wireDiskAccess() {
  const on = (id, fn) => $(id)?.addEventListener('click', () => { fn(); });
  on('fda-open', openFdaGuide);
  on('fda-recheck', checkDiskAccessLoud);
  on('fda-recheck2', checkDiskAccessLoud);
  on('fda-ack', acknowledgeFdaBanner);
  on('fda-open2', openDiskAccessSettings);
  on('fda-restart', reopenApp);
  on('fda-close', closeFdaGuide);
  on('onboard-skip', finishOnboarding);
  on('onboard-fda', () => {
    finishOnboarding();
    openFdaGuide();
  });
  // Escape closes the guide, unless a question over it took the key.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented) return;
    const guide = $('fda-overlay');
    if (guide && !guide.hidden) closeFdaGuide();
  });
}

onBoot('wire', wireDiskAccess);
onBoot('onboarding', showOnboardingOnFirstStart);
onBoot('access', () => { checkDiskAccess(); });
