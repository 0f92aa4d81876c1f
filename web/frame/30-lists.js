// Long lists: a list of thousands of rows must not hold the page. drawList
// puts a list's first rows in at once and the rest in short chunks, one
// chunk a frame; a short list is drawn in one go, as one innerHTML.
//
//   const draw = drawList(box, items, (item, i) => '<div class="row">…</div>', {
//     head: '<p>…</p>',                          markup before the rows
//     wire: (root, from, to) => { ... },          wires items from..to-1 drawn in root
//   });
//   draw.finish();       draws what is left at once; finishList(root) does it for
//   await draw.done;     every list drawn inside root
//
// The rows after the first ones go in parts of LIST_PART_ITEMS items (a chunk
// fills the last part, then opens new ones), each a `.list-part` element laid
// out like the list itself; a part, and each row,
// out of sight is neither laid out nor painted (content-visibility: auto in
// the style sheets), so the page's work follows what is on screen, not the
// length of the list. Code that walks the rows finds them by their class
// (descendants of box), not as box's children.
//
// The views keep their state in the rows (ticks, data attributes), so an
// action over the rows of the whole list (tick all, Select extras, a move)
// calls finishList first; a row not drawn yet is in its first state, so a
// count over the ticked rows is right without it (filters, sorts and counts
// of what the list holds work on the items). Drawing into a box again
// stops the draw before; so does replacing the box's content or taking the
// box out of the page.

// A list of at most this many items is drawn in one go; of a longer one,
// this many come first, at once (more than a screen holds).
const LIST_AT_ONCE = 300;
const LIST_FIRST = 100;
// Each later chunk aims at this much work (building, parsing, wiring).
const LIST_CHUNK_MS = 10;
// Items per chunk: the first guess, and the bounds (the upper one holds when
// the clock stands still).
const LIST_CHUNK_FIRST = 100;
const LIST_CHUNK_MIN = 10;
const LIST_CHUNK_MAX = 1000;
// Items per part, and the height guessed for an item before any was measured.
const LIST_PART_ITEMS = 100;
const LIST_ITEM_PX = 40;

// The draws still running with their boxes, and the one running in each box.
const runningDraws = new Map();
const drawOfBox = new WeakMap();

// The next chunk runs in a task of its own right after the next frame, so
// that each frame lays out one chunk's rows, not all that piled up since
// the frame before. A page out of sight draws no frames: there the chunk
// runs one task later.
const yieldChannel = new MessageChannel();
const yieldQueue = [];
yieldChannel.port1.onmessage = () => {
  const next = yieldQueue.shift();
  if (next) next();
};
function nextTask(fn) {
  yieldQueue.push(fn);
  yieldChannel.port2.postMessage(0);
}
function afterNextFrame(fn) {
  if (document.visibilityState === 'hidden') nextTask(fn);
  else requestAnimationFrame(() => nextTask(fn));
}

function listRowsHtml(items, rowHtml, from, to) {
  let html = '';
  for (let i = from; i < to; i++) html += rowHtml(items[i], i);
  return html;
}

/**
 * Draws items into box with head before them; answers the draw:
 * {finish(), done (a promise, settled when every row is in or the draw was
 * stopped), drawn (items drawn so far), total}.
 */
function drawList(box, items, rowHtml, { head = '', wire = null } = {}) {
  drawOfBox.get(box)?.stop();
  const list = Array.isArray(items) ? items : [];
  const total = list.length;
  const first = total <= LIST_AT_ONCE ? total : LIST_FIRST;
  box.innerHTML = head + listRowsHtml(list, rowHtml, 0, first);
  if (wire) wire(box, 0, first);

  let settle;
  const draw = {
    done: new Promise((resolve) => { settle = resolve; }),
    drawn: first,
    total,
    finish() { if (!ended) drawUpTo(total); },
    stop() { end(); },
  };
  let ended = false;
  if (first >= total) {
    ended = true;
    settle();
    return draw;
  }

  // The parts go in before the marker; when the box's content is replaced,
  // the marker goes with it and the draw stops.
  const marker = document.createComment('list');
  box.append(marker);
  const template = document.createElement('template');
  let size = LIST_CHUNK_FIRST;
  let itemPx = 0;
  // The part being filled, and how many items it holds.
  let part = null;
  let inPart = 0;

  function end() {
    if (ended) return;
    ended = true;
    marker.remove();
    runningDraws.delete(draw);
    if (drawOfBox.get(box) === draw) drawOfBox.delete(box);
    settle();
  }

  /** An item's height as drawn so far (read once, after a frame, when the layout is clean). */
  function measuredItemPx() {
    if (!itemPx) {
      const height = box.getBoundingClientRect().height;
      itemPx = height > 0 ? height / first : LIST_ITEM_PX;
    }
    return itemPx;
  }

  function drawUpTo(to) {
    if (ended) return;
    if (marker.parentNode !== box || !box.isConnected) {
      end();
      return;
    }
    const px = measuredItemPx();
    while (draw.drawn < to) {
      if (!part || inPart >= LIST_PART_ITEMS) {
        part = document.createElement('div');
        part.className = 'list-part';
        inPart = 0;
        box.insertBefore(part, marker);
      }
      const from = draw.drawn;
      const upTo = Math.min(to, from + LIST_PART_ITEMS - inPart);
      template.innerHTML = listRowsHtml(list, rowHtml, from, upTo);
      if (wire) wire(template.content, from, upTo);
      part.append(template.content);
      inPart += upTo - from;
      // Its height until it is first drawn; from then on the height it had.
      part.style.containIntrinsicHeight = `auto ${Math.round(inPart * px)}px`;
      draw.drawn = upTo;
    }
    if (draw.drawn >= total) end();
  }

  function chunk() {
    if (ended) return;
    const t0 = performance.now();
    drawUpTo(Math.min(total, draw.drawn + size));
    const took = performance.now() - t0;
    size = Math.round(Math.min(LIST_CHUNK_MAX, Math.max(LIST_CHUNK_MIN, size * LIST_CHUNK_MS / Math.max(took, 1))));
    if (!ended) afterNextFrame(chunk);
  }

  runningDraws.set(draw, box);
  drawOfBox.set(box, draw);
  afterNextFrame(chunk);
  return draw;
}

/** Draws at once what is left of every list being drawn in root (root itself too). */
function finishList(root) {
  if (!root) return;
  for (const [draw, box] of [...runningDraws]) {
    if (box === root || root.contains(box)) draw.finish();
  }
}
