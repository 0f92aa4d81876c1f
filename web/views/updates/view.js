// The Updates view: outdated Homebrew packages with Update and Update all,
// and below them the pending macOS updates with a button that opens the
// system's Software Update pane.
//
// The view keeps the last Homebrew list; an entry updated here is no longer
// pending and is left out of every redraw until the next load.

const {
  $, setText, invoke, messageOf, toast, confirmAction, escapeHtml, nameHtml, isMac, registerView, onBoot, uncheckedText,
  isolate, setCodeText, asList,
} = window.keelbrix;

// The back end's answer when there is no package manager to ask.
const NO_HOMEBREW = 'Homebrew is not installed.';

let softwareUpdates = [];

/** A status line's text; unchecked when its list could not be read. */
function setCount(id, text, unchecked = false) {
  setCodeText($(id), text);
  $(id)?.classList.toggle('unchecked', unchecked);
}

function pending() {
  return softwareUpdates.filter((u) => u.pending);
}

/** Asks for both lists, each on its own: one that fails says why and leaves the other be. */
function loadUpdates() {
  loadSoftwareUpdates();
  loadSystemUpdates();
}

async function loadSoftwareUpdates() {
  setCount('updates-count', 'Checking for updates…');
  const list = $('updates-list');
  if (list) list.innerHTML = '<p class="si-center">Asking your package manager…</p>';
  const all = $('updates-all');
  if (all) all.disabled = true;
  let answer;
  try {
    answer = await invoke('software_updates', {});
  } catch (e) {
    // Whether anything is outdated is unknown: the reason, never "up to date".
    // Without Homebrew nothing was asked, and that is what the line says.
    const why = messageOf(e);
    setCount('updates-count', why === NO_HOMEBREW ? why : uncheckedText(e), true);
    softwareUpdates = [];
    if (list) list.innerHTML = '';
    return;
  }
  softwareUpdates = asList(answer).map((u) => ({ ...u, pending: true }));
  renderSoftwareUpdates();
}

function renderSoftwareUpdates() {
  const list = $('updates-list');
  const all = $('updates-all');
  const left = pending();
  if (left.length === 0) {
    setText('updates-count', 'Everything is up to date 🎉');
    if (list) list.innerHTML = '<p class="si-center">No outdated apps found by your package manager.</p>';
    if (all) all.disabled = true;
    return;
  }
  showPendingCount(left.length);
  if (all) all.disabled = false;
  if (!list) return;
  list.innerHTML = '';
  for (const u of left) {
    const row = document.createElement('div');
    row.className = 'si-row';
    row.innerHTML = `<div class="si-main"><b>${nameHtml(u.name)}</b>
      <small>${escapeHtml(u.current)} → <b>${escapeHtml(u.available)}</b> · ${escapeHtml(u.manager)}</small></div>
      <button type="button" class="btn">Update</button>`;
    u.row = row;
    row.querySelector('button').addEventListener('click', (ev) => updateOne(u, ev.currentTarget));
    list.appendChild(row);
  }
}

/** The status line over the rows: the number of rows still shown. */
function showPendingCount(n) {
  setText('updates-count', `${n} update${n === 1 ? '' : 's'} available`);
}

function markUpdated(u) {
  u.pending = false;
  u.row?.remove();
}

async function updateOne(u, button) {
  button.disabled = true;
  button.textContent = 'Updating…';
  try {
    await invoke('update_software', { id: u.id, manager: u.manager });
    toast(`Updated ${isolate(u.name)}.`, 'success');
    markUpdated(u);
    if (pending().length === 0) renderSoftwareUpdates();
    else showPendingCount(pending().length);
  } catch (e) {
    toast(`Couldn't update ${u.name}: ${messageOf(e)}`, 'error');
    button.disabled = false;
    button.textContent = 'Update';
  }
}

async function updateAllSoftware() {
  const left = pending();
  if (left.length === 0) return;
  if (!(await confirmAction(`Update all ${left.length} app(s) now?`))) return;
  const all = $('updates-all');
  if (all) {
    all.disabled = true;
    all.textContent = 'Updating…';
  }
  let done = 0;
  let firstError = '';
  for (const u of left) {
    try {
      await invoke('update_software', { id: u.id, manager: u.manager });
      done += 1;
      markUpdated(u);
    } catch (e) {
      // A failed package keeps its row and its Update button.
      if (!firstError) firstError = `${u.name}: ${messageOf(e)}`;
    }
  }
  if (all) all.textContent = 'Update all';
  // Only a run where every package updated reads as a success.
  if (done === left.length) toast(`Updated ${done} app(s).`, 'success');
  else toast(`Updated ${done} of ${left.length} app(s) — the others failed (${firstError}).`, 'error');
  renderSoftwareUpdates();
}

async function loadSystemUpdates() {
  setCount('sysupd-count', 'Checking system & drivers…');
  const list = $('sysupd-list');
  if (list) list.innerHTML = '';
  setText('sysupd-open', isMac ? 'Open Software Update' : 'Open Windows Update');
  let answer;
  try {
    answer = await invoke('system_updates', {});
  } catch (e) {
    setCount('sysupd-count', 'System update check unavailable.', true);
    if (list) {
      const line = document.createElement('p');
      line.className = 'si-center unchecked';
      setCodeText(line, uncheckedText(e));
      list.replaceChildren(line);
    }
    return;
  }
  const ups = asList(answer);
  if (ups.length === 0) {
    setText('sysupd-count', 'System & drivers are up to date ✓');
    return;
  }
  const drivers = ups.filter((u) => u.kind === 'driver').length;
  setText('sysupd-count', `${ups.length} system${drivers ? ` · ${drivers} driver` : ''} update${ups.length === 1 ? '' : 's'}`);
  if (!list) return;
  list.innerHTML = ups.map((u) => {
    const driver = u.kind === 'driver';
    const detail = u.detail || (driver ? 'Driver' : 'System');
    return `<div class="si-row"><div class="si-main"><b>${nameHtml(u.name)}</b><small>${escapeHtml(detail)}</small></div>
      <span class="si-pill">${driver ? 'driver' : 'system'}</span></div>`;
  }).join('');
}

async function openSystemUpdater() {
  try {
    await invoke('open_system_updater', {});
  } catch (e) {
    toast(messageOf(e), 'error');
  }
}

function wireUpdates() {
  $('updates-rescan')?.addEventListener('click', loadUpdates);
  $('updates-all')?.addEventListener('click', updateAllSoftware);
  $('sysupd-open')?.addEventListener('click', openSystemUpdater);
}

registerView('updates', { enter: loadUpdates, api: { loadSoftwareUpdates } });
onBoot('wire', wireUpdates);
