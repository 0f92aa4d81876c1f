// The Smart Scan's history: the finished scans in web storage, newest first,
// at most 20, and the history overlay.
//
// Takes from 10-stages.js: state (entries).

const HISTORY_KEY = 'keelbrix.history';
const HISTORY_MAX = 20;
const NO_METRIC = '—';

/** The stored history; anything unreadable is an empty list. */
function readHistory() {
  let list;
  try {
    list = JSON.parse(storageGet(HISTORY_KEY));
  } catch {
    return [];
  }
  return asList(list).filter((e) => e && typeof e === 'object' && !Array.isArray(e));
}

function addHistory(stopped, opportunity) {
  const metric = (id) => (state.entries[id] ? state.entries[id].summary.metric : NO_METRIC);
  const entry = {
    at: new Date().toISOString(),
    stopped: !!stopped,
    opportunity,
    cleanup: metric('cleanup'),
    protection: metric('protection'),
    performance: metric('performance'),
    applications: metric('applications'),
    clutter: metric('clutter'),
  };
  try {
    storageSet(HISTORY_KEY, JSON.stringify([entry, ...readHistory()].slice(0, HISTORY_MAX)));
  } catch { /* storage unavailable: the scan's result still shows */ }
}

function historyWhen(at) {
  const d = new Date(at);
  if (typeof at !== 'string' || Number.isNaN(d.getTime())) return String(at ?? '');
  return d.toLocaleString('en-US', { dateStyle: 'medium', timeStyle: 'short' });
}

function historyRow(e) {
  const text = (v) => escapeHtml(v === undefined || v === null ? NO_METRIC : String(v));
  const opportunity = Number(e.opportunity) || 0;
  return '<div class="history-row">' +
    '<div class="history-when">' +
    `<b>${escapeHtml(historyWhen(e.at))}</b>` +
    (e.stopped === true ? '<span class="history-tag">paused</span>' : '') +
    `<span class="history-opp">${opportunity > 0 ? `${escapeHtml(formatBytes(opportunity))} reviewable` : 'All tidy'}</span>` +
    '</div>' +
    `<div class="history-line">🧽 ${text(e.cleanup)} · 🛡️ ${text(e.protection)} · 🚀 ${text(e.performance)} · ` +
    `📦 ${text(e.applications)} · 🧩 ${text(e.clutter)}</div>` +
    '</div>';
}

function openHistory() {
  const list = $('history-list');
  if (list) {
    const entriesShown = readHistory();
    list.innerHTML = entriesShown.length
      ? entriesShown.map(historyRow).join('')
      : '<p class="history-empty">No scans yet. Run a Smart Scan to build your history.</p>';
  }
  const overlay = $('history-overlay');
  if (overlay) overlay.hidden = false;
}

function closeHistory() {
  const overlay = $('history-overlay');
  if (overlay) overlay.hidden = true;
}

function clearHistory() {
  storageRemove(HISTORY_KEY);
  openHistory();
}
