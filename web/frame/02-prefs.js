// Preferences: one object for the whole page, stored whole as JSON.

const PREFS_KEY = 'keelbrix.prefs';
const PREF_DEFAULTS = Object.freeze({ confirm: true, notify: true, accent: true });

function storageGet(key) {
  try { return window.localStorage.getItem(key); } catch { return null; }
}
function storageSet(key, value) {
  window.localStorage.setItem(key, value);
}
function storageRemove(key) {
  try { window.localStorage.removeItem(key); } catch { /* storage unavailable */ }
}

/** The stored preferences over the defaults; anything unreadable counts as nothing stored. */
function readPrefs() {
  let stored = null;
  try { stored = JSON.parse(storageGet(PREFS_KEY)); } catch { stored = null; }
  // Only a JSON object holds preferences: null, a number, a text or a list is
  // as good as nothing stored (a text would otherwise spread into "0", "1"...).
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) stored = {};
  return Object.assign({}, PREF_DEFAULTS, stored);
}

const prefs = readPrefs();

/** Writes the whole preferences object. */
function savePrefs() {
  try {
    storageSet(PREFS_KEY, JSON.stringify(prefs));
  } catch (e) {
    toast(`Couldn't save preferences: ${messageOf(e)}`, 'error');
  }
}

/** Forgets the stored preferences and stores the defaults in their place. */
function restoreDefaultPrefs() {
  storageRemove(PREFS_KEY);
  Object.assign(prefs, PREF_DEFAULTS);
  savePrefs();
}
