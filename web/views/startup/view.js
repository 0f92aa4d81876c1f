// The Startup view: what launches at login, with an on/off switch each.
//
// Every entry into the view reads the list again. A switch asks before it
// turns an item off; a refused switch goes back to where it was.

const {
  $, invoke, messageOf, toast, confirmAction, escapeHtml, nameHtml, registerView, onBoot, drawList, uncheckedText,
} = window.keelbrix;

const STARTUP_KIND_LABEL = {
  agent: 'Launch agent',
  login: 'Login item',
  startup: 'Startup app',
  task: 'Scheduled task',
};

let entries = [];

/** The status line; unchecked when the list could not be read. */
function setCount(text, unchecked = false) {
  const el = $('startup-count');
  if (!el) return;
  el.textContent = text;
  el.classList.toggle('unchecked', unchecked);
}

async function loadStartup() {
  const list = $('startup-list');
  setCount('Reading startup items…');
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
  entries = Array.isArray(answer) ? answer : [];
  if (!list) return;
  if (entries.length === 0) {
    setCount('No startup items found.');
    list.innerHTML = '<p class="si-center">Nothing launches at startup.</p>';
    return;
  }
  const on = entries.filter((e) => e.enabled).length;
  setCount(`${entries.length} startup item(s) · ${on} enabled`);
  const shown = entries;
  drawList(list, shown, startupRowHtml, {
    wire: (root) => {
      root.querySelectorAll('.si-row').forEach((row) => {
        const entry = shown[Number(row.dataset.index)];
        const sw = row.querySelector('.si-switch');
        sw.addEventListener('change', () => toggleStartup(entry, sw));
      });
    },
  });
}

function startupRowHtml(e, i) {
  const label = STARTUP_KIND_LABEL[e.kind] ?? e.kind;
  const detail = e.detail ? ` · ${nameHtml(e.detail)}` : '';
  return `<div class="si-row" data-index="${i}">
      <div class="si-main"><b>${nameHtml(e.name)}</b><small>${escapeHtml(label)}${detail}</small></div>
      <input type="checkbox" class="si-switch" aria-label="Launch at startup"${e.enabled ? ' checked' : ''}>
    </div>`;
}

function offQuestion(entry) {
  if (entry.kind === 'login') {
    // Switching a login item off deletes it; it cannot be switched back on here.
    return `Remove "${entry.name}" from login items?\n\nYou can re-add it from the app's own settings.`;
  }
  return `Turn off "${entry.name}" at startup?\n\nReversible — you can turn it back on here.`;
}

async function toggleStartup(entry, sw) {
  const want = sw.checked;
  if (!want && !(await confirmAction(offQuestion(entry)))) {
    sw.checked = true;
    return;
  }
  sw.disabled = true;
  try {
    await invoke('set_startup_enabled', { kind: entry.kind, id: entry.id, enable: want });
    entry.enabled = want;
    toast(`"${entry.name}"${want ? ' will launch at startup.' : " won't launch at startup."}`, 'success');
  } catch (e) {
    toast(messageOf(e), 'error');
    sw.checked = !want;
  } finally {
    sw.disabled = false;
  }
}

function wireStartup() {
  $('startup-rescan')?.addEventListener('click', loadStartup);
}

registerView('startup', { enter: loadStartup, api: { loadStartup } });
onBoot('wire', wireStartup);
