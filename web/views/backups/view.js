// The iOS Backups view: device backups on this Mac, biggest first, moved to
// the Trash on request (written to the undo journal). Its sidebar entry
// appears only when the start-up probe finds at least one backup.

const {
  $, show, scanPhase, runScanPhase, invoke, messageOf, toast, confirmAction, escapeHtml, nameHtml, formatBytes, registerView, onBoot,
  isolate, asList,
} = window.keelbrix;

let backupList = [];

function bkDate(lastBackup) {
  if (!lastBackup) return 'date unknown';
  const t = Date.parse(lastBackup);
  if (Number.isNaN(t)) return lastBackup;
  return new Date(t).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

async function initBackups() {
  let answer;
  try {
    answer = await invoke('list_ios_backups', {});
  } catch {
    answer = [];
  }
  if (!asList(answer).length) return;
  backupList = answer;
  show('nav-backups', true);
  $('bk-scan')?.addEventListener('click', runBackupScan);
  $('bk-rescan')?.addEventListener('click', runBackupScan);
  $('bk-clear')?.addEventListener('click', clearBackups);
}

async function runBackupScan() {
  const run = await runScanPhase('bk', 'list_ios_backups', 'backups');
  if (!run) return;
  const answer = run.answer;
  backupList = asList(answer);
  renderBackups();
}

function renderBackups() {
  scanPhase('bk', backupList.length === 0 ? 'empty' : 'results');
  const list = $('bk-list');
  if (!list) return;
  if (backupList.length === 0) {
    list.innerHTML = '';
    updateBackupTotal();
    return;
  }
  list.innerHTML = backupList.map((b, i) => `<label class="si-row">
      <input type="checkbox" data-index="${i}"><span aria-hidden="true">📱</span>
      <div class="si-main"><b>${nameHtml(b.device)}</b><small>Last backup ${nameHtml(bkDate(b.last_backup))}${b.encrypted ? ' · 🔒 encrypted' : ''}</small></div>
      <span class="si-size">${escapeHtml(formatBytes(b.size))}</span></label>`).join('');
  list.querySelectorAll('input[type=checkbox]').forEach((cb) => cb.addEventListener('change', updateBackupTotal));
  updateBackupTotal();
}

function ticked() {
  return [...($('bk-list')?.querySelectorAll('input[type=checkbox]:checked') ?? [])]
    .map((cb) => backupList[Number(cb.dataset.index)])
    .filter(Boolean);
}

function updateBackupTotal() {
  const picked = ticked();
  const bytes = picked.reduce((sum, b) => sum + (Number(b.size) || 0), 0);
  const total = $('bk-total');
  const button = $('bk-clear');
  if (picked.length === 0) {
    if (total) total.textContent = '0';
    if (button) {
      button.textContent = 'Move to Trash';
      button.disabled = true;
    }
    return;
  }
  if (total) total.textContent = `${picked.length} · ${formatBytes(bytes)}`;
  if (button) {
    button.textContent = `Move ${picked.length} · ${formatBytes(bytes)} to Trash`;
    button.disabled = false;
  }
}

async function clearBackups() {
  const picked = ticked();
  if (picked.length === 0) return;
  const bytes = formatBytes(picked.reduce((sum, b) => sum + (Number(b.size) || 0), 0));
  const names = picked.map((b) => `${isolate(b.device)} (${isolate(bkDate(b.last_backup))})`).join(', ');
  const question = `Move ${picked.length} iOS backup(s) — ${bytes} — to the Trash?\n\n${names}\n\n` +
    "Make sure you're keeping a recent backup of each device. This doesn't affect the iPhone/iPad itself, and stays recoverable in the Trash until you empty it.";
  if (!(await confirmAction(question))) return;
  const button = $('bk-clear');
  if (button) button.disabled = true;
  try {
    const n = Number(await invoke('move_to_trash', { paths: picked.map((b) => b.path) }));
    const k = picked.length;
    if (n >= k) toast(`Moved ${n} backup(s) to the Trash.`, 'success');
    else toast(`Moved ${n} of ${k} backup(s) to the Trash; the rest could not be moved.`, 'error');
  } catch (e) {
    toast(`Could not move backups: ${messageOf(e)}`, 'error');
  }
  await runBackupScan();
}

registerView('backups', { api: { runBackupScan } });
onBoot('probes', initBackups);
