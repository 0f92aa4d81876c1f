// The reassurance toggle "Why is it safe to erase?" that the views put under
// what they offer to remove, with its texts by kind of removal, and the short
// form of paths in the home folder.

const WHY_LABEL = 'Why is it safe to erase?';
const WHY_HIDE = 'Hide';

const WHY = Object.freeze({
  privacy: 'These are cached web files and browsing traces your browsers rebuild automatically — and clearing them is exactly what improves your privacy. History, bookmarks, saved passwords and open tabs live elsewhere and aren\'t touched.',
  orphans: 'These are support files (caches, preferences, saved state) left behind by apps you\'ve already removed. With no app left to use them, they only take up space — removing them is safe.',
  dupes: 'These are extra, byte-for-byte identical copies — one copy is always kept. They move to the Trash, so you can restore anything until you empty it.',
  similar: 'These photos look the same to the eye — resizes, re-saves or burst frames — matched by a visual fingerprint, not by exact bytes. Keelbrix keeps the largest (highest-quality) one and only the others move to the Trash, so review the group and restore anything until you empty it.',
  large: 'Nothing here is deleted permanently — the items you pick move to the Trash, so you can put them back anytime. You decide exactly what goes.',
  space: 'Items you remove here move to the Trash (recoverable). These are your own files and folders, so review before removing — nothing leaves your Trash until you empty it.',
  threats: 'These match signatures of known adware / unwanted software. They\'re moved to the Trash (not erased outright), so you can restore them if you ever disagree.',
  extensions: 'Removing an extension moves its files to the Trash — reversible. Your browser keeps working; quit it first so it doesn\'t reinstall the extension.',
});

/** The toggle's markup: the button, then the hidden block holding the text (escaped). */
function whyHtml(text) {
  return `<button type="button" class="why-safe">${WHY_LABEL}</button>` +
    `<div class="why-text">${escapeHtml(text)}</div>`;
}

/** Wires every toggle in the container; a click on one never reaches the row it sits in. */
function wireWhyToggles(container) {
  if (!container) return;
  for (const button of container.querySelectorAll('.why-safe')) {
    button.addEventListener('click', (e) => {
      e.preventDefault();
      e.stopPropagation();
      const block = button.nextElementSibling;
      if (!block || !block.classList.contains('why-text')) return;
      const open = block.classList.toggle('open');
      button.textContent = open ? WHY_HIDE : WHY_LABEL;
    });
  }
}

/** A path with a leading "/Users/<name>" shown as "~"; any other path unchanged. */
function tildePath(path) {
  return String(path ?? '').replace(/^\/Users\/[^/]+/, '~');
}
