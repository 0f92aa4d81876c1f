// What the tests of the Smart Care views share: canned answers for the
// bridge's commands (for figures the machine cannot be made to show, such as
// the real disk), the log of the commands the page sends, and tools that
// never answer.

import fs from 'node:fs';
import path from 'node:path';

/**
 * Answers the page's calls of each named command with a canned envelope,
 * {ok: value} or {err: message}, or with fn(args) giving one; the other
 * commands reach the real back end. Set on the context, so it holds from the
 * page's first load on. Answers the table: change it to change the answers.
 */
export async function cannedCommands(context, table) {
  await context.route(/\/ipc\/([^/?#]+)$/, (route) => {
    const name = decodeURIComponent(/\/ipc\/([^/?#]+)$/.exec(route.request().url())[1]);
    if (!Object.prototype.hasOwnProperty.call(table, name)) return route.continue();
    let args = {};
    try { args = JSON.parse(route.request().postData() || '{}'); } catch { args = {}; }
    const entry = table[name];
    const envelope = typeof entry === 'function' ? entry(args) : entry;
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(envelope) });
  });
  return table;
}

export const GiB = 1024 ** 3;

/** A disk_usage answer for this used percentage of a 1000 GiB disk. */
export function diskAt(percent) {
  const total = 1000 * GiB;
  const free = total * (100 - percent) / 100;
  return { ok: { total, free, used: total - free, percent } };
}

/** Waits until the page has sent a command at least n times in all (calls: watchCalls of views-page.mjs). */
export async function sent(calls, name, n = 1, ms = 5000) {
  const deadline = Date.now() + ms;
  while (calls.of(name).length < n) {
    if (Date.now() > deadline) throw new Error(`${name} was not sent ${n} time(s): ${calls.map((c) => c.cmd).join(', ')}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** Records every toast the page shows from now on; the answer reads them as "kind: text", in order. */
export async function recordToasts(page) {
  await page.evaluate(() => {
    window.__kbToasts = [];
    const el = document.getElementById('toast');
    // A toast sets the text, then the classes: the observer's call comes after both.
    new MutationObserver(() => {
      if (!el.classList.contains('show')) return;
      const kind = ['success', 'error'].find((k) => el.classList.contains(k)) || '';
      window.__kbToasts.push(`${kind}: ${el.textContent}`);
    }).observe(el, { childList: true, characterData: true, subtree: true });
  });
  return () => page.evaluate(() => window.__kbToasts.slice());
}

// The macOS tools the Smart Care views' commands run.
export const CARE_TOOLS = ['sysctl', 'vm_stat', 'launchctl', 'osascript', 'ps', 'top', 'defaults', 'sips', 'tmutil',
  'mdls', 'xattr', 'date', 'plutil'];

/** Makes each named tool a fake that never ends (call from beforeLoad; the standard deadline is best lowered). */
export function hangTools(app, names = CARE_TOOLS) {
  const sleep = (process.env.PATH || '/usr/bin:/bin').split(':').map((d) => path.join(d, 'sleep')).find((p) => fs.existsSync(p));
  for (const name of names) app.addTool(name, `exec ${sleep} 100000`);
}
