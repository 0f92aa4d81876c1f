// Windowed lists: a list of thousands of rows is kept as data, and only the
// rows in and near sight are in the document. The rest are two spacers, one
// above and one below, as tall as the rows they stand for, so the scroll bar
// and the scroll position read as for the whole list. The document then
// holds rows in proportion to the screen, not to the list: style, layout,
// `inert` and view switches cost the same for 10 rows as for 100,000.
//
//   const list = windowList(box, items, (item, i) => '<div class="row">…</div>', {
//     head: '<p>…</p>',                   markup before the rows
//     wire: (root, from, to) => { ... },  after the rows of items from..to-1 came into root
//   });
//   list.items            the items shown
//   list.set(items)       shows other items (a filter, a sort, rows removed)
//   list.redraw()         draws the rows in the document again from the items
//                         (after a change of state, such as ticks, over the whole list)
//   list.element(i)       the element of item i when it is in the document, else null
//   list.reveal(i)        scrolls item i into sight; answers its element
//
// rowHtml gives one element per item. The view keeps the state of its rows
// (ticks, what is open) in its own data, draws a row from it, and handles
// the rows' events on the box (one listener for every row, drawn or not):
// ticks, filters, sorts, counts and actions over the whole list then work
// on the data, whatever is drawn. A row's element comes and goes as it
// scrolls in and out of sight, so nothing may be kept in it.
//
// The rows go in blocks of WL_BLOCK items (`.list-block`, laid out like the
// box itself). The blocks in sight are drawn at once, in the task that
// brought them into sight (a scroll, a redraw); those of the margins beyond
// the edges of sight come in on the frames after, a block at each end per
// frame, so that a jump far down the list lays out a screen of rows in one
// task, not three. A block is measured when it is drawn; a block never drawn is
// taken at the mean height of those that were. When a block above the rows
// in sight turns out taller or shorter than it was taken for, the scroll
// moves by the difference, so the rows in sight stay where they are. After
// set() (rows removed, a filter, a sort) the heights are taken anew and the
// row that was first in sight keeps its place on screen, drawn at once in
// the same task, so the screen never shows only spacers. A Tab
// from the last row drawn (Shift+Tab from the first) draws the next block
// first, so the focus walks the whole list; when the row holding the focus
// leaves the document (scrolled far out of sight), the focus stays in the
// list, on the box, and the next Tab goes on from the rows in sight. Each
// row carries its place in the list for screen readers (aria-posinset,
// aria-setsize), and each block is a list of its rows (role=list; the box
// itself when the view marked it so), since the box may hold more than rows.
//
// Drawing into a box again stops the list that was there; so does taking
// the box out of the page.

// Items per block (a block is laid out in one piece: a small one keeps the
// rows drawn for a screen close to a screen); the rows drawn beyond the
// edges of sight, in screen heights.
const WL_BLOCK = 20;
const WL_MARGIN_SCREENS = 1;
// The height taken for an item before any was measured, and the screen
// height taken while the list is not laid out (its view hidden).
const WL_ITEM_PX = 40;
const WL_SCREEN_PX = 1000;
// What in a row can hold the keyboard focus.
const WL_FOCUSABLE = 'input, button, select, textarea, a[href], [tabindex]';

const listOfBox = new WeakMap();

/** The nearest ancestor of el that scrolls vertically; the document's scroller without one. */
function scrollerOf(el) {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === 'auto' || y === 'scroll') return p;
  }
  return document.scrollingElement || document.documentElement;
}

