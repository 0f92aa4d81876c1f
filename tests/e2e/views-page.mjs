// What the tests of the cleaning views read off the page and the disk: the
// commands the page sends, the yes/no question, toasts and stored JSON files.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

export { toastShown } from './fda-page.mjs';

/**
 * Records the commands the page sends from now on, as {cmd, args}, in order.
 * calls.of(name) lists the arguments of one command.
 */
export function watchCalls(page) {
  const calls = [];
  page.on('request', (r) => {
    const m = /\/ipc\/([^/?#]+)$/.exec(r.url());
    if (!m || r.method() !== 'POST') return;
    let args = null;
    try { args = JSON.parse(r.postData() || '{}'); } catch { args = r.postData(); }
    calls.push({ cmd: decodeURIComponent(m[1]), args });
  });
  calls.of = (name) => calls.filter((c) => c.cmd === name).map((c) => c.args);
  return calls;
}

/** Waits for the yes/no question, answers it, and returns its text. */
export async function answerQuestion(page, yes) {
  await page.waitForSelector('#question-overlay:not([hidden])');
  // As it reads: without the invisible isolates around the names in it
  // (the question's own test reads them).
  const text = (await page.$eval('#question-text', (el) => el.textContent)).replace(/[\u2068\u2069]/g, '');
  await page.click(yes ? '#question-yes' : '#question-no');
  await page.waitForSelector('#question-overlay[hidden]', { state: 'attached' });
  return text;
}

/** Whether the question is open now. */
export const questionOpen = (page) => page.$eval('#question-overlay', (o) => !o.hidden);

/** Opens a view through its sidebar button. */
export async function openView(page, id) {
  await page.click(`#nav .nav-item[data-view="${id}"]`);
  await page.waitForSelector(`#view-${id}.active`);
}

/** A JSON file of the application support folder, or null when it is missing. */
export function supportJson(app, name) {
  const p = path.join(app.home, 'Library/Application Support/Keelbrix', name);
  try {
    return JSON.parse(fs.readFileSync(p, 'utf8'));
  } catch (e) {
    if (e.code === 'ENOENT') return null;
    throw e;
  }
}

export const exists = (p) => fs.existsSync(p);

/** Writes size bytes of real content (a sparse file would measure as nothing). */
export function bytesFile(app, rel, size) {
  return app.file(rel, Buffer.alloc(size, 0x61));
}

/** Waits until the element's text is the given one, and returns it. */
export async function textOf(page, selector, expected) {
  if (expected !== undefined) {
    await page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [selector, expected], { timeout: 5000 })
      .catch(() => {});
  }
  return page.$eval(selector, (el) => el.textContent);
}

/**
 * Polls fn until it answers something other than null/undefined/false, for up
 * to ms, and answers that (or the last answer). The bound only ends a wait for
 * something that never comes, so it is wide: a loaded machine may take long
 * for what comes at once on a quiet one. With ms = Infinity it waits as long
 * as the work takes (for a tool the back end starts and does not wait for);
 * the test runner's limit then ends a wait for something that never comes.
 */
export async function eventually(fn, ms = 60000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if ((v !== null && v !== undefined && v !== false) || Date.now() > deadline) return v;
    await new Promise((r) => setTimeout(r, 25));
  }
}

/** Waits for the Cleanup view's results after a scan, with this many build-junk rows. */
export async function cleanupDrawn(page, junkRows) {
  await page.waitForSelector('#cleanup-results:not([hidden])');
  await page.waitForFunction((n) => document.querySelectorAll('#cleanup-devjunk .devjunk-row').length === n, junkRows);
}

/**
 * Whether the bridge knows the command. Call it with arguments that make the
 * command refuse at once (a missing argument) or do no real work.
 */
export async function hasCommand(app, name, args = {}) {
  const answer = await app.invoke(name, args);
  return answer.err !== `Command ${name} not found`;
}

/** A picture made by ImageMagick below home, e.g. ['-size', '64x48', 'plasma:', '-seed', '3']. */
export function picture(app, rel, args) {
  const file = path.join(app.home, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('/usr/bin/convert', [...args, file], { stdio: 'ignore' });
  return file;
}

/** A file name from a download that looks like markup. */
export const MARKUP_NAME = '"><img src=x onerror=alert(1)>.jpg';

/** Holds the page's next request for this command until release() is called. */
export async function holdCommand(page, name) {
  let release;
  const gate = new Promise((r) => { release = r; });
  let held;
  const arrived = new Promise((r) => { held = r; });
  const pattern = new RegExp(`/ipc/${name}$`);
  const handler = async (route) => {
    held();
    await gate;
    await route.continue();
  };
  await page.route(pattern, handler, { times: 1 });
  return { arrived, release: () => release() };
}

/**
 * How the rows matching `rows` show their names: per row the name (the text
 * of the bdi in `cell`), the cell's tooltip, the name's computed unicode-bidi,
 * the text of `beside` (the size) and whether what is painted of the name
 * (its box, cut by every ancestor that clips) ends left of `beside`.
 */
export function namesShown(page, rows, cell, beside) {
  return page.$$eval(rows, (list, [c, b]) => list.map((r) => {
    const box = r.querySelector(c);
    const name = box.querySelector('bdi');
    let right = name.getBoundingClientRect().right;
    for (let p = name.parentElement; p; p = p.parentElement) {
      if (getComputedStyle(p).overflowX !== 'visible') right = Math.min(right, p.getBoundingClientRect().right);
    }
    const side = r.querySelector(b);
    return {
      name: name.textContent, title: box.title, bidi: getComputedStyle(name).unicodeBidi,
      clear: right <= side.getBoundingClientRect().left, beside: side.textContent,
    };
  }), [cell, beside]);
}
