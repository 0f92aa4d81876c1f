// The Protection view's card pieces shared by the renderers: the muted and
// empty lines, the pill, a card's body and badge, its looks when it failed or
// could not check, the checklist badge, and the guards of actions in flight.
//
// Takes from 10-view.js: BADGE_KINDS, state (busyKeys);
// from 12-card-list.js: setCardHtml.

const muted = (text) => `<div class="prot-muted">${escapeHtml(text)}</div>`;
const emptyLine = (text) => `<div class="prot-empty">${escapeHtml(text)}</div>`;
const pill = (kind, text) => `<span class="prot-pill ${kind}">${escapeHtml(text)}</span>`;

function cardBody(id) {
  return $(`prot-${id}-body`);
}

/** Sets a card's badge text and kind ('' for the idle look). */
function setProtBadge(id, text, kind) {
  const badge = $(`prot-${id}-badge`);
  if (!badge) return;
  badge.textContent = String(text ?? '');
  badge.classList.remove(...BADGE_KINDS);
  if (BADGE_KINDS.includes(kind)) badge.classList.add(kind);
}

/** Shows a card that failed to draw: badge "error", the error's text as its body. */
function protError(id, error) {
  setProtBadge(id, 'error', 'bad');
  setCardHtml(id, muted(messageOf(error)));
}

/** Shows a card whose check could not run: "Couldn't check — <why>", apart from good and bad. */
function protUnchecked(id, error) {
  setProtBadge(id, NOT_CHECKED, 'unchecked');
  setCardHtml(id, muted(uncheckedText(error)));
}

/**
 * A checklist card's badge: what needs attention and what could not be
 * checked; the all-clear only when every line was checked and is fine.
 */
function checklistBadge(id, issues, unchecked, issueWord, goodText) {
  const parts = [];
  if (issues > 0) parts.push(`${issues} ${issueWord}`);
  if (unchecked > 0) parts.push(`${unchecked} not checked`);
  if (!parts.length) setProtBadge(id, goodText, 'good');
  else setProtBadge(id, parts.join(' · '), issues > 0 ? 'warn' : 'unchecked');
}

/** Starts a command whose outcome the page neither waits for nor reports. */
function fireAndForget(cmd, args) {
  try {
    invoke(cmd, args).catch(() => {});
  } catch { /* nothing to report */ }
}

/** Runs work for a button (or a row's record) unless it is already running for it. */
async function once(key, work) {
  if (!key || state.busyKeys.has(key)) return;
  state.busyKeys.add(key);
  try {
    await work();
  } finally {
    state.busyKeys.delete(key);
  }
}
