// Focus Boost: the heavy apps the user might close, with tick boxes, and a
// graceful quit of the ticked ones. The list lives until the next scan; every
// scan (the rescan after Close too) drops the selection. The list is
// windowed: the ticks live in tickedApps, the rows in the document are drawn
// from it, and the counts and Close read the apps and the ticks, not the rows.

const {
  $, setText, scanPhase, runScanPhase, finiteNumber, invoke, messageOf, toast, confirmAction, nameHtml, formatBytes, wait,
  onBoot, gaugeFigures, setBar, iconHtml, escapeHtml, windowList, isolate, asList,
} = window.keelbrix;

const SETTLE_MS = 1500;

let focusState = null;
// The apps ticked to close (the objects of focusState.apps).
const tickedApps = new Set();

/** Reads the running apps and draws them; answers the state, or null after a failure. */
async function runFocusScan() {
  const run = await runScanPhase('focus', 'focus_state', 'running apps');
  if (!run) return null;
  const answer = run.answer;
  focusState = answer && typeof answer === 'object' ? answer : { apps: [] };
  scanPhase('focus', 'results');
  drawFocus();
  return focusState;
}

function focusApps() {
  return asList(focusState?.apps);
}

function drawFocus() {
  const s = focusState;
  const g = gaugeFigures(s);
  setText('focus-cpu', g.cpuText);
  setBar('focus-cpu-bar', g.cpuBar);
  setText('focus-mem', g.memOfText);
  setBar('focus-mem-bar', g.memBar);

  const list = $('focus-list');
  const apps = focusApps();
  tickedApps.clear();
  if (list) {
    windowList(list, apps, focusRowHtml, {
      head: apps.length === 0 ? '<p class="si-center">No heavy background apps — your Mac is already lean. 🎉</p>' : '',
    });
  }
  updateSelection();
}

function focusRowHtml(a, i) {
  const pids = asList(a.pids);
  const name = String(a.name ?? '');
  return `<label class="focus-row" data-index="${i}"><input type="checkbox"${tickedApps.has(a) ? ' checked' : ''}>${iconHtml(a.icon)}
          <div class="mon-main"><b title="${escapeHtml(name)}">${nameHtml(name)}</b><small>${pids.length} process(es) · ${Number.isFinite(a.cpu) ? `${Math.round(a.cpu)}%` : '—'} CPU</small></div>
          <span class="mon-memv">${formatBytes(a.mem)}</span></label>`;
}

/** The ticked apps, in list order. */
function selectedApps() {
  return tickedApps.size ? focusApps().filter((a) => tickedApps.has(a)) : [];
}

/** A tick of one row. */
function onTick(e) {
  const box = e.target.closest('.focus-row > input');
  const app = box && focusApps()[Number(box.parentElement.dataset.index)];
  if (!app) return;
  if (box.checked) tickedApps.add(app);
  else tickedApps.delete(app);
  updateSelection();
}

function updateSelection() {
  const picked = selectedApps();
  const size = formatBytes(picked.reduce((sum, a) => sum + finiteNumber(a.mem), 0));
  setText('focus-total', picked.length > 0 ? `${picked.length} · ${size}` : '0');
  const button = $('focus-quit');
  if (button) {
    button.disabled = picked.length === 0;
    button.textContent = picked.length > 0 ? `Close ${picked.length} · free ~${size}` : 'Close selected';
  }
}

async function closeFocusApps() {
  const picked = selectedApps();
  if (picked.length === 0) return;
  const names = picked.map((a) => isolate(a.name)).join(', ');
  const question = `Close ${picked.length} app(s) to free memory?\n\n${names}\n\n` +
    'Keelbrix asks them to quit gracefully — if an app has unsaved work it will prompt you to save. Nothing is force-killed.';
  if (!(await confirmAction(question))) return;
  // The memory in use before and after, each only when the probe read it: an
  // unknown figure is no 0 to subtract.
  const before = focusState?.mem_used;
  const button = $('focus-quit');
  if (button) button.disabled = true;
  const pids = picked.flatMap((a) => asList(a.pids));
  try {
    // The answer is how many of the processes were asked to quit: the toast
    // says that, not what was ticked.
    const asked = finiteNumber(await invoke('focus_quit', { pids }));
    await wait(SETTLE_MS);
    if (asked >= pids.length) toast(`Asked ${picked.length} app(s) to close.`, 'success');
    else if (asked <= 0) toast('No app was asked to close — none of their processes could be reached.', 'error');
    else toast(`Asked ${asked} of ${pids.length} process(es) to quit; the others could not be reached.`, 'error');
  } catch (e) {
    toast(`Could not close apps: ${messageOf(e)}`, 'error');
  }
  const after = await runFocusScan();
  const now = after?.mem_used;
  if (Number.isFinite(before) && Number.isFinite(now) && now < before) {
    toast(`Freed ${formatBytes(before - now)}.`, 'success');
  }
}

function wireFocus() {
  $('focus-scan')?.addEventListener('click', () => { runFocusScan(); });
  $('focus-rescan')?.addEventListener('click', () => { runFocusScan(); });
  $('focus-quit')?.addEventListener('click', () => { closeFocusApps(); });
  $('focus-list')?.addEventListener('change', onTick);
}

onBoot('wire', wireFocus);
