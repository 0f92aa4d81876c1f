// The Performance report: six module cards (memory, CPU, login items, disk,
// uptime, quick speed-ups) filled one command after another, and a 0-100
// score made from their penalties. The report changes nothing by itself;
// disabling a login item and the speed-ups run only on the user's press.
//
// A module whose figures could not be read (its command failed, or its
// answer says its check could not run) reads "Not checked" with the reason,
// apart from good and bad, and adds no penalty; the report then shows no
// score, since none would rest on every module, and names those modules.

const {
  $, setText, finiteNumber, invoke, messageOf, toast, confirmAction, escapeHtml, nameHtml, formatBytes, DEVICE_NAME,
  startStageProgress, stopStageProgress, registerView, viewApi, onBoot, NOT_CHECKED, uncheckedText, isolate,
  showCodeIn, asList,
} = window.keelbrix;

const PERF_MODULES = Object.freeze([
  { id: 'memory', icon: '🧠', title: 'Memory', sub: 'RAM usage, pressure & swap' },
  { id: 'cpu', icon: '🔥', title: 'CPU usage', sub: 'Apps using the most processor now' },
  { id: 'login', icon: '🚀', title: 'Login Items', sub: 'What launches at startup' },
  { id: 'disk', icon: '💾', title: 'Disk space', sub: 'Free space on your startup disk' },
  { id: 'uptime', icon: '⏱️', title: 'Uptime', sub: 'Time since your last restart' },
  { id: 'speedup', icon: '🧰', title: 'Quick speed-ups', sub: 'Safe one-click maintenance' },
]);

const PERF_TOOLS = Object.freeze([
  { id: 'flush_dns', label: 'Flush DNS cache', desc: 'Fixes stale network lookups' },
  { id: 'restart_finder', label: 'Restart Finder', desc: 'Clears Finder glitches' },
  { id: 'restart_dock', label: 'Restart Dock', desc: 'Refreshes the Dock & Mission Control' },
  { id: 'quicklook', label: 'Rebuild QuickLook', desc: 'Fixes broken file previews' },
  { id: 'purge_clipboard', label: 'Clear clipboard', desc: "Drops whatever's held in memory" },
]);

const HEAVY_SWAP = 536870912; // 512 MiB
const LOGIN_FREE_ITEMS = 8;
const ROWS_SHOWN = 5;
const BADGE_KINDS = ['good', 'warn', 'bad', 'neutral', 'scanning', 'unchecked'];
// What a module answers when its figures could not be read.
const UNREAD = Object.freeze({ unread: true });

let perfRunning = false;

function card(id) {
  return $(`perf-${id}`);
}

function setBadge(id, text, kind) {
  const badge = card(id)?.querySelector('.perf-badge');
  if (!badge) return;
  badge.textContent = String(text);
  badge.classList.remove(...BADGE_KINDS);
  badge.classList.add(kind);
}

function setBody(id, html) {
  const body = card(id)?.querySelector('.perf-body');
  if (body) {
    body.innerHTML = html;
    showCodeIn(body);
  }
  return body;
}

/** A module whose figures could not be read: "Not checked" and why; it adds no penalty. */
function moduleUnread(id, why, extra = '') {
  setBadge(id, NOT_CHECKED, 'unchecked');
  setBody(id, `<p class="perf-unchecked">${escapeHtml(why)}</p>${extra}`);
  return UNREAD;
}

/** A module whose command failed: its check could not run. */
function moduleFailed(id, reason) {
  return moduleUnread(id, uncheckedText(reason));
}

/** Draws the six cards once, waiting for a first run. */
function renderPerfShell() {
  const box = $('perf-cards');
  if (!box || box.childElementCount > 0) return;
  box.innerHTML = PERF_MODULES.map((m) => `<div class="perf-card" id="perf-${m.id}">
      <div class="perf-card-head"><span class="perf-ic" aria-hidden="true">${m.icon}</span>
        <div class="perf-card-title"><b>${escapeHtml(m.title)}</b><small>${escapeHtml(m.sub)}</small></div>
        <span class="perf-badge neutral">—</span></div>
      <div class="perf-body"><p class="perf-muted">Run a scan to check this.</p></div>
    </div>`).join('');
}

function setRing(text, percent, level) {
  const ring = $('perf-ring');
  if (!ring) return;
  const value = ring.querySelector('.perf-ring-value');
  if (value) value.textContent = text;
  const arc = ring.querySelector('.ring-arc');
  const p = Math.max(0, Math.min(100, finiteNumber(percent)));
  if (arc) arc.setAttribute('stroke-dasharray', `${p} ${100 - p}`);
  ring.dataset.level = level;
}

/** A process figure as the back end wrote it ("12.5%", "812 MB"); "—" when it holds no number ("nan%"). */
function procValue(value) {
  const text = String(value ?? '');
  return Number.isFinite(parseFloat(text)) ? text : '—';
}

