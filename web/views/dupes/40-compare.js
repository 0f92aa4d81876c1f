// The comparison overlay: the files of one look-alike group side by side,
// each with its preview and size, the largest picture flagged, and Keep this one.
//
// Takes from 10-scan.js: state (compareGroup, compareOpener, dupeGroups, dupeList, tickedPaths);
// from 20-groups.js: pathOf, updateDupesButton;
// from 30-previews.js: previewImage.

function flagBestResolution() {
  const cards = [...document.querySelectorAll('#cmp-grid .cmp-card')];
  let best = null;
  let most = 0;
  for (const card of cards) {
    const px = Number(card.dataset.pixels) || 0;
    if (px > most) {
      most = px;
      best = card;
    }
  }
  for (const card of cards) {
    const on = card === best;
    card.classList.toggle('best', on);
    const mark = card.querySelector('.cmp-best');
    if (on && !mark) {
      const span = document.createElement('span');
      span.className = 'cmp-best';
      span.textContent = ' ✓ best';
      card.querySelector('.cmp-name').append(span);
    } else if (!on && mark) mark.remove();
  }
}

async function loadCardDims(card, path) {
  let dims;
  try {
    dims = await invoke('image_dims', { path });
  } catch {
    return;
  }
  const w = Number(Array.isArray(dims) ? dims[0] : NaN);
  const h = Number(Array.isArray(dims) ? dims[1] : NaN);
  if (!Number.isFinite(w) || !Number.isFinite(h)) return;
  card.querySelector('.cmp-dims').textContent = `${w}×${h}`;
  card.dataset.pixels = String(w * h);
  if (card.isConnected) flagBestResolution();
}

async function loadCardPreview(card, path) {
  const area = card.querySelector('.cmp-img');
  let img = null;
  try {
    img = previewImage(await invoke('image_thumb', { path, max: 480 }));
  } catch { /* "Preview unavailable" below */ }
  if (img) area.replaceChildren(img);
  else area.textContent = 'Preview unavailable';
}

function keepOnly(files, keptIndex) {
  files.forEach((f, i) => {
    if (i === keptIndex) state.tickedPaths.delete(pathOf(f));
    else state.tickedPaths.add(pathOf(f));
  });
  state.dupeList?.redraw();
  updateDupesButton();
  closeCompare();
  toast(`Keeping ${isolate(files[keptIndex].name)} — the rest are selected to remove.`, 'success');
}

/** Opens the overlay for the group at this position of the list shown. */
function openCompare(index) {
  const group = state.dupeGroups[index];
  const overlay = $('cmp-overlay');
  if (!group || !overlay) return;
  if (overlay.hidden) state.compareOpener = document.activeElement;
  state.compareGroup = index;
  const files = asList(group.files);
  $('cmp-sub').textContent = `${files.length} look-alikes · ${formatBytes(group.wasted)} reclaimable if you keep one`;
  const grid = $('cmp-grid');
  grid.innerHTML = files.map((f, i) => {
    const path = String(f && f.path != null ? f.path : '');
    return '<div class="cmp-card">' +
      '<div class="cmp-img">Loading…</div>' +
      `<b class="cmp-name" title="${escapeHtml(path)}">${nameHtml(f && f.name)}</b>` +
      `<div class="cmp-meta"><span class="cmp-dims">—</span> · ${formatBytes(f && f.size)}` +
      (i === 0 ? ' · <span class="cmp-largest">largest</span>' : '') + '</div>' +
      `<button type="button" class="btn cmp-keep" data-i="${i}">Keep this one</button>` +
      '</div>';
  }).join('');
  const cards = [...grid.querySelectorAll('.cmp-card')];
  cards.forEach((card, i) => {
    const path = String(files[i].path ?? '');
    card.querySelector('.cmp-keep').addEventListener('click', () => keepOnly(files, i));
    loadCardDims(card, path);
    loadCardPreview(card, path);
  });
  overlay.hidden = false;
  $('cmp-close')?.focus();
}

function closeCompare() {
  const overlay = $('cmp-overlay');
  if (!overlay || overlay.hidden) return;
  overlay.hidden = true;
  const opener = state.compareOpener;
  const index = state.compareGroup;
  state.compareOpener = null;
  // The list is inert until the frame sees the overlay closed, after this task's
  // mutations; the opener may have been drawn anew meanwhile (Keep this one
  // redraws the rows): then its group's Compare button takes the focus.
  queueMicrotask(() => {
    const back = opener?.isConnected && opener !== document.body ? opener : null;
    const target = back ?? state.dupeList?.element(index)?.querySelector('.dupe-compare');
    target?.focus({ preventScroll: true });
  });
}

/** Escape closes the overlay, unless a question over it took the key. */
function onCompareKey(e) {
  if (e.key !== 'Escape' || e.defaultPrevented) return;
  const overlay = $('cmp-overlay');
  if (!overlay || overlay.hidden) return;
  e.preventDefault();
  closeCompare();
}
