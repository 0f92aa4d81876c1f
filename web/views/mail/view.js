// The Mail view: the biggest attachments Mail keeps a local copy of; the
// ticked ones move to the Trash, and the list is scanned again afterwards.
// Names and paths reach the page escaped. The list is windowed: the ticks
// live in tickedMail, by the attachment's place in the list, the rows in the
// document are drawn from them, and the counts and the move read the list's
// items and the ticks, not the rows.
//
// The scan opens a run of the progress slot, so that what it could not read
// (folders below ~/Library/Mail it could not list) is its own: that sentence
// shows above the list, and the empty notice only when it is empty. A Mail
// folder that cannot be opened at all fails the scan with its reason.

const {
  $, scanPhase, runScanPhase, invoke, messageOf, toast, movedToast, confirmAction, formatBytes, formatNumber, escapeHtml, nameHtml,
  registerView, onBoot, tildePath, windowList, beginScan, scanSkippedNote, setCodeNote, asList,
} = window.keelbrix;

const MOVE_LABEL = 'Move to Trash';
// A Mail account or mailbox folder named by its 36-character identifier.
const MAIL_ID_FOLDER = /\/[0-9A-F-]{36}\//g;

// The windowed list of the attachments shown, and the places in it ticked.
let mailList = null;
const tickedMail = new Set();

/** "/Users/anna/Library/Mail/V10/<id>/INBOX.mbox/x" → "~/Library/Mail/V10/…/INBOX.mbox/x". */
function shortMailPath(path) {
  return tildePath(path).replace(MAIL_ID_FOLDER, '/…/');
}

async function runMailScan() {
  await beginScan();
  const run = await runScanPhase('mail', 'mail_attachments', 'Mail attachments');
  if (!run) return;
  renderMail(run.answer, await scanSkippedNote());
}

/** Draws a MailScan; skipped is what the scan could not read ('' when it read everything). */
function renderMail(scan, skipped = '') {
  const files = asList(scan && scan.files);
  const list = $('mail-list');
  const selall = $('mail-selall');
  setCodeNote($('mail-skipped'), skipped);
  tickedMail.clear();
  if (!files.length) {
    mailList = windowList(list, [], null);
    updateMailTotal();
    selall.disabled = true;
    scanPhase('mail', skipped ? 'results' : 'empty');
    return;
  }
  selall.disabled = false;
  selall.textContent = 'Select all';
  const count = Number(scan.count) || 0;
  const head = count > files.length
    ? `<p class="mail-more">Showing the ${files.length} biggest of ${formatNumber(count)} attachments · ${formatBytes(scan.total)} total.</p>`
    : '';
  mailList = windowList(list, files, mailRowHtml, { head });
  updateMailTotal();
  scanPhase('mail', 'results');
}

function mailRowHtml(f, i) {
  const path = String(f && f.path != null ? f.path : '');
  const size = Number(f && f.size) || 0;
  const ticked = tickedMail.has(i) ? ' checked' : '';
  return '<label class="mail-row">' +
    `<input type="checkbox" class="mail-chk" data-i="${i}" data-size="${size}"${ticked}>` +
    '<span class="mail-ic">📎</span>' +
    `<span class="mail-main"><b title="${escapeHtml(f && f.name)}">${nameHtml(f && f.name)}</b>` +
    `<span class="mail-path" title="${escapeHtml(path)}">${nameHtml(shortMailPath(path))}</span></span>` +
    `<span class="mail-size">${formatBytes(size)}</span></label>`;
}

/** The ticked attachments, in the order of the list. */
function tickedAttachments() {
  if (!mailList || !tickedMail.size) return [];
  return mailList.items.filter((f, i) => f && tickedMail.has(i));
}

function updateMailTotal() {
  const ticked = tickedAttachments();
  const bytes = ticked.reduce((s, f) => s + (Number(f.size) || 0), 0);
  const button = $('mail-clear');
  if (ticked.length) {
    $('mail-total').textContent = `${ticked.length} · ${formatBytes(bytes)}`;
    button.textContent = `Move ${ticked.length} · ${formatBytes(bytes)} to Trash`;
    button.disabled = false;
  } else {
    $('mail-total').textContent = '0';
    button.textContent = MOVE_LABEL;
    button.disabled = true;
  }
}

/** A tick of one row. */
function onMailTick(e) {
  const chk = e.target.closest('.mail-chk');
  if (!chk) return;
  const i = Number(chk.dataset.i);
  if (chk.checked) tickedMail.add(i);
  else tickedMail.delete(i);
  updateMailTotal();
}

/** "Select all" ticks every attachment; with every one ticked, "Select none" takes every tick off. */
function toggleSelectAllMail() {
  const n = mailList ? mailList.items.length : 0;
  const all = n > 0 && tickedMail.size === n;
  tickedMail.clear();
  if (!all) for (let i = 0; i < n; i++) tickedMail.add(i);
  mailList?.redraw();
  $('mail-selall').textContent = all ? 'Select all' : 'Select none';
  updateMailTotal();
}

async function clearMail() {
  const picked = tickedAttachments();
  if (!picked.length) return;
  const size = picked.reduce((s, f) => s + (Number(f.size) || 0), 0);
  const question = `Move ${picked.length} Mail attachment(s) — ${formatBytes(size)} — to the Trash?\n\n` +
    'Quit Mail first. Only the local cached copies are removed; IMAP accounts re-download them on demand. Everything stays recoverable in the Trash.';
  if (!(await confirmAction(question))) return;
  $('mail-clear').disabled = true;
  try {
    const paths = picked.map((f) => String(f.path ?? ''));
    const moved = Number(await invoke('move_to_trash', { paths })) || 0;
    movedToast(moved, paths, `Moved ${moved} attachment(s) to the Trash.`);
  } catch (e) {
    toast(`Could not move attachments: ${messageOf(e)}`, 'error');
  }
  await runMailScan();
}

function wireMail() {
  $('mail-scan')?.addEventListener('click', () => { runMailScan(); });
  $('mail-rescan')?.addEventListener('click', () => { runMailScan(); });
  $('mail-selall')?.addEventListener('click', toggleSelectAllMail);
  $('mail-clear')?.addEventListener('click', () => { clearMail(); });
  $('mail-list')?.addEventListener('change', onMailTick);
}

registerView('mail', { api: { shortMailPath, renderMail } });
onBoot('wire', wireMail);
