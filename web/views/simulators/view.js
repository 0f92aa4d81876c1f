// The Simulators view: Xcode's simulated devices, biggest first, deleted for
// good on request. Its sidebar entry appears when the start-up probe finds at
// least one simulator, and also when the probe failed (the tool failed or
// hung): then the view says why under its Scan button. A running (booted)
// simulator cannot be ticked.

const {
  $, show, scanPhase, runScanPhase, invoke, messageOf, toast, confirmAction, escapeHtml, nameHtml, formatBytes,
  registerView, onBoot, uncheckedText, isolate, setCodeNote, asList,
} = window.keelbrix;

let simList = [];

function simLastUsed(lastBooted) {
  if (!lastBooted) return 'never used';
  const t = Date.parse(lastBooted);
  if (Number.isNaN(t)) return '';
  const d = Math.floor((Date.now() - t) / 86400000);
  if (d <= 0) return 'used today';
  if (d === 1) return 'used yesterday';
  if (d < 30) return `used ${d}d ago`;
  if (d < 365) return `used ${Math.floor(d / 30)}mo ago`;
  return `used ${Math.floor(d / 365)}y ago`;
}

/** The line under the Scan button: why the last listing read nothing, hidden when it read a list. */
function showSimNote(text) {
  setCodeNote($('sim-note'), text);
}

async function initSimulators() {
  let answer;
  try {
    answer = await invoke('list_simulators', {});
  } catch (e) {
    // Whether there are Simulators is unknown: the entry stays, with the reason.
    showSimNote(uncheckedText(e));
    answer = null;
  }
  if (answer !== null && !asList(answer).length) return;
  if (answer) simList = answer;
  show('nav-simulators', true);
  $('sim-scan')?.addEventListener('click', runSimScan);
  $('sim-rescan')?.addEventListener('click', runSimScan);
  $('sim-delete')?.addEventListener('click', deleteSims);
}

async function runSimScan() {
  const run = await runScanPhase('sim', 'list_simulators', 'Simulators');
  if (!run) return;
  showSimNote('');
  const answer = run.answer;
  simList = asList(answer);
  renderSims();
}

function renderSims() {
  scanPhase('sim', simList.length === 0 ? 'empty' : 'results');
  const list = $('sim-list');
  if (!list) return;
  if (simList.length === 0) {
    list.innerHTML = '';
    updateSimTotal();
    return;
  }
  list.innerHTML = simList.map((s, i) => {
    const booted = s.state === 'Booted';
    let sub = `${escapeHtml(s.os)} · ${escapeHtml(simLastUsed(s.last_booted))}`;
    if (booted) sub += ' · <b>running</b>';
    if (!s.available) sub += ' · unavailable';
    return `<label class="si-row${booted ? ' disabled' : ''}"${booted ? ' title="Quit the Simulator app to delete this one"' : ''}>
      <input type="checkbox" data-index="${i}"${booted ? ' disabled' : ''}><span aria-hidden="true">📱</span>
      <div class="si-main"><b>${nameHtml(s.name)}</b><small>${sub}</small></div>
      <span class="si-size">${escapeHtml(formatBytes(s.size))}</span></label>`;
  }).join('');
  list.querySelectorAll('input[type=checkbox]').forEach((cb) => cb.addEventListener('change', updateSimTotal));
  updateSimTotal();
}

function ticked() {
  return [...($('sim-list')?.querySelectorAll('input[type=checkbox]:checked') ?? [])]
    .map((cb) => simList[Number(cb.dataset.index)])
    .filter((s) => s && s.state !== 'Booted');
}

function updateSimTotal() {
  const picked = ticked();
  const bytes = picked.reduce((sum, s) => sum + (Number(s.size) || 0), 0);
  const total = $('sim-total');
  const button = $('sim-delete');
  if (picked.length === 0) {
    if (total) total.textContent = '0';
    if (button) {
      button.textContent = 'Delete selected';
      button.disabled = true;
    }
    return;
  }
  if (total) total.textContent = `${picked.length} · ${formatBytes(bytes)}`;
  if (button) {
    button.textContent = `Delete ${picked.length} · free ${formatBytes(bytes)}`;
    button.disabled = false;
  }
}

async function deleteSims() {
  const picked = ticked();
  if (picked.length === 0) return;
  const bytes = formatBytes(picked.reduce((sum, s) => sum + (Number(s.size) || 0), 0));
  const names = picked.map((s) => `${isolate(s.name)} (${s.os})`).join(', ');
  const question = `Permanently delete ${picked.length} Simulator(s) — ${bytes}?\n\n${names}\n\n` +
    "This can't be undone (Simulators have no Trash). Apps and data on them are removed; the device types stay available and Xcode re-creates fresh copies on demand.";
  if (!(await confirmAction(question))) return;
  const button = $('sim-delete');
  if (button) button.disabled = true;
  try {
    const n = Number(await invoke('delete_simulators', { udids: picked.map((s) => s.udid) }));
    const k = picked.length;
    if (n >= k) toast(`Deleted ${n} Simulator(s) — freed ${bytes}.`, 'success');
    else if (n > 0) toast(`Deleted ${n} of ${k} Simulator(s); the others could not be deleted.`, 'error');
    else toast('No Simulator was deleted.', 'error');
  } catch (e) {
    toast(`Could not delete: ${messageOf(e)}`, 'error');
  }
  await runSimScan();
}

registerView('simulators', { api: { runSimScan } });
onBoot('probes', initSimulators);
