// The modal overlays, the yes/no question that is one of them, and the link
// that takes the keyboard past the sidebar.

// Modal overlays. The overlays (the frame's and the views', class "overlay")
// cover the whole window; the one shown last in the document is on top, and
// everything else in the window, the overlays under it included, is inert
// while it is open: no click, no focus and no key reaches a button behind it.

function syncModalOverlays() {
  const root = $('window-root');
  if (!root) return;
  const open = root.querySelectorAll(':scope > .overlay:not([hidden])');
  const top = open.length ? open[open.length - 1] : null;
  for (const el of root.children) el.inert = top !== null && el !== top;
}

/** Keeps the inert marks in step with every overlay's hidden attribute. */
function watchModalOverlays() {
  const root = $('window-root');
  if (!root) return;
  const observer = new MutationObserver(syncModalOverlays);
  for (const o of root.querySelectorAll(':scope > .overlay')) {
    observer.observe(o, { attributes: true, attributeFilter: ['hidden'] });
  }
  syncModalOverlays();
}

// ---------------------------------------------------------------------------
// The yes/no question: an in-page modal. Questions asked while one is open
// wait their turn. The message is set as text, so its line breaks show and no
// markup in it is ever interpreted; an outside name goes in through isolate().

let questionQueue = Promise.resolve();

/** Asks the question whatever the preferences say; answers true on Yes. */
function askYesNo(message) {
  const asked = questionQueue.then(() => showQuestion(message));
  questionQueue = asked.catch(() => false);
  return asked;
}

function showQuestion(message) {
  const overlay = $('question-overlay');
  const text = $('question-text');
  const yes = $('question-yes');
  const no = $('question-no');
  // Without the modal nobody can say yes: the action does not go ahead.
  if (!overlay || !text || !yes || !no) return Promise.resolve(false);
  return new Promise((resolve) => {
    const before = document.activeElement;
    const finish = (answer) => {
      overlay.hidden = true;
      yes.removeEventListener('click', onYes);
      no.removeEventListener('click', onNo);
      document.removeEventListener('keydown', onKey, true);
      // The element asked from takes the focus back only once it is no
      // longer inert; the observer would clear that after this task.
      syncModalOverlays();
      if (before && typeof before.focus === 'function') before.focus();
      resolve(answer);
    };
    const onYes = () => finish(true);
    const onNo = () => finish(false);
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        finish(false);
      } else if (e.key === 'Tab') {
        // Keep the focus on the two answers while the question is open.
        e.preventDefault();
        (document.activeElement === no ? yes : no).focus();
      }
    };
    text.textContent = String(message ?? '');
    yes.addEventListener('click', onYes);
    no.addEventListener('click', onNo);
    document.addEventListener('keydown', onKey, true);
    overlay.hidden = false;
    no.focus();
  });
}

/** The question before a destructive action; yes without asking when confirmations are off. */
function confirmAction(message) {
  if (!prefs.confirm) return Promise.resolve(true);
  return askYesNo(message);
}

// ---------------------------------------------------------------------------
// "Skip to content": the first stop of the Tab key in the window, shown only
// while it has the focus. It moves the focus to the region the window shows
// in its main area (the current view, or the Smart Scan in its place).

/** The section of the main area that is shown, or null. */
function shownMainRegion() {
  for (const el of document.querySelectorAll('#main > section')) {
    if (!el.hidden && el.getClientRects().length > 0) return el;
  }
  return null;
}

function skipToContent(e) {
  e.preventDefault();
  const region = shownMainRegion() ?? $('main');
  if (!region) return;
  // Focusable by script only: the region is not a stop of its own for Tab.
  if (!region.hasAttribute('tabindex')) region.setAttribute('tabindex', '-1');
  region.focus();
}

function wireSkipLink() {
  $('skip-link')?.addEventListener('click', skipToContent);
}
