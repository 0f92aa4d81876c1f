// The Activity Monitor: CPU and memory gauges and every running app or
// process, refreshed every 2.5 seconds while the view is shown, with a
// force-quit button per row.
//
// The paused flag lives as long as the page: a paused monitor stays paused
// when the user comes back (it refreshes once on entry). A failed refresh
// keeps the list it had.

const {
  $, setText, finiteNumber, invoke, toast, confirmAction, escapeHtml, formatBytes, registerView, onBoot,
  gaugeFigures, setBar, iconHtml,
} = window.keelbrix;

const MONITOR_MS = 2500;

let monTimer = null;
let monPaused = false;
let monBusy = false;

function clearTimer() {
  if (monTimer !== null) clearInterval(monTimer);
  monTimer = null;
}

function startTimer() {
  clearTimer();
  monTimer = setInterval(refreshMonitor, MONITOR_MS);
}

function startMonitor() {
  showPauseLabel();
  refreshMonitor();
  if (monPaused) clearTimer();
  else startTimer();
}

function stopMonitor() {
  clearTimer();
}

function showPauseLabel() {
  setText('mon-pause', monPaused ? '▶ Resume live' : '⏸ Pause');
}

function togglePause() {
  monPaused = !monPaused;
  showPauseLabel();
  if (monPaused) {
    clearTimer();
  } else {
    startTimer();
    refreshMonitor();
  }
}

async function refreshMonitor() {
  // A slow snapshot is not stacked under the next one.
  if (monBusy) return;
  monBusy = true;
  let snap;
  try {
    snap = await invoke('system_monitor', {});
  } catch {
    return;
  } finally {
    monBusy = false;
  }
  if (!snap || typeof snap !== 'object') return;
  drawMonitor(snap);
}

function drawMonitor(snap) {
  const gauges = gaugeFigures(snap);
  setText('mon-cpu', gauges.cpuText);
  setBar('mon-cpu-bar', gauges.cpuBar);
  setText('mon-mem', gauges.memPctText);
  setBar('mon-mem-bar', gauges.memBar);
  setText('mon-mem-sub', gauges.memOfText);
  const groups = Array.isArray(snap.procs) ? snap.procs : [];
  setText('mon-count', `All processes · ${groups.length}`);

  const list = $('mon-list');
  if (!list) return;
  list.innerHTML = groups.map((g, i) => {
    const pids = Array.isArray(g.pids) ? g.pids : [];
    const line = pids.length > 1 ? `${pids.length} processes` : `PID ${escapeHtml(pids[0] ?? 0)}`;
    const gcpu = finiteNumber(g.cpu);
    const cpuText = gcpu > 0 ? `<span class="mon-cpu">${gcpu.toFixed(1)}% CPU</span>` : '';
    return `<div class="mon-row" data-index="${i}">${iconHtml(g.icon)}
      <div class="mon-main"><b>${escapeHtml(g.name)}</b><small>${line}</small></div>
      ${cpuText}<span class="mon-memv">${formatBytes(g.mem)}</span>
      <button type="button" class="btn">Quit</button></div>`;
  }).join('');
  list.querySelectorAll('.mon-row').forEach((row) => {
    const group = groups[Number(row.dataset.index)];
    row.querySelector('button').addEventListener('click', () => forceQuit(group));
  });
}

async function forceQuit(group) {
  const name = String(group.name ?? '');
  if (!(await confirmAction(`Force quit "${name}"?\n\nUnsaved work in that app will be lost.`))) return;
  try {
    await invoke('force_quit', { pids: Array.isArray(group.pids) ? group.pids : [] });
  } catch {
    toast(`Couldn't quit "${name}" — it may be a protected system process.`, 'error');
    return;
  }
  toast(`Force quit "${name}".`, 'success');
  refreshMonitor();
}

function wireMonitor() {
  $('mon-pause')?.addEventListener('click', togglePause);
}

registerView('monitor', { enter: startMonitor, leave: stopMonitor });
onBoot('wire', wireMonitor);
