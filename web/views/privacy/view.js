// The Privacy view: the browsing history, cookies and saved form data of the
// browsers, moved to the Trash (so they can be put back) when ticked.
//
// Every text from the back end reaches the page escaped; the keys of the
// ticked rows are read back from the rows' data attributes and resolved
// against the last answer, so the paths sent are the back end's own.
//
// A place the back end could not look into (a browser's folder without Full
// Disk Access) comes as a file of its category named "Couldn't check — …":
// the row shows that text, it is never sent for clearing, and a category
// holding nothing else has no tick box and no size.

const {
  $, scanPhase, runScanPhase, invoke, messageOf, toast, movedToast, confirmAction, formatBytes, formatNumber, escapeHtml,
  registerView, onBoot, whyHtml, wireWhyToggles, isUncheckedText, UNCHECKED_MARK, asList,
} = window.keelbrix;

const PRIVACY_ICONS = Object.freeze({ history: '🕓', cookies: '🍪', formdata: '📝' });
const PRIVACY_WHY = Object.freeze({
  history: 'Your list of visited pages and downloads. Bookmarks are stored separately and stay untouched.',
  cookies: 'Sign-in sessions and site preferences. Clearing signs you out of websites; passwords are never touched.',
  formdata: 'Saved autofill entries (names, addresses, search terms). Regenerated as you browse.',
});

const CLEAR_LABEL = 'Clear to Trash';
// The labels begin with the browser's name followed by this separator.
const BROWSER_SEPARATOR = ' — ';

let privacyReport = null;

/** The kind of trace a category key stands for. */
function privacyKind(key) {
  const k = String(key ?? '');
  if (k.endsWith('-history')) return 'history';
  if (k.endsWith('-cookies')) return 'cookies';
  return 'formdata';
}

async function runPrivacyScan() {
  const run = await runScanPhase('privacy', 'privacy_traces', 'browser data');
  if (!run) return;
  const report = run.answer;
  privacyReport = report;
  renderPrivacy(report);
}

/** A category's files: the traces found, and the places that could not be looked into. */
function privacyFiles(c) {
  const files = asList(c && c.files);
  const unread = files.filter((f) => isUncheckedText(f && f.name));
  return { traces: files.filter((f) => f && !isUncheckedText(f.name)), unread };
}

function renderPrivacy(report) {
  const cats = $('privacy-cats');
  const list = asList(report && report.categories);
  if (!list.length) {
    cats.innerHTML = '';
    $('privacy-total').textContent = '0';
    const clear = $('privacy-clear');
    clear.disabled = true;
    clear.textContent = CLEAR_LABEL;
    scanPhase('privacy', 'empty');
    return;
  }
  cats.innerHTML = list.map((c) => {
    const kind = privacyKind(c.key);
    const size = Number(c.size) || 0;
    const { traces, unread } = privacyFiles(c);
    const found = traces.length > 0;
    const notes = unread.map((f) =>
      `<span class="privacy-unchecked"><i aria-hidden="true">${UNCHECKED_MARK}</i> ${escapeHtml(f.name)}</span>`).join('');
    return `<div class="clean-cat" data-key="${escapeHtml(c.key)}">` +
      (found ? `<input type="checkbox" class="chk-priv" data-size="${size}" aria-label="${escapeHtml(c.label)}">` : '') +
      `<span class="clean-ic">${PRIVACY_ICONS[kind]}</span>` +
      '<span class="clean-main">' +
        `<b>${escapeHtml(c.label)}</b>` +
        (found ? `<span class="clean-count">${formatNumber(c.count)} file(s)</span>` : '') +
        notes +
        whyHtml(PRIVACY_WHY[kind]) +
      '</span>' +
      (found ? `<span class="clean-size">${formatBytes(size)}</span>` : '') +
    '</div>';
  }).join('');
  for (const row of cats.querySelectorAll('.clean-cat')) {
    const box = row.querySelector('.chk-priv');
    if (!box) continue;
    row.addEventListener('click', (e) => {
      if (e.target === box) return;
      box.checked = !box.checked;
      box.dispatchEvent(new Event('change', { bubbles: true }));
    });
    box.addEventListener('change', updatePrivacyTotal);
  }
  wireWhyToggles(cats);
  updatePrivacyTotal();
  scanPhase('privacy', 'results');
}

function tickedPrivacyRows() {
  return [...document.querySelectorAll('#privacy-cats .clean-cat')].filter((r) => r.querySelector('.chk-priv')?.checked);
}

function updatePrivacyTotal() {
  const rows = tickedPrivacyRows();
  const size = rows.reduce((s, r) => s + (Number(r.querySelector('.chk-priv').dataset.size) || 0), 0);
  const clear = $('privacy-clear');
  if (rows.length) {
    $('privacy-total').textContent = `${rows.length} · ${formatBytes(size)}`;
    clear.textContent = `Clear ${rows.length} to Trash`;
    clear.disabled = false;
  } else {
    $('privacy-total').textContent = '0';
    clear.textContent = CLEAR_LABEL;
    clear.disabled = true;
  }
}

async function clearPrivacy() {
  const keys = new Set(tickedPrivacyRows().map((r) => r.dataset.key));
  if (!keys.size) return;
  const cats = asList(privacyReport && privacyReport.categories)
    .filter((c) => keys.has(String(c.key ?? '')));
  const paths = cats.flatMap((c) => privacyFiles(c).traces.map((f) => String(f.path ?? '')))
    .filter((p) => p !== '');
  if (!paths.length) return;
  const browsers = [];
  for (const c of cats) {
    const name = String(c.label ?? '').split(BROWSER_SEPARATOR)[0];
    if (!browsers.includes(name)) browsers.push(name);
  }
  const question = `Move ${paths.length} privacy file(s) to the Trash?\n\n` +
    `This clears the selected traces for: ${browsers.join(', ')}.\n\n` +
    'Close those browsers first. You\'ll be signed out of websites and history will be cleared. ' +
    'Bookmarks and passwords are not affected — and everything stays recoverable in the Trash.';
  if (!(await confirmAction(question))) return;

  $('privacy-clear').disabled = true;
  try {
    const moved = Number(await invoke('move_to_trash', { paths })) || 0;
    movedToast(moved, paths, `Cleared ${moved} privacy file(s) to the Trash.`);
  } catch (e) {
    toast(`Could not clear traces: ${messageOf(e)}`, 'error');
  }
  // Also after a failure: the list then shows what is really left.
  runPrivacyScan();
}

function backToPrivacyStart() {
  scanPhase('privacy', 'hero');
}

function wirePrivacy() {
  $('privacy-scan')?.addEventListener('click', () => { runPrivacyScan(); });
  $('privacy-rescan')?.addEventListener('click', backToPrivacyStart);
  $('privacy-clear')?.addEventListener('click', () => { clearPrivacy(); });
}

registerView('privacy', {});
onBoot('wire', wirePrivacy);