function procRows(rows) {
  return rows.slice(0, ROWS_SHOWN).map((r) => `<div class="perf-row"><span class="perf-row-name">${nameHtml(r.name)}</span>` +
    `<small>PID ${escapeHtml(r.pid)}</small><b>${escapeHtml(procValue(r.value))}</b></div>`).join('');
}

function figure(big, small, chip, chipKind) {
  return `<div class="perf-figure"><div><b>${escapeHtml(big)}</b><small>${escapeHtml(small)}</small></div>` +
    `<span class="perf-chip ${chipKind}">${escapeHtml(chip)}</span></div>`;
}

async function call(cmd) {
  try {
    return { ok: await invoke(cmd, {}) };
  } catch (e) {
    return { err: e };
  }
}

// Each module draws its card and answers its penalty (0 when its command failed).

function memoryModule(answer, memRows) {
  if ('err' in answer) return moduleFailed('memory', answer.err);
  const m = answer.ok || {};
  const users = memRows.length > 0 ? `<h4>Biggest memory users</h4>${procRows(memRows)}` : '';
  // A pressure the probe could not judge (without the memory size it read nothing) is no verdict.
  if (m.pressure === NOT_CHECKED || !(finiteNumber(m.total) > 0)) {
    return moduleUnread('memory', uncheckedText('the memory figures could not be read.'), users);
  }
  const pressure = String(m.pressure ?? '');
  setBadge('memory', pressure, pressure === 'Normal' ? 'good' : pressure === 'Elevated' ? 'warn' : 'bad');
  let html = figure(`${formatBytes(m.used)} used`, `of ${formatBytes(m.total)} · ${formatBytes(m.swap_used)} swapped to disk`,
    pressure, m.ok ? 'ok' : 'warn');
  if (finiteNumber(m.swap_used) > HEAVY_SWAP) {
    html += '<p class="perf-note">⚠️ Heavy swapping slows things down — quitting big apps or restarting frees memory.</p>';
  }
  setBody('memory', html + users);
  if (pressure === 'High') return 25;
  if (pressure === 'Elevated') return 10;
  return 0;
}

function cpuModule(top, cpuRows) {
  if ('err' in top) return moduleFailed('cpu', top.err);
  const first = cpuRows[0];
  const value = first ? procValue(first.value) : 'Idle';
  setBadge('cpu', value, first && parseFloat(value) > 80 ? 'warn' : 'neutral');
  setBody('cpu', cpuRows.length > 0 ? procRows(cpuRows) : '<p class="perf-muted">Nothing is working hard right now.</p>');
  return 0;
}

function loginModule(answer) {
  if ('err' in answer) return moduleFailed('login', answer.err);
  const items = asList(answer.ok);
  const n = items.length;
  setBadge('login', n > 0 ? String(n) : 'None', n > LOGIN_FREE_ITEMS ? 'warn' : 'neutral');
  if (n === 0) {
    setBody('login', '<p class="perf-ok">✓ Nothing launches automatically at login.</p>');
    return 0;
  }
  const body = setBody('login', items.map((it, i) => `<div class="perf-row" data-index="${i}">
      <span class="perf-row-ic" aria-hidden="true">${it.kind === 'login' ? '🚀' : '⚙️'}</span>
      <span class="perf-row-name" title="${escapeHtml(it.path)}">${nameHtml(it.name)}<small>${it.kind === 'login' ? 'Login item' : 'Background agent'}</small></span>
      <button type="button" class="btn">Disable</button></div>`).join(''));
  body?.querySelectorAll('.perf-row').forEach((row) => {
    const item = items[Number(row.dataset.index)];
    const button = row.querySelector('button');
    button.addEventListener('click', () => disableLoginItem(item, row, button));
  });
  return Math.max(0, n - LOGIN_FREE_ITEMS) * 2;
}

function diskModule(answer) {
  if ('err' in answer) return moduleFailed('disk', answer.err);
  const d = answer.ok || {};
  // A volume that could not be read answers no size.
  if (!(finiteNumber(d.total) > 0)) return moduleUnread('disk', 'Disk usage unavailable');
  const percent = finiteNumber(d.percent);
  const free = 100 - percent;
  setBadge('disk', `${free}% free`, free < 10 ? 'bad' : free < 20 ? 'warn' : 'good');
  let html = figure(`${formatBytes(d.free)} free`, `${formatBytes(d.used)} used of ${formatBytes(d.total)}`,
    `${percent}% full`, free < 20 ? 'warn' : 'ok');
  if (free < 20) {
    html += `<p class="perf-note">Low free space can slow your ${escapeHtml(DEVICE_NAME)} down. Use Cleanup, Large Files and Duplicates to recover room.</p>`;
  }
  setBody('disk', html);
  if (free < 10) return 20;
  if (free < 20) return 8;
  return 0;
}

