// What the Full Disk Access tests read off the page: the banner, the
// overlays, the toast and web storage.

export const ORANGE = {
  ok: false,
  icon: '🔒',
  title: 'Turn on Full Disk Access to stop the permission pop-ups',
  desc: 'Do it once and macOS never asks about Downloads, Desktop, Documents… again. 100% on-device.',
  buttons: ['Re-check', 'Grant access (1 min)', 'Got it ✓'],
};
export const GREEN = {
  ok: true,
  icon: '🔓',
  title: 'Full Disk Access granted ✓',
  desc: 'Keelbrix can now scan every folder and empty the Trash. No more permission pop-ups.',
  buttons: ['Got it ✓'],
};
export const RECHECK_MISSING = 'error: Almost there — if you already turned the switch ON, click “Reopen Keelbrix” to activate it.';
export const RECHECK_HELD = 'success: Full Disk Access is on — no more folder pop-ups. 🎉';

/** The banner as the user sees it, or null when it is hidden. */
export function banner(page) {
  return page.evaluate(() => {
    const b = document.getElementById('fda-banner');
    if (!b.checkVisibility()) return null;
    const text = (id) => document.getElementById(id).textContent;
    return {
      ok: b.classList.contains('ok'),
      icon: text('fda-ic'),
      title: text('fda-title'),
      desc: text('fda-desc'),
      buttons: [...b.querySelectorAll('button')].filter((x) => x.checkVisibility()).map((x) => x.textContent),
    };
  });
}

export const visible = (page, id) => page.evaluate((i) => document.getElementById(i).checkVisibility(), id);

/** Waits until the page's access check has had its answer (the boot's check is not awaited). */
export const accessChecked = (page) => page.waitForSelector('#fda-banner[data-access]', { state: 'attached' });

/** The banner once the boot's access check has had its answer. */
export async function settledBanner(page) {
  await accessChecked(page);
  return banner(page);
}

/** Waits for a toast and answers "kind: text". */
export async function toastShown(page) {
  await page.waitForSelector('#toast.show');
  return page.evaluate(() => {
    const el = document.getElementById('toast');
    el.classList.remove('show'); // so the next wait sees the next toast
    const kind = ['success', 'info', 'error'].find((k) => el.classList.contains(k)) || '';
    // As it reads, in the back end's words: a program's name shown as code as
    // `name`, and without the invisible isolates around the names in it (the
    // toast's own tests read both).
    const text = [...el.childNodes].map((n) => (n.nodeName === 'CODE' ? `\`${n.textContent}\`` : n.textContent)).join('');
    return `${kind}: ${text.replace(/[\u2068\u2069]/g, '')}`;
  });
}

/** Reloads and waits until the boot's access check has had its answer. */
export async function reload(page) {
  await page.reload();
  await accessChecked(page);
}

export const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
