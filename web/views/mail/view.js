// The Mail view: the biggest attachments Mail keeps a local copy of; the
// ticked ones move to the Trash, and the list is scanned again afterwards.
// Names and paths reach the page escaped; the move reads the paths from the
// stored answer by row position.

const {
  $, scanPhase, runScanPhase, invoke, messageOf, toast, movedToast, confirmAction, formatBytes, formatNumber, escapeHtml, nameHtml,
  registerView, onBoot, tildePath, drawList, finishList,
} = window.keelbrix;

const MOVE_LABEL = 'Move to Trash';
// A Mail account or mailbox folder named by its 36-character identifier.
const MAIL_ID_FOLDER = /\/[0-9A-F-]{36}\//g;

// The last answer of mail_attachments.
let mailScan = null;

/** "/Users/anna/Library/Mail/V10/<id>/INBOX.mbox/x" → "~/Library/Mail/V10/…/INBOX.mbox/x". */
function shortMailPath(path) {
  return tildePath(path).replace(MAIL_ID_FOLDER, '/…/');
}

async function runMailScan() {
  const run = await runScanPhase('mail', 'mail_attachments', 'Mail attachments');
  if (!run) return;
  const answer = run.answer;
  mailScan = answer;
  renderMail(answer);
}

function renderMail(scan) {
  const files = Array.isArray(scan && scan.files) ? scan.files : [];
  const list = $('mail-list');
  const selall = $('mail-selall');
  if (!files.length) {
    list.textContent = '';
    $('mail-total').textContent = '0';
    $('mail-clear').disabled = true;
    $('mail-clear').textContent = MOVE_LABEL;
    selall.disabled = true;
    scanPhase('mail', 'empty');
    return;
  }
  selall.disabled = false;
  selall.textContent = 'Select all';
  const count = Number(scan.count) || 0;
  const head = count > files.length
    ? `<p class="mail-more">Showing the ${files.length} biggest of ${formatNumber(count)} attachments · ${formatBytes(scan.total)} total.</p>`
    : '';
  drawList(list, files, mailRowHtml, {
    head,
    wire: (root) => {
      for (const c of root.querySelectorAll('.mail-chk')) c.addEventListener('change', updateMailTotal);
    },
  });
  updateMailTotal();
  scanPhase('mail', 'results');
}

function mailRowHtml(f, i) {
  const path = String(f && f.path != null ? f.path : '');
  const size = Number(f && f.size) || 0;
  return '<label class="mail-row">' +
    `<input type="checkbox" class="mail-chk" data-i="${i}" data-size="${size}">` +
    '<span class="mail-ic">📎</span>' +
    `<span class="mail-main"><b title="${escapeHtml(f && f.name)}">${nameHtml(f && f.name)}</b>` +
    `<span class="mail-path" title="${escapeHtml(path)}">${nameHtml(shortMailPath(path))}</span></span>` +
    `<span class="mail-size">${formatBytes(size)}</span></label>`;
}

const mailBoxes = () => [...document.querySelectorAll('#mail-list .mail-chk')];

function updateMailTotal() {
  const ticked = mailBoxes().filter((c) => c.checked);
  const bytes = ticked.reduce((s, c) => s + (Number(c.dataset.size) || 0), 0);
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

function toggleSelectAllMail() {
  finishList($('mail-list'));
  const boxes = mailBoxes();
  const all = boxes.length > 0 && boxes.every((c) => c.checked);
  for (const c of boxes) c.checked = !all;
  $('mail-selall').textContent = all ? 'Select all' : 'Select none';
  updateMailTotal();
}

async function clearMail() {
  const files = Array.isArray(mailScan && mailScan.files) ? mailScan.files : [];
  finishList($('mail-list'));
  const picked = mailBoxes().filter((c) => c.checked).map((c) => files[Number(c.dataset.i)]).filter(Boolean);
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
}

registerView('mail', { api: { shortMailPath, renderMail } });
onBoot('wire', wireMail);