function windowList(box, items, rowHtml, { head = '', wire = null } = {}) {
  listOfBox.get(box)?.stop();
  box.innerHTML = `${head}<div class="list-spacer" aria-hidden="true"></div><div class="list-spacer" aria-hidden="true"></div>`;
  const spacers = box.querySelectorAll(':scope > .list-spacer');
  const top = spacers[0];
  const bottom = spacers[1];
  const template = document.createElement('template');

  let data = asList(items);
  // Measured heights of blocks (by block number), and their running sums;
  // the height taken for an item until one is measured.
  let heights = new Map();
  let measuredPx = 0;
  let measuredItems = 0;
  let guessPx = WL_ITEM_PX;
  // A box the view marked as the list holds the rows' lists itself.
  const boxIsList = box.getAttribute('role') === 'list';
  // The blocks in the document, first..last - 1, each its element.
  let first = 0;
  let last = 0;
  let blocks = [];
  let scroller = null;
  let frame = 0;
  let stopped = false;

  const blockCount = () => Math.ceil(data.length / WL_BLOCK);
  const itemsIn = (k) => Math.min(WL_BLOCK, data.length - k * WL_BLOCK);
  const itemPx = () => (measuredItems ? measuredPx / measuredItems : guessPx);
  const heightOf = (k) => heights.get(k) ?? itemsIn(k) * itemPx();
  function sumHeights(from, to) {
    let px = 0;
    for (let k = from; k < to; k++) px += heightOf(k);
    return px;
  }

  function blockHtml(k) {
    const from = k * WL_BLOCK;
    const to = from + itemsIn(k);
    let html = '';
    for (let i = from; i < to; i++) html += rowHtml(data[i], i);
    return html;
  }

  function makeBlock(k) {
    const el = document.createElement('div');
    el.className = 'list-block';
    if (!boxIsList) el.setAttribute('role', 'list');
    template.innerHTML = blockHtml(k);
    const from = k * WL_BLOCK;
    let i = from;
    for (const row of template.content.children) {
      if (!row.hasAttribute('role')) row.setAttribute('role', 'listitem');
      row.setAttribute('aria-posinset', String(i + 1));
      row.setAttribute('aria-setsize', String(data.length));
      i++;
    }
    if (wire) wire(template.content, from, from + itemsIn(k));
    el.append(template.content);
    return el;
  }

  /** Measures the blocks first..last - 1 as laid out now. */
  function measure() {
    for (let k = first; k < last; k++) {
      const px = blocks[k - first].getBoundingClientRect().height;
      if (px <= 0) continue;
      const old = heights.get(k);
      if (old === undefined) {
        measuredItems += itemsIn(k);
        measuredPx += px;
      } else measuredPx += px - old;
      heights.set(k, px);
    }
  }

  function setSpacers() {
    top.style.height = `${Math.round(sumHeights(0, first))}px`;
    bottom.style.height = `${Math.round(sumHeights(last, blockCount()))}px`;
  }

  /** The blocks that should be in: those overlapping the screen and `margin` screens either side. */
  function wanted(margin = WL_MARGIN_SCREENS) {
    const n = blockCount();
    if (!n) return [0, 0];
    if (!scroller || !box.isConnected) scroller = scrollerOf(box);
    const boxRect = top.getBoundingClientRect();
    const laidOut = box.getClientRects().length > 0;
    const view = scroller.getBoundingClientRect();
    const screen = laidOut && view.height > 0 ? view.height : WL_SCREEN_PX;
    // The screen in the list's own coordinates: 0 is the top of the first row.
    const seenTop = laidOut ? Math.max(0, view.top - boxRect.top) : 0;
    const from = seenTop - screen * margin;
    const to = seenTop + screen * (1 + margin);
    let k = 0;
    let y = 0;
    while (k < n - 1 && y + heightOf(k) <= from) y += heightOf(k++);
    const a = k;
    while (k < n && y < to) y += heightOf(k++);
    return [a, Math.min(Math.max(k, a + 1), n)];
  }

  function focusedBlock() {
    const el = document.activeElement;
    if (!el || !box.contains(el)) return -1;
    const i = blocks.findIndex((b) => b.contains(el));
    return i < 0 ? -1 : first + i;
  }

  /** Puts blocks a..b - 1 in the document (and only those), keeping the rows in sight in place. */
  function show(a, b) {
    if (a === first && b === last && blocks.length) return;
    // The anchor: the first block in sight that stays, and where it is on screen.
    const view = scroller ? scroller.getBoundingClientRect() : null;
    let anchor = null;
    let anchorTop = 0;
    if (view) {
      for (let k = Math.max(a, first); k < Math.min(b, last); k++) {
        const r = blocks[k - first].getBoundingClientRect();
        if (r.bottom > view.top) {
          anchor = blocks[k - first];
          anchorTop = r.top;
          break;
        }
      }
    }
    const kept = new Map();
    const focus = focusedBlock();
    if (focus >= 0 && (focus < a || focus >= b)) box.focus({ preventScroll: true });
    for (let k = first; k < last; k++) {
      if (k >= a && k < b) kept.set(k, blocks[k - first]);
      else blocks[k - first].remove();
    }
    const next = [];
    let before = bottom;
    for (let k = b - 1; k >= a; k--) {
      let el = kept.get(k);
      if (!el) {
        el = makeBlock(k);
        box.insertBefore(el, before);
      }
      next[k - a] = el;
      before = el;
    }
    blocks = next;
    first = a;
    last = b;
    setSpacers();
    measure();
    setSpacers();
    if (anchor && anchor.isConnected) {
      const moved = anchor.getBoundingClientRect().top - anchorTop;
      if (moved) scroller.scrollTop += moved;
    }
  }

  function update() {
    frame = 0;
    if (stopped) return;
    if (!box.isConnected || !top.isConnected) {
      list.stop();
      return;
    }
    // Blocks drawn while the list was not laid out (its view hidden) are
    // measured once it is, before the heights guide anything.
    if (blocks.some((_, j) => !heights.has(first + j))) {
      measure();
      setSpacers();
    }
    const [a, b] = wanted();
    const [inA, inB] = wanted(0);
    let from;
    let to;
    if (first <= inA && last >= inB && last > first) {
      // The screen is drawn: the margins grow by a block at each end, and
      // what went out of them goes.
      from = first > a ? first - 1 : a;
      to = last < b ? last + 1 : b;
    } else if (first < b && last > a) {
      // Part of the screen is drawn: the rest of it comes in, the blocks
      // drawn within the margins stay.
      from = Math.min(Math.max(first, a), inA);
      to = Math.max(Math.min(last, b), inB);
    } else {
      from = inA;
      to = inB;
    }
    show(from, to);
    if (from !== a || to !== b) scheduleNext();
  }

  function schedule() {
    if (!frame && !stopped) frame = requestAnimationFrame(update);
  }

  // The margins grow on the next frame, not on this one: a frame asked for
  // while this frame's scroll event runs would come in the same task.
  let growing = 0;
  function scheduleNext() {
    if (growing || stopped) return;
    growing = setTimeout(() => {
      growing = 0;
      schedule();
    }, 0);
  }

  // A scroll draws at once what came into sight: the engine may run it after
  // the frame's own callbacks, and a frame later the rows would come late.
  function onScroll() {
    if (frame) cancelAnimationFrame(frame);
    update();
  }

  /** Where the focus is in the rows: the item and which of its controls; else null. */
  function focusPlace() {
    const el = document.activeElement;
    if (focusedBlock() < 0) return null;
    for (let i = first * WL_BLOCK; i < Math.min(data.length, last * WL_BLOCK); i++) {
      const row = list.element(i);
      if (row?.contains(el)) return { i, nth: [...row.querySelectorAll(WL_FOCUSABLE)].indexOf(el) };
    }
    return null;
  }

  /** The first row in sight and how far its top is below the top of the screen; null when none is. */
  function rowInSight() {
    if (!scroller || !blocks.length || !box.getClientRects().length) return null;
    const view = scroller.getBoundingClientRect();
    for (let j = 0; j < blocks.length; j++) {
      if (blocks[j].getBoundingClientRect().bottom <= view.top) continue;
      const rows = blocks[j].children;
      for (let r = 0; r < rows.length; r++) {
        const rect = rows[r].getBoundingClientRect();
        if (rect.bottom > view.top) return { i: (first + j) * WL_BLOCK + r, dy: rect.top - view.top };
      }
    }
    return null;
  }

  /** Scrolls so that the top of item i, in the document, is dy below the top of the screen. */
  function pin(i, dy) {
    const row = list.element(i);
    if (!row) return;
    const moved = row.getBoundingClientRect().top - scroller.getBoundingClientRect().top - dy;
    if (moved) scroller.scrollTop += moved;
  }

  // Draws the blocks in sight anew (the margins follow on the next frames,
  // as for a scroll). The box keeps its height meanwhile, so
  // that a list scrolled to its end is not pulled up, and the row that was
  // first in sight stays where it was on screen, its new height and those of
  // the rows around it measured first: all in this task, before the next
  // frame is painted. The focus goes back to the same control of the row at
  // its place.
  function redraw() {
    const keep = scroller ? scroller.scrollTop : 0;
    const seen = rowInSight();
    box.style.minHeight = `${box.offsetHeight}px`;
    const place = focusPlace();
    if (place) box.focus({ preventScroll: true });
    for (const el of blocks) el.remove();
    blocks = [];
    const anchor = seen && seen.i < data.length ? seen : null;
    const hold = () => anchor && pin(anchor.i, anchor.dy);
    if (anchor) {
      // The anchor's block first, put where the heights known now say it is
      // and measured; the scroll then brings its row back to its place.
      const k = Math.floor(anchor.i / WL_BLOCK);
      first = k;
      last = k;
      show(k, k + 1);
      hold();
    } else {
      // The first block the screen wants, measured, before the rest of the
      // screen is reckoned (the heights taken before may be far off).
      last = first;
      const [a, b] = wanted(0);
      first = a;
      last = a;
      show(a, Math.min(b, a + 1));
    }
    // The blocks around it come in as the screen wants them.
    for (let round = 0; round < 3; round++) {
      const [a, b] = wanted(0);
      if (a === first && b === last) break;
      show(a, b);
      hold();
    }
    box.style.minHeight = '';
    if (anchor) hold();
    else if (scroller && scroller.scrollTop !== keep) scroller.scrollTop = keep;
    if (place) {
      const row = list.element(Math.min(place.i, data.length - 1));
      row?.querySelectorAll(WL_FOCUSABLE)[Math.max(0, place.nth)]?.focus({ preventScroll: true });
    }
    scheduleNext();
  }

  // A Tab from the last row drawn, or Shift+Tab from the first, draws the
  // block beyond first, so that the focus moves on to its rows.
  function onKey(e) {
    if (e.key !== 'Tab') return;
    const k = focusedBlock();
    if (k < 0) return;
    if (!e.shiftKey && k === last - 1 && last < blockCount()) show(first, last + 1);
    else if (e.shiftKey && k === first && first > 0) show(first - 1, last);
  }

  // The box takes the focus of a row that leaves (it is not a Tab stop itself).
  box.classList.add('window-list');
  if (!box.hasAttribute('tabindex')) box.tabIndex = -1;

  const resized = new ResizeObserver(schedule);
  resized.observe(box);
  let listening = null;
  function listen() {
    scroller = scrollerOf(box);
    if (listening === scroller) return;
    listening?.removeEventListener('scroll', onScroll);
    scroller.addEventListener('scroll', onScroll, { passive: true });
    resized.observe(scroller);
    listening = scroller;
  }
  box.addEventListener('keydown', onKey, true);

  const list = {
    get items() { return data; },
    set(next) {
      data = asList(next);
      // The blocks hold other items now, of other heights perhaps (a group
      // of fewer files): every height is measured anew, the last mean
      // standing in until the first block is.
      guessPx = itemPx();
      heights = new Map();
      measuredPx = 0;
      measuredItems = 0;
      redraw();
    },
    redraw,
    element(i) {
      if (i < first * WL_BLOCK || i >= Math.min(data.length, last * WL_BLOCK)) return null;
      const block = blocks[Math.floor(i / WL_BLOCK) - first];
      return block?.children[i % WL_BLOCK] ?? null;
    },
    reveal(i) {
      if (i < 0 || i >= data.length) return null;
      const k = Math.floor(i / WL_BLOCK);
      listen();
      const y = top.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      scroller.scrollTop = y + sumHeights(0, k);
      const [a, b] = wanted(0);
      show(Math.min(a, k), Math.max(b, k + 1));
      const el = list.element(i);
      el?.scrollIntoView({ block: 'nearest' });
      scheduleNext();
      return el;
    },
    stop() {
      if (stopped) return;
      stopped = true;
      if (frame) cancelAnimationFrame(frame);
      clearTimeout(growing);
      resized.disconnect();
      listening?.removeEventListener('scroll', onScroll);
      box.removeEventListener('keydown', onKey, true);
      if (listOfBox.get(box) === list) listOfBox.delete(box);
    },
  };
  listOfBox.set(box, list);
  listen();
  redraw();
  return list;
}
