// The previews of the look-alikes: a slot per file, fetched when it comes
// near sight, and the preview image both the list and the comparison show.

const JPEG_PREFIX = 'data:image/jpeg;base64,';
// Previews are fetched for the slots this close to sight (px above and below).
const THUMB_MARGIN = '800px 0px';

// The previews of the list shown: which slots come into sight, and those
// waiting for their turn (fetched one at a time, in the order they came).
let thumbWatch = null;
const thumbQueue = [];
let thumbFetching = false;
// Previews already fetched, by path (the image address, or '' for none), so
// that a row scrolled out and back in shows its preview at once; the oldest
// go first past THUMB_KEEP.
const thumbAnswers = new Map();
const THUMB_KEEP = 2000;

/** A file's preview slot: its preview when it was fetched before, else empty until it comes near sight. */
function thumbHtml(gi, path) {
  const attrs = `data-group="${gi}" data-path="${escapeHtml(path)}"`;
  if (!thumbAnswers.has(path)) return `<span class="dupe-thumb" ${attrs}></span>`;
  const src = thumbAnswers.get(path);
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
  thumbWatch = new IntersectionObserver((seen, watch) => {
    for (const e of seen) {
      if (!e.isIntersecting) continue;
      watch.unobserve(e.target);
      thumbQueue.push(e.target);
    }
    pumpThumbs();
  }, { root: main && main.contains($('dupes-list')) ? main : null, rootMargin: THUMB_MARGIN });
}

function stopThumbs() {
  thumbWatch?.disconnect();
  thumbWatch = null;
  thumbQueue.length = 0;
}

async function pumpThumbs() {
  if (thumbFetching) return;
  thumbFetching = true;
  try {
    for (let slot = thumbQueue.shift(); slot; slot = thumbQueue.shift()) {
      if (!slot.isConnected || slot.classList.contains('fetched')) continue;
      await loadThumb(slot);
    }
  } finally {
    thumbFetching = false;
  }
}

async function loadThumb(slot) {
  slot.classList.add('fetched', 'clickable');
  const path = slot.dataset.path;
  let answer = '';
  try {
    answer = await invoke('image_thumb', { path, max: 160 });
  } catch { /* the faint symbol below */ }
  thumbAnswers.set(path, isPreview(answer) ? answer : '');
  if (thumbAnswers.size > THUMB_KEEP) thumbAnswers.delete(thumbAnswers.keys().next().value);
  const img = previewImage(answer);
  if (img) slot.replaceChildren(img);
  else {
    slot.classList.add('no-preview');
    slot.textContent = '🖼️';
  }
}
