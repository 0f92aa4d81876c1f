// The Startup view: what launches at login, with an on/off switch each.
//
// Every entry into the view reads the list again. A switch asks before it
// turns an item off; a refused switch goes back to where it was. The list is
// windowed: the switches are drawn from the entries (and from the switches
// being turned), so a row scrolled out and back in shows what it showed.

const {
  $, invoke, messageOf, toast, confirmAction, escapeHtml, nameHtml, isolate, registerView, onBoot, windowList,
  uncheckedText, setCodeText, asList,
} = window.keelbrix;

const STARTUP_KIND_LABEL = {
  agent: 'Launch agent',
  login: 'Login item',
  startup: 'Startup app',
  task: 'Scheduled task',
};

let entries = [];
let startupList = null;
// The switches being turned, by entry: where the user put it (want), and
// busy while the change is sent.
const turning = new Map();

/** The status line; unchecked when the list could not be read. */
function setCount(text, unchecked = false) {
  const el = $('startup-count');
  if (!el) return;
  setCodeText(el, text);
  el.classList.toggle('unchecked', unchecked);
}

function showStartupCount() {
  const on = entries.filter((e) => e.enabled).length;
  setCount(`${entries.length} startup item(s) · ${on} enabled`);
}

async function loadStartup() {
  const list = $('startup-list');
  setCount('Reading startup items…');
  startupList?.stop();
  startupList = null;
  turning.clear();
  if (list) list.innerHTML = '<p class="si-center">Scanning what launches at startup…</p>';
  let answer;
  try {
    answer = await invoke('startup_entries', {});
  } catch (e) {
    // Which items run, and which are on, is unknown: no count, no switches.
    setCount(uncheckedText(e), true);
    entries = [];
    if (list) list.innerHTML = '';
    return;
  }
  entries = asList(answer);
  if (!list) return;
  if (entries.length === 0) {
    setCount('No startup items found.');
    list.innerHTML = '<p class="si-center">Nothing launches at startup.</p>';
    return;
  }
  showStartupCount();
  startupList = windowList(list, entries, startupRowHtml);
}

function startupRowHtml(e, i) {
  const label = STARTUP_KIND_LABEL[e.kind] ?? e.kind;
  // A login item's detail is its kind again: said once.
  const detail = e.detail && e.detail !== label ? ` · ${nameHtml(e.detail)}` : '';
  const turn = turning.get(e);
  const on = turn ? turn.want : e.enabled;
  return `<div class="si-row" data-index="${i}">
      <div class="si-main"><b>${nameHtml(e.name)}</b><small>${escapeHtml(label)}${detail}</small></div>
      <input type="checkbox" class="si-switch" aria-label="Launch at startup"${on ? ' checked' : ''}${turn?.busy ? ' aria-disabled="true"' : ''}>
    </div>`;
}

/** Sets the entry's switch from the data, where its row is in the document. */
function drawSwitch(entry) {
  const i = startupList ? startupList.items.indexOf(entry) : -1;
  const sw = i < 0 ? null : startupList.element(i)?.querySelector('.si-switch');
  if (!sw) return;
  const turn = turning.get(entry);
  sw.checked = !!(turn ? turn.want : entry.enabled);
  // Busy is aria-disabled, not disabled: a disabled switch would lose the
  // focus to the page while the change is sent.
  if (turn?.busy) sw.setAttribute('aria-disabled', 'true');
  else sw.removeAttribute('aria-disabled');
}

function offQuestion(entry) {
  if (entry.kind === 'login') {
    // Switching a login item off deletes it; it cannot be switched back on here.
    return `Remove "${isolate(entry.name)}" from login items?\n\nYou can re-add it from the app's own settings.`;
  }
  return `Turn off "${isolate(entry.name)}" at startup?\n\nReversible — you can turn it back on here.`;
}

async function toggleStartup(entry, want) {
  const turn = { want, busy: false };
  turning.set(entry, turn);
  if (!want && !(await confirmAction(offQuestion(entry)))) {
    turning.delete(entry);
    drawSwitch(entry);
    return;
  }
  turn.busy = true;
  drawSwitch(entry);
  try {
    await invoke('set_startup_enabled', { kind: entry.kind, id: entry.id, enable: want });
    entry.enabled = want;
    toast(`"${isolate(entry.name)}"${want ? ' will launch at startup.' : " won't launch at startup."}`, 'success');
    if (entries.includes(entry)) showStartupCount();
  } catch (e) {
    toast(messageOf(e), 'error');
  } finally {
    if (turning.get(entry) === turn) turning.delete(entry);
    drawSwitch(entry);
  }
}

/** A switch turned in any row, drawn or not. */
function onStartupChange(e) {
  const sw = e.target.closest('.si-switch');
  const row = sw?.closest('.si-row');
  const entry = row ? startupList?.items[Number(row.dataset.index)] : null;
  if (entry) toggleStartup(entry, sw.checked);
}

/** A busy switch does not turn: its click (mouse or Space) is cancelled before it changes. */
function onStartupClick(e) {
  if (e.target.closest('.si-switch[aria-disabled="true"]')) e.preventDefault();
}

function wireStartup() {
  $('startup-rescan')?.addEventListener('click', loadStartup);
  $('startup-list')?.addEventListener('click', onStartupClick);
  $('startup-list')?.addEventListener('change', onStartupChange);
}

registerView('startup', { enter: loadStartup, api: { loadStartup } });
onBoot('wire', wireStartup);