function uptimeModule(answer) {
  if ('err' in answer) return moduleFailed('uptime', answer.err);
  const u = answer.ok || {};
  if (!Number.isFinite(u.days) || !Number.isFinite(u.hours)) return moduleUnread('uptime', uncheckedText('the start-up time could not be read.'));
  const days = u.days;
  const hours = u.hours;
  const label = days > 0 ? `${days}d ${hours}h` : `${hours}h`;
  setBadge('uptime', label, u.ok ? 'good' : 'warn');
  setBody('uptime', u.ok
    ? `<div class="perf-figure"><div><b>Up for ${label}</b><small>A recent restart keeps things snappy.</small></div></div>`
    : `<div class="perf-figure"><div><b>Up for ${label}</b><small>It's been a while — a restart clears memory and caches.</small></div></div>` +
      '<p class="perf-note">Tip: restarting weekly keeps your Mac responsive.</p>');
  if (days >= 14) return 15;
  if (days >= 7) return 6;
  return 0;
}

function speedupModule() {
  setBadge('speedup', String(PERF_TOOLS.length), 'neutral');
  const body = setBody('speedup', PERF_TOOLS.map((t) => `<div class="perf-row" data-tool="${t.id}">
      <span class="perf-row-name">${escapeHtml(t.label)}<small>${escapeHtml(t.desc)}</small></span>
      <button type="button" class="btn">Run</button></div>`).join(''));
  body?.querySelectorAll('.perf-row').forEach((row) => {
    const button = row.querySelector('button');
    button.addEventListener('click', () => runSpeedup(row.dataset.tool, button));
  });
}

/** Runs the report; a press while one runs is ignored. */
async function runPerformance() {
  if (perfRunning) return;
  perfRunning = true;
  renderPerfShell();
  const run = $('perf-run');
  try {
    const summary = $('perf-summary');
    if (summary) summary.hidden = false;
    if (run) {
      run.textContent = 'Scanning…';
      run.disabled = true;
    }
    for (const m of PERF_MODULES) {
      setBadge(m.id, '…', 'scanning');
      setBody(m.id, '<p class="perf-muted">Checking…</p>');
    }
    setRing('…', 0, '');
    setText('perf-title', `Checking your ${DEVICE_NAME}…`);
    setText('perf-line', 'Reading live performance metrics locally.');
    startStageProgress('#perf-cards .perf-badge', $('perf-title'), 'Checking');

    const top = await call('top_processes');
    const cpuRows = asList(top.ok?.cpu);
    const memRows = asList(top.ok?.mem);
    // Each module's penalty, or UNREAD, by its title.
    const results = [
      ['Memory', memoryModule(await call('memory_status'), memRows)],
      ['CPU usage', cpuModule(top, cpuRows)],
      ['Login Items', loginModule(await call('list_startup_items'))],
      ['Disk space', diskModule(await call('disk_usage'))],
      ['Uptime', uptimeModule(await call('uptime_info'))],
    ];
    speedupModule();

    stopStageProgress();
    const unread = results.filter(([, r]) => r === UNREAD).map(([title]) => title);
    if (unread.length > 0) {
      setRing('—', 0, 'unchecked');
      setText('perf-title', `${NOT_CHECKED}: ${unread.join(', ')}`);
      setText('perf-line', 'No score without every check — the cards below say why. Nothing was changed automatically.');
      viewApi('care')?.setCareCard?.('perf', '—', 'Some checks could not run', '');
      return;
    }
    const penalty = results.reduce((sum, [, r]) => sum + r, 0);
    const score = Math.max(0, 100 - penalty);
    const well = score >= 85;
    setRing(String(score), score, well ? 'good' : score >= 60 ? 'warn' : 'bad');
    setText('perf-title', well ? `Your ${DEVICE_NAME} is running well` : 'A few things can speed it up');
    setText('perf-line', well ? 'No major performance bottlenecks right now.' : 'Review the cards below — nothing was changed automatically.');
    viewApi('care')?.setCareCard?.('perf', `${score}/100`);
  } finally {
    stopStageProgress();
    if (run) {
      run.textContent = 'Re-scan';
      run.disabled = false;
    }
    perfRunning = false;
  }
}

async function disableLoginItem(item, row, button) {
  const verb = item.kind === 'login' ? 'Remove from login items' : 'Disable and move to Trash';
  if (!(await confirmAction(`${verb}: “${isolate(item.name)}”?`))) return;
  button.textContent = 'Disabling…';
  button.disabled = true;
  try {
    await invoke('disable_startup_item', { kind: item.kind, name: item.name, path: item.path });
    toast(`“${isolate(item.name)}” disabled.`, 'success');
    row.remove();
  } catch (e) {
    toast(messageOf(e), 'error');
    button.textContent = 'Disable';
    button.disabled = false;
  }
}

async function runSpeedup(id, button) {
  button.textContent = 'Running…';
  button.disabled = true;
  try {
    toast(String(await invoke('run_tool', { id })), 'success');
  } catch (e) {
    toast(messageOf(e), 'error');
  } finally {
    button.textContent = 'Run';
    button.disabled = false;
  }
}

function wirePerformance() {
  $('perf-run')?.addEventListener('click', () => { runPerformance(); });
}

registerView('performance', { enter: renderPerfShell, api: { runPerformance } });
onBoot('wire', wirePerformance);
