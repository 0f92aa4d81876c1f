// The Settings view: the page's preference switches and the About line.

const {
  $, invoke, prefs, savePrefs, restoreDefaultPrefs, toast, askYesNo, applyAccent, registerView, onBoot,
} = window.keelbrix;

function bindPrefSwitch(id, key, after) {
  const el = $(id);
  if (!el) return;
  el.addEventListener('change', () => {
    prefs[key] = el.checked;
    savePrefs();
    if (after) after(el.checked);
  });
}

async function resetPrefs() {
  // Asked whatever the confirmation preference says.
  if (!(await askYesNo('Reset all Keelbrix preferences to defaults?'))) return;
  restoreDefaultPrefs();
  // The current theme stays; it follows the restored preference from the next switch on.
  loadSettings();
  toast('Preferences reset.', 'success');
}

/** Wires the view's controls; run once at start-up. */
function setupSettings() {
  bindPrefSwitch('set-confirm', 'confirm');
  bindPrefSwitch('set-notify', 'notify', (on) => { if (on) toast('Notifications on.', 'success'); });
  bindPrefSwitch('set-accent', 'accent', () => applyAccent());
  $('set-reset')?.addEventListener('click', () => { resetPrefs(); });
}

/** Fills the view from the current state; run on every entry. */
async function loadSettings() {
  const switches = { 'set-confirm': 'confirm', 'set-notify': 'notify', 'set-accent': 'accent' };
  for (const [id, key] of Object.entries(switches)) {
    const el = $(id);
    if (el) el.checked = !!prefs[key];
  }
  const about = $('set-about');
  let text;
  try {
    const info = await invoke('app_info', {});
    text = `Keelbrix v${info.version} · ${info.os} · 100% on-device`;
  } catch {
    text = 'Keelbrix · 100% on-device';
  }
  if (about) about.textContent = text;
}

registerView('settings', { enter: loadSettings });
onBoot('settings', setupSettings);
