// The Activity Monitor: CPU and memory gauges and every running app or
// process, refreshed every 2.5 seconds while the view is shown, with a
// force-quit button per row.
//
// A refresh changes only what changed: each row stands for one group, known
// by its name (a name that comes again counts on), keeps its place in the
// page and has the figures that moved written into it; rows move to the new
// order, and the groups gone take their rows with them.
//
// The paused flag lives as long as the page: a paused monitor stays paused
// when the user comes back (it refreshes once on entry). A failed refresh
// keeps the list it had and says above it why no snapshot could be read,
// until a refresh succeeds.

const {
  $, setText, finiteNumber, invoke, toast, confirmAction, escapeHtml, nameHtml, formatBytes, registerView, onBoot,
  gaugeFigures, setBar, iconHtml, drawList, finishList, uncheckedText,
} = window.keelbrix;

const MONITOR_MS = 2500;

let monTimer = null;
let monPaused = false;
let monBusy = false;
// The rows shown by their group's key, each with its place and the texts it
// shows; the groups of the last snapshot, in the order shown (a row's
// data-index is its place, which the Quit button reads).
let monRows = new Map();
let monGroups = [];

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
  } catch (e) {
    showNote(uncheckedText(e));
    return;
  } finally {
    monBusy = false;
  }
  if (!snap || typeof snap !== 'object') return;
  showNote('');
  drawMonitor(snap);
}

/** The line above the list: why the last refresh read nothing, hidden when it read a snapshot. */
function showNote(text) {
  const note = $('mon-note');
  if (!note) return;
  note.textContent = text;
  note.hidden = !text;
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
  const keys = groupKeys(groups);
  const texts = groups.map(rowTexts);
  monGroups = groups;
  if (monRows.size === 0) drawRows(list, keys, texts);
  else updateRows(list, keys, texts);
}

/** Each group's key: its name; the second group of a name is "name", 2, and so on. */
function groupKeys(groups) {
  const seen = new Map();
  return groups.map((g) => {
    const name = String(g && g.name != null ? g.name : '');
    const n = (seen.get(name) || 0) + 1;
    seen.set(name, n);
    return n === 1 ? name : `${name}\u0000${n}`;
  });
}

/** What one row shows: its icon, name, process line, CPU share ('' for none) and memory. */
function rowTexts(g) {
  const pids = Array.isArray(g.pids) ? g.pids : [];
  const gcpu = finiteNumber(g.cpu);
  return {
    icon: typeof g.icon === 'string' ? g.icon : '',
    name: String(g.name ?? ''),
    line: pids.length > 1 ? `${pids.length} processes` : `PID ${String(pids[0] ?? 0)}`,
    cpu: gcpu > 0 ? `${gcpu.toFixed(1)}% CPU` : '',
    mem: formatBytes(g.mem),
  };
}

const cpuHtml = (t) => (t.cpu ? `<span class="mon-cpu">${escapeHtml(t.cpu)}</span>` : '');

function rowHtml(t, i) {
  return `<div class="mon-row" data-index="${i}">${iconHtml(t.icon)}
      <div class="mon-main"><b>${nameHtml(t.name)}</b><small>${escapeHtml(t.line)}</small></div>
      ${cpuHtml(t)}<span class="mon-memv">${escapeHtml(t.mem)}</span>
      <button type="button" class="btn">Quit</button></div>`;
}

/** The first snapshot since the list was empty: every row drawn (a long list in chunks). */
function drawRows(list, keys, texts) {
  const rows = new Map();
  monRows = rows;
  drawList(list, texts, rowHtml, {
    wire: (root, from) => {
      root.querySelectorAll('.mon-row').forEach((row, k) => {
        const i = from + k;
        rows.set(keys[i], { row, index: i, ...texts[i] });
      });
    },
  });
}

/**
 * A later snapshot: the rows of groups gone removed, the others changed where
 * they differ, new ones made, and all put in the new order (a long list's
 * rows sit in its parts: a row moves to where the row it must precede is).
 */
function updateRows(list, keys, texts) {
  finishList(list);
  const next = new Set(keys);
  for (const [key, shown] of monRows) {
    if (!next.has(key)) shown.row.remove();
  }
  const before = [...list.querySelectorAll('.mon-row')];
  const placed = new Set();
  let at = 0;
  const rows = new Map();
  const template = document.createElement('template');
  keys.forEach((key, i) => {
    let shown = monRows.get(key);
    if (shown) {
      patchRow(shown, texts[i]);
      if (shown.index !== i) {
        shown.row.dataset.index = String(i);
        shown.index = i;
      }
    } else {
      template.innerHTML = rowHtml(texts[i], i);
      shown = { row: template.content.firstElementChild, index: i, ...texts[i] };
    }
    rows.set(key, shown);
    // The first row of the old order not placed yet is where this one goes.
    while (at < before.length && placed.has(before[at])) at++;
    const here = before[at];
    if (here === shown.row) at++;
    else if (here) here.before(shown.row);
    else list.append(shown.row);
    placed.add(shown.row);
  });
  for (const part of list.querySelectorAll(':scope > .list-part')) {
    if (!part.firstElementChild) part.remove();
  }
  monRows = rows;
}

/** Writes into a row what differs from what it shows; its Quit button stays as it is. */
function patchRow(shown, t) {
  const { row } = shown;
  if (shown.icon !== t.icon) {
    const icon = row.querySelector('.mon-icon');
    if (icon) icon.outerHTML = iconHtml(t.icon);
    shown.icon = t.icon;
  }
  if (shown.name !== t.name) {
    row.querySelector('.mon-main b').textContent = t.name;
    shown.name = t.name;
  }
  if (shown.line !== t.line) {
    row.querySelector('.mon-main small').textContent = t.line;
    shown.line = t.line;
  }
  if (shown.cpu !== t.cpu) {
    const cpu = row.querySelector('.mon-cpu');
    if (!t.cpu) cpu?.remove();
    else if (cpu) cpu.textContent = t.cpu;
    else row.querySelector('.mon-memv').insertAdjacentHTML('beforebegin', cpuHtml(t));
    shown.cpu = t.cpu;
  }
  if (shown.mem !== t.mem) {
    row.querySelector('.mon-memv').textContent = t.mem;
    shown.mem = t.mem;
  }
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
  $('mon-list')?.addEventListener('click', (e) => {
    const button = e.target.closest('.mon-row > button');
    const group = button && monGroups[Number(button.parentElement.dataset.index)];
    if (group) forceQuit(group);
  });
}

registerView('monitor', { enter: startMonitor, leave: stopMonitor });
onBoot('wire', wireMonitor);
