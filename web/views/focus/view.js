// Focus Boost: the heavy apps the user might close, with tick boxes, and a
// graceful quit of the ticked ones. The list lives until the next scan; every
// scan (the rescan after Close too) drops the selection.

const {
  $, setText, scanPhase, runScanPhase, finiteNumber, invoke, messageOf, toast, confirmAction, nameHtml, formatBytes, wait,
  onBoot, gaugeFigures, setBar, iconHtml, drawList, finishList,
} = window.keelbrix;

const SETTLE_MS = 1500;

let focusState = null;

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
  return Array.isArray(focusState?.apps) ? focusState.apps : [];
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
  if (list) {
    drawList(list, apps, focusRowHtml, {
      head: apps.length === 0 ? '<p class="si-center">No heavy background apps — your Mac is already lean. 🎉</p>' : '',
      wire: (root) => {
        root.querySelectorAll('input[type="checkbox"]').forEach((box) => box.addEventListener('change', updateSelection));
      },
    });
  }
  updateSelection();
}

function focusRowHtml(a, i) {
  const pids = Array.isArray(a.pids) ? a.pids : [];
  return `<label class="focus-row" data-index="${i}"><input type="checkbox">${iconHtml(a.icon)}
          <div class="mon-main"><b>${nameHtml(a.name)}</b><small>${pids.length} process(es) · ${Number.isFinite(a.cpu) ? `${Math.round(a.cpu)}%` : '—'} CPU</small></div>
          <span class="mon-memv">${formatBytes(a.mem)}</span></label>`;
}

/** The ticked apps, in list order. */
function selectedApps() {
  const apps = focusApps();
  const ticked = $('focus-list')?.querySelectorAll('.focus-row > input:checked') ?? [];
  return [...ticked].map((box) => apps[Number(box.parentElement.dataset.index)]).filter(Boolean);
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
  finishList($('focus-list'));
  const picked = selectedApps();
  if (picked.length === 0) return;
  const names = picked.map((a) => String(a.name ?? '')).join(', ');
  const question = `Close ${picked.length} app(s) to free memory?\n\n${names}\n\n` +
    'Keelbrix asks them to quit gracefully — if an app has unsaved work it will prompt you to save. Nothing is force-killed.';
  if (!(await confirmAction(question))) return;
  const before = finiteNumber(focusState?.mem_used);
  const button = $('focus-quit');
  if (button) button.disabled = true;
  const pids = picked.flatMap((a) => (Array.isArray(a.pids) ? a.pids : []));
  try {
    await invoke('focus_quit', { pids });
    await wait(SETTLE_MS);
    toast(`Asked ${picked.length} app(s) to close.`, 'success');
  } catch (e) {
    toast(`Could not close apps: ${messageOf(e)}`, 'error');
  }
  const after = await runFocusScan();
  if (after && finiteNumber(after.mem_used) < before) {
    toast(`Freed ${formatBytes(before - finiteNumber(after.mem_used))}.`, 'success');
  }
}

function wireFocus() {
  $('focus-scan')?.addEventListener('click', () => { runFocusScan(); });
  $('focus-rescan')?.addEventListener('click', () => { runFocusScan(); });
  $('focus-quit')?.addEventListener('click', () => { closeFocusApps(); });
}

onBoot('wire', wireFocus);
