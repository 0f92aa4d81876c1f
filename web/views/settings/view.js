// The Settings view: the page's preference switches, the three switches that
// act on the Mac (the weekly check, the weekly cleanup, Finder's automatic
// emptying of the Trash), the About line and the protected folders.

const {
  $, invoke, messageOf, prefs, savePrefs, restoreDefaultPrefs, toast, askYesNo, pickFolder, escapeHtml, nameHtml,
  applyAccent, registerView, onBoot, tildePath, setCodeText, asList,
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

// The switches that act on the Mac: the commands that read and change each
// one, and the success toast of a change (null: the answer's own text).
const SYSTEM_SWITCHES = Object.freeze([
  {
    id: 'set-weekly', status: 'weekly_check_status',
    change: (on) => invoke(on ? 'enable_weekly_check' : 'disable_weekly_check', {}),
    done: (on) => (on ? 'Weekly security check scheduled.' : 'Weekly check removed.'),
  },
  {
    id: 'set-autoclean', status: 'weekly_cleanup_status',
    change: (on) => invoke(on ? 'enable_weekly_cleanup' : 'disable_weekly_cleanup', {}),
    done: (on) => (on ? 'Weekly auto-cleanup scheduled.' : 'Weekly auto-cleanup removed.'),
  },
  {
    id: 'set-autotrash', status: 'auto_empty_trash_status',
    change: (on) => invoke('set_auto_empty_trash', { enable: on }),
    done: null,
  },
]);

/**
 * Reads a system switch's state from the back end into the switch; a read
 * that fails leaves the switch where it is and says so on its row. True when
 * the state could be read.
 */
async function readSystemSwitch({ id, status }) {
  const el = $(id);
  let on;
  try {
    on = await invoke(status, {});
  } catch (e) {
    markUnchecked(id, messageOf(e));
    return false;
  }
  markUnchecked(id, null);
  if (el) el.checked = !!on;
  return true;
}

/** The row's note that its switch could not be read (null: none). */
function markUnchecked(id, reason) {
  const text = $(id)?.closest('.set-row')?.querySelector('.set-text');
  if (!text) return;
  let note = text.querySelector('.set-unchecked');
  if (reason === null) {
    note?.remove();
    return;
  }
  if (!note) {
    note = document.createElement('small');
    note.className = 'set-unchecked';
    text.append(note);
  }
  setCodeText(note, reason);
}

function bindSystemSwitch(sw) {
  const { id, change, done } = sw;
  const el = $(id);
  if (!el) return;
  el.addEventListener('change', async () => {
    const on = el.checked;
    try {
      const answer = await change(on);
      toast(done ? done(on) : String(answer ?? ''), 'success');
    } catch (e) {
      toast(messageOf(e), 'error');
      // The switch shows what is on the Mac after the failure, read back;
      // turned back when that cannot be read.
      el.checked = !on;
      await readSystemSwitch(sw);
    }
  });
}

/** The last component of a protected folder, or the whole entry when that is empty. */
function folderName(entry) {
  const text = String(entry ?? '');
  const last = text.slice(text.lastIndexOf('/') + 1);
  return last === '' ? text : last;
}

async function renderExclusions() {
  const box = $('excl-list');
  if (!box) return;
  let list;
  try {
    list = await invoke('get_exclusions', {});
  } catch (e) {
    // An unreadable list must not read as an empty, harmless one.
    box.innerHTML = `<p class="excl-note excl-error">${escapeHtml(messageOf(e))}</p>`;
    return;
  }
  const entries = asList(list).map(String);
  if (!entries.length) {
    box.innerHTML = '<p class="excl-note">No protected folders yet. Everything is fair game (but always reversible or safe).</p>';
    return;
  }
  box.innerHTML = entries.map((entry) => '<div class="set-row excl-row">' +
    `<span class="set-text"><b>🛡️ ${nameHtml(folderName(entry))}</b>` +
      `<small title="${escapeHtml(entry)}">${escapeHtml(tildePath(entry))}</small></span>` +
    `<button type="button" class="btn excl-remove" data-path="${escapeHtml(entry)}">Remove</button>` +
  '</div>').join('');
  for (const b of box.querySelectorAll('.excl-remove')) {
    b.addEventListener('click', async () => {
      try {
        await invoke('remove_exclusion', { path: b.dataset.path });
      } catch (e) {
        toast(messageOf(e), 'error');
      }
      renderExclusions();
    });
  }
}

async function addExclusion() {
  const folder = await pickFolder('Choose a folder Keelbrix should never touch');
  if (!folder) return;
  try {
    await invoke('add_exclusion', { path: folder });
  } catch (e) {
    toast(messageOf(e), 'error');
    return;
  }
  toast('Folder protected — Keelbrix will always skip it.', 'success');
  renderExclusions();
}

/** Wires the view's controls; run once at start-up. */
function setupSettings() {
  bindPrefSwitch('set-confirm', 'confirm');
  bindPrefSwitch('set-notify', 'notify', (on) => { if (on) toast('Notifications on.', 'success'); });
  bindPrefSwitch('set-accent', 'accent', () => applyAccent());
  for (const s of SYSTEM_SWITCHES) bindSystemSwitch(s);
  $('set-reset')?.addEventListener('click', () => { resetPrefs(); });
  $('excl-add')?.addEventListener('click', () => { addExclusion(); });
}

/** Fills the view from the current state; run on every entry and after a reset. */
async function loadSettings() {
  const switches = { 'set-confirm': 'confirm', 'set-notify': 'notify', 'set-accent': 'accent' };
  for (const [id, key] of Object.entries(switches)) {
    const el = $(id);
    if (el) el.checked = !!prefs[key];
  }
  renderExclusions();
  // One after the other; a failed read leaves its switch as it was.
  for (const sw of SYSTEM_SWITCHES) await readSystemSwitch(sw);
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
