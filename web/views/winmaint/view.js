// The PC Care view of the Windows edition: the update cache, the component
// store and orphaned uninstall entries. Its sidebar entry stays hidden and its
// buttons stay unwired unless the back end says it runs on Windows; on a Mac
// entering it (which nothing offers) only asks for the status.

const {
  $, show, invoke, messageOf, toast, confirmAction, formatBytes, formatNumber, escapeHtml, nameHtml,
  registerView, viewApi, onBoot, asList,
} = window.keelbrix;

// The last registry scan, and whether the view's buttons are wired.
let regOrphans = [];
let winMaintWired = false;

/** At start: reveals the view and wires it only where is_windows answers true (an error counts as false). */
async function initWinMaint() {
  let windows = false;
  try {
    windows = (await invoke('is_windows', {})) === true;
  } catch {
    windows = false;
  }
  if (!windows) return;
  show('nav-winmaint', true);
  viewApi('care')?.setHealthCaption?.('PC Health');
  wireWinMaint();
}

/** On entry: the update cache's size, when the tools are supported here. */
async function loadWinMaintStatus() {
  let status;
  try {
    status = await invoke('win_maint_status', {});
  } catch {
    return;
  }
  if (!status || status.supported !== true) return;
  const size = $('wm-update-size');
  if (size) size.textContent = formatBytes(Number(status.update_cache) || 0);
}

async function runAction(question, command, args, done) {
  if (!(await confirmAction(question))) return;
  try {
    await invoke(command, args);
    toast(done, 'success');
  } catch (e) {
    toast(messageOf(e), 'error');
  }
}

async function scanRegistry() {
  const area = $('wm-reg');
  if (!area) return;
  let list;
  try {
    list = await invoke('scan_registry_orphans', {});
  } catch (e) {
    toast(messageOf(e), 'error');
    return;
  }
  regOrphans = asList(list);
  area.hidden = false;
  const box = $('wm-reg-list');
  $('wm-reg-empty').hidden = regOrphans.length !== 0;
  box.innerHTML = regOrphans.map((o) =>
    '<label class="wm-reg-row">' +
      `<input type="checkbox" class="wm-reg-chk" data-key="${escapeHtml(o && o.key)}">` +
      `<span><b>${nameHtml(o && o.name)}</b> <span class="muted">${nameHtml(o && o.publisher)}</span></span>` +
    '</label>').join('');
  for (const c of box.querySelectorAll('.wm-reg-chk')) c.addEventListener('change', updateRegCount);
  updateRegCount();
}

function tickedRegKeys() {
  return [...document.querySelectorAll('#wm-reg-list .wm-reg-chk')].filter((c) => c.checked).map((c) => c.dataset.key);
}

function updateRegCount() {
  const keys = tickedRegKeys();
  $('wm-reg-count').textContent = `${formatNumber(keys.length)} selected`;
  $('wm-reg-clean').disabled = keys.length === 0;
}

function wireWinMaint() {
  if (winMaintWired) return;
  winMaintWired = true;
  $('wm-update-clean')?.addEventListener('click', () => {
    runAction('Clear the Windows Update download cache?', 'clean_win_updates', {}, 'Windows Update cache cleared.');
  });
  $('wm-component-clean')?.addEventListener('click', () => {
    runAction('Run the component store cleanup? It can take several minutes.', 'win_component_cleanup', {},
      'Component store cleaned up.');
  });
  $('wm-reg-scan')?.addEventListener('click', () => { scanRegistry(); });
  $('wm-reg-all')?.addEventListener('change', (e) => {
    for (const c of document.querySelectorAll('#wm-reg-list .wm-reg-chk')) c.checked = e.target.checked;
    updateRegCount();
  });
  $('wm-reg-clean')?.addEventListener('click', async () => {
    const keys = tickedRegKeys();
    if (!keys.length) return;
    await runAction(`Back up and remove ${keys.length} registry entry(ies)?`, 'clean_registry_orphans', { keys },
      'Registry entries backed up and removed.');
    scanRegistry();
  });
}

registerView('winmaint', { enter: loadWinMaintStatus });
onBoot('probes', initWinMaint);
