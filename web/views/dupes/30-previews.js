// The previews of the look-alikes: a slot per file, fetched when it comes
// near sight, and the preview image both the list and the comparison show.
//
// Takes from 10-scan.js: state (thumbAnswers, thumbFetching, thumbQueue, thumbWatch).

const JPEG_PREFIX = 'data:image/jpeg;base64,';
// Previews are fetched for the slots this close to sight (px above and below).
const THUMB_MARGIN = '800px 0px';

// Previews kept (state.thumbAnswers) before the oldest go.
const THUMB_KEEP = 2000;

/** A file's preview slot: its preview when it was fetched before, else empty until it comes near sight. */
function thumbHtml(gi, path) {
  const attrs = `data-group="${gi}" data-path="${escapeHtml(path)}"`;
  if (!state.thumbAnswers.has(path)) return `<span class="dupe-thumb" ${attrs}></span>`;
  const src = state.thumbAnswers.get(path);
  return src
    ? `<span class="dupe-thumb fetched clickable" ${attrs}><img alt="" src="${escapeHtml(src)}"></span>`
    : `<span class="dupe-thumb fetched clickable no-preview" ${attrs}>🖼️</span>`;
}

/** Puts a preview into an image element, only when it is a JPEG data address. */
function previewImage(answer) {
  if (!isPreview(answer)) return null;
  const img = document.createElement('img');
  img.alt = '';
  img.src = answer;
  return img;
}

const isPreview = (answer) => typeof answer === 'string' && answer.startsWith(JPEG_PREFIX);

/**
 * The previews of the list shown: a slot is fetched once, when it comes near
 * sight; one request at a time, in the order the slots came.
 */
function watchThumbs() {
  const main = $('main');
  state.thumbWatch = new IntersectionObserver((seen, watch) => {
    for (const e of seen) {
      if (!e.isIntersecting) continue;
      watch.unobserve(e.target);
      state.thumbQueue.push(e.target);
    }
    pumpThumbs();
  }, { root: main && main.contains($('dupes-list')) ? main : null, rootMargin: THUMB_MARGIN });
}

function stopThumbs() {
  state.thumbWatch?.disconnect();
  state.thumbWatch = null;
  state.thumbQueue.length = 0;
}

async function pumpThumbs() {
  if (state.thumbFetching) return;
  state.thumbFetching = true;
  try {
    for (let slot = state.thumbQueue.shift(); slot; slot = state.thumbQueue.shift()) {
      if (!slot.isConnected || slot.classList.contains('fetched')) continue;
      await loadThumb(slot);
    }
  } finally {
    state.thumbFetching = false;
  }
}

async function loadThumb(slot) {
  slot.classList.add('fetched', 'clickable');
  const path = slot.dataset.path;
  let answer = '';
  try {
    answer = await invoke('image_thumb', { path, max: 160 });
  } catch { /* the faint symbol below */ }
  state.thumbAnswers.set(path, isPreview(answer) ? answer : '');
  if (state.thumbAnswers.size > THUMB_KEEP) state.thumbAnswers.delete(state.thumbAnswers.keys().next().value);
  const img = previewImage(answer);
  if (img) slot.replaceChildren(img);
  else {
    slot.classList.add('no-preview');
    slot.textContent = '🖼️';
  }
}
