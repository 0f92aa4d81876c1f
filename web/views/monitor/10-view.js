// The Activity Monitor: CPU and memory gauges and every running app or
// process, refreshed every 2.5 seconds while the view is shown, with a
// force-quit button per row.
//
// The list is windowed: a refresh replaces the groups and draws again only
// the rows in the document, where the list is scrolled to. A row's Quit
// button reads the group at the row's place in the groups shown, which are
// always those its row was drawn from. Two things a redraw would cut are
// kept across it: the keyboard focus on a Quit button goes back to the
// button of the same group when its row is in, and the groups of a snapshot
// that comes while a Quit button is held down wait until the click is over
// (its gauges are drawn at once).
//
// The paused flag lives as long as the page: a paused monitor stays paused
// when the user comes back (it refreshes once on entry). A failed refresh
// keeps the list it had and says above it why no snapshot could be read,
// until a refresh succeeds. Until the first answer of the page's life comes
// (the first snapshot takes seconds), the list's place says it is reading.
//
// Takes nothing from its siblings.

const {
  $, setText, show, finiteNumber, invoke, toast, confirmAction, escapeHtml, nameHtml, formatBytes, registerView, onBoot,
  gaugeFigures, setBar, iconHtml, windowList, uncheckedText, isolate, setCodeNote, asList,
} = window.keelbrix;

const MONITOR_MS = 2500;

// The view's state, in one object.
const state = {
  // The refresh timer, and whether the refresh is paused or a snapshot is out.
  monTimer: null,
  monPaused: false,
  monBusy: false,
  // Whether a snapshot was answered (or refused) yet.
  monAnswered: false,
  // The windowed list of the groups of the last snapshot, in the order shown
  // (a row's data-index is its place in monList.items, which the Quit button reads).
  monList: null,
  // Whether a Quit button is held down, and the groups waiting for its release.
  monHeld: false,
  monWaiting: null,
};

function clearTimer() {
  if (state.monTimer !== null) clearInterval(state.monTimer);
  state.monTimer = null;
}

function startTimer() {
  clearTimer();
  state.monTimer = setInterval(refreshMonitor, MONITOR_MS);
}

function startMonitor() {
  showPauseLabel();
  refreshMonitor();
  if (state.monPaused) clearTimer();
  else startTimer();
}

function stopMonitor() {
  clearTimer();
}

function showPauseLabel() {
  setText('mon-pause', state.monPaused ? '▶ Resume live' : '⏸ Pause');
}

function togglePause() {
  state.monPaused = !state.monPaused;
  showPauseLabel();
  if (state.monPaused) {
    clearTimer();
  } else {
    startTimer();
    refreshMonitor();
  }
}

async function refreshMonitor() {
  // A slow snapshot is not stacked under the next one.
  if (state.monBusy) return;
  state.monBusy = true;
  if (!state.monAnswered) show('mon-loading', true);
  let snap;
  try {
    snap = await invoke('system_monitor', {});
  } catch (e) {
    showNote(uncheckedText(e));
    return;
  } finally {
    state.monBusy = false;
    state.monAnswered = true;
    show('mon-loading', false);
  }
  if (!snap || typeof snap !== 'object') return;
  showNote('');
  drawMonitor(snap);
}

/** The line above the list: why the last refresh read nothing, hidden when it read a snapshot. */
function showNote(text) {
  setCodeNote($('mon-note'), text);
}

function drawMonitor(snap) {
  const gauges = gaugeFigures(snap);
  setText('mon-cpu', gauges.cpuText);
  setBar('mon-cpu-bar', gauges.cpuBar);
  setText('mon-mem', gauges.memPctText);
  setBar('mon-mem-bar', gauges.memBar);
  setText('mon-mem-sub', gauges.memOfText);
  const groups = asList(snap.procs);
  if (state.monHeld) state.monWaiting = groups;
  else drawGroups(groups);
}

/** The count and the rows of these groups. */
function drawGroups(groups) {
  state.monWaiting = null;
  setText('mon-count', `All processes · ${groups.length}`);
  const box = $('mon-list');
  if (!box) return;
  const focused = focusedGroup();
  if (state.monList) state.monList.set(groups);
  else state.monList = windowList(box, groups, rowHtml);
  refocus(focused);
}

const nameOf = (g) => String(g?.name ?? '');

/** The group whose Quit button has the focus: its name and how many groups of that name come before it; else null. */
function focusedGroup() {
  const row = document.activeElement?.closest('#mon-list .mon-row');
  if (!row) return null;
  const at = Number(row.dataset.index);
  const groups = state.monList.items;
  const name = nameOf(groups[at]);
  let before = 0;
  for (let i = 0; i < at; i++) if (nameOf(groups[i]) === name) before++;
  return { name, before };
}

/** Puts the focus back on the Quit button of that group, when its row is in the document. */
function refocus(focused) {
  if (!focused) return;
  let before = focused.before;
  const at = state.monList.items.findIndex((g) => nameOf(g) === focused.name && before-- === 0);
  state.monList.element(at)?.querySelector('button')?.focus({ preventScroll: true });
}

const cpuHtml = (cpu) => (cpu ? `<span class="mon-cpu">${escapeHtml(cpu)}</span>` : '');

/** One group's row: its icon, name, process line, CPU share (none at 0) and memory. */
function rowHtml(g, i) {
  const pids = asList(g.pids);
  const line = pids.length > 1 ? `${pids.length} processes` : `PID ${String(pids[0] ?? 0)}`;
  const gcpu = finiteNumber(g.cpu);
  const cpu = gcpu > 0 ? `${gcpu.toFixed(1)}% CPU` : '';
  return `<div class="mon-row" data-index="${i}">${iconHtml(g.icon)}
      <div class="mon-main"><b title="${escapeHtml(nameOf(g))}">${nameHtml(nameOf(g))}</b><small>${escapeHtml(line)}</small></div>
      ${cpuHtml(cpu)}<span class="mon-memv">${escapeHtml(formatBytes(g.mem))}</span>
      <button type="button" class="btn">Quit</button></div>`;
}

async function forceQuit(group) {
  const name = nameOf(group);
  if (!(await confirmAction(`Force quit "${isolate(name)}"?\n\nUnsaved work in that app will be lost.`))) return;
  try {
    await invoke('force_quit', { pids: asList(group.pids) });
  } catch {
    toast(`Couldn't quit "${isolate(name)}" — it may be a protected system process.`, 'error');
    return;
  }
  toast(`Force quit "${isolate(name)}".`, 'success');
  refreshMonitor();
}

/** The release of a held Quit button: the groups that waited are drawn once its click has run. */
function release() {
  if (!state.monHeld) return;
  state.monHeld = false;
  setTimeout(() => {
    if (state.monWaiting) drawGroups(state.monWaiting);
  }, 0);
}

function wireMonitor() {
  $('mon-pause')?.addEventListener('click', togglePause);
  const box = $('mon-list');
  box?.addEventListener('click', (e) => {
    const button = e.target.closest('.mon-row > button');
    const group = button && state.monList?.items[Number(button.parentElement.dataset.index)];
    if (group) forceQuit(group);
  });
  box?.addEventListener('pointerdown', (e) => {
    if (e.target.closest('.mon-row > button')) state.monHeld = true;
  });
  document.addEventListener('pointerup', release);
  document.addEventListener('pointercancel', release);
}

registerView('monitor', { enter: startMonitor, leave: stopMonitor });
onBoot('wire', wireMonitor);
