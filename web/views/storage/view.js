// The Storage view: what uses the start-up disk, as a headline, a stacked
// bar, a legend and one row per category with a button to the view that
// acts on it. It measures again on every entry into the view.

const { $, invoke, formatBytes, escapeHtml, activateView, registerView, asList } = window.keelbrix;

const STORAGE_COLORS = Object.freeze(['#ff5d6c', '#ff9f43', '#feca57', '#1dd1a1', '#54a0ff', '#5f6cff', '#c56cff', '#8a96b4', '#4b5570']);
const STORAGE_ICON = Object.freeze({
  apps: '📦', developer: '🛠️', documents: '📄', downloads: '⬇️', photos: '🖼️',
  music: '🎵', mail: '✉️', caches: '🧹', trash: '🗑️', system: '⚙️',
});
const STORAGE_ACTION_LABEL = Object.freeze({
  apps: 'Uninstall', cleanup: 'Clean', space: 'Explore', large: 'Big files',
  dupes: 'Find copies', trash: 'Empty', tools: 'Reclaim',
});
const FREE_COLOR = 'rgba(255, 255, 255, 0.12)';

const own = (obj, key) => (Object.prototype.hasOwnProperty.call(obj, key) ? obj[key] : undefined);
const colorAt = (i) => STORAGE_COLORS[i % STORAGE_COLORS.length];

// Each load's number: an answer of an earlier entry must not draw over a later one.
let storageRun = 0;

/** A share of the total as a width; nothing when the total is 0. */
const widthOf = (part, total) => ((Number(part) || 0) * 100 / total).toFixed(2);

async function loadStorage() {
  const run = ++storageRun;
  const free = $('storage-free');
  const of = $('storage-of');
  const bar = $('storage-bar');
  const legend = $('storage-legend');
  const list = $('storage-list');
  free.textContent = 'Measuring…';
  of.textContent = '';
  bar.textContent = '';
  legend.textContent = '';
  list.innerHTML = '<p class="res-empty">Measuring every category… (large folders take a moment)</p>';
  let answer;
  try {
    answer = await invoke('storage_breakdown', {});
  } catch {
    if (run !== storageRun) return;
    free.textContent = 'Storage info unavailable';
    list.textContent = '';
    return;
  }
  if (run !== storageRun) return;
  const total = Number(answer && answer.total) || 0;
  free.textContent = `${formatBytes(answer && answer.free)} free`;
  of.textContent = `of ${formatBytes(total)}`;
  const cats = asList(answer && answer.categories)
    .filter((c) => (Number(c && c.size) || 0) > 0);

  // Without a total there is nothing to measure the segments against.
  bar.innerHTML = total > 0
    ? cats.map((c, i) => `<span class="storage-seg" style="width:${widthOf(c.size, total)}%;background:${colorAt(i)}" title="${escapeHtml(c.label)}: ${formatBytes(c.size)}"></span>`).join('') +
      `<span class="storage-seg storage-free-seg" style="width:${widthOf(answer.free, total)}%;background:${FREE_COLOR}"></span>`
    : '';
  legend.innerHTML = cats.map((c, i) => `<span class="legend-item"><i style="background:${colorAt(i)}"></i>${escapeHtml(c.label)}</span>`).join('') +
    `<span class="legend-item"><i style="background:${FREE_COLOR}"></i>Free</span>`;
  list.innerHTML = cats.map((c, i) => {
    const key = String(c.key ?? '');
    const action = String(c.action ?? '');
    const hint = String(c.hint ?? '');
    return '<div class="storage-row">' +
      `<span class="space-dot" style="background:${colorAt(i)}"></span>` +
      `<span class="storage-ic">${own(STORAGE_ICON, key) || '📁'}</span>` +
      `<span class="storage-main"><b>${escapeHtml(c.label)}</b>${hint ? `<span class="storage-hint">${escapeHtml(hint)}</span>` : ''}</span>` +
      `<span class="storage-size">${formatBytes(c.size)}</span>` +
      (action ? `<button type="button" class="btn btn-small storage-go" data-action="${escapeHtml(action)}">${escapeHtml(own(STORAGE_ACTION_LABEL, action) || 'Open')} →</button>` : '') +
      '</div>';
  }).join('');
  for (const b of list.querySelectorAll('.storage-go')) b.addEventListener('click', () => activateView(b.dataset.action));
}

registerView('storage', { enter: loadStorage });
