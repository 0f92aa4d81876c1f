// Long lists (3,000 rows, canned answers): the lists are windowed, so the
// document holds only the rows in and near sight, whatever the length of the
// list; a row far down can be scrolled to, ticked and acted on; Select
// extras, Select all, the filters and the counts take in the whole list, not
// only the rows in the document; and each view's action bar stays in sight
// at the list's start and end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { watchCalls, answerQuestion, openView, textOf, toastShown, eventually } from './views-page.mjs';
import { cannedCommands } from './care-page.mjs';
import { call } from './page-services.mjs';
import {
  THUMB, dupeGroups, folderScan, mailScan, appList, startupEntries, monitorSnapshot, focusState,
} from './long-lists-page.mjs';
import { cleanupReport, devJunkList, trashItems, removals, folderSizes } from './long-lists-page.mjs';

const N = 3000;

let app;
let page;
let calls;
let table;

before(async () => {
  app = await startApp({
    beforeLoad: async (a) => {
      calls = watchCalls(a.context);
      table = await cannedCommands(a.context, {
        find_duplicates: { ok: dupeGroups(N / 2) },
        find_similar_images: { ok: dupeGroups(N / 2, { dir: 'Pictures', name: 'photo', ext: 'jpg' }) },
        image_thumb: { ok: THUMB },
        scan_folder: { ok: folderScan(N / 3) },
        mail_attachments: { ok: mailScan(N) },
        list_apps: { ok: appList(N) },
        find_orphans: { ok: mailScan(N).files },
        app_leftovers: (args) => ({ ok: [{ path: args.appPath, name: 'bundle', size: 10 }] }),
        startup_entries: { ok: startupEntries(N) },
        set_startup_enabled: { ok: null },
        system_monitor: { ok: monitorSnapshot(N) },
        force_quit: { ok: null },
        focus_state: { ok: focusState(N) },
        focus_quit: { ok: 1 },
        move_to_trash: (args) => ({ ok: args.paths.length }),
        scan_cleanup: { ok: cleanupReport(N) },
        scan_dev_junk: { ok: devJunkList(N) },
        delete_paths: (args) => ({ ok: [args.paths.length, args.paths.length * 1024] }),
        trash_info: { ok: { available: true, size: 123 * N, count: N } },
        trash_items: { ok: trashItems(N) },
        recent_removals: { ok: removals(N) },
        restore_removals: (args) => ({ ok: [args.trashed.length, 0] }),
        reveal_path: { ok: null },
        folder_sizes: (args) => ({ ok: folderSizes(N, args.path || '/bench') }),
      });
    },
  });
  page = app.page;
});
after(() => app?.close());

const bytes = (n) => call(page, 'formatBytes', n);
const count = (selector) => page.$$eval(selector, (l) => l.length);
/** Waits until every row of the list is in the page. */
const allDrawn = (selector, n) => page.waitForFunction(([s, k]) => document.querySelectorAll(s).length === k, [selector, n]);

// A windowed list holds at most a few screens of rows in the document.
const FEW_ROWS = 400;

/**
 * Scrolls the view area to this fraction of its height (0 the top, 1 the end),
 * as a user would: again after the rows came in, until the place holds.
 */
async function scrollMain(fraction) {
  await page.evaluate(async (f) => {
    const main = document.getElementById('main');
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    for (let i = 0; i < 10; i++) {
      const to = Math.round((main.scrollHeight - main.clientHeight) * f);
      if (i > 0 && Math.abs(main.scrollTop - to) <= 1) break;
      main.scrollTop = to;
      await frames();
    }
  }, fraction);
}

/** Whether the element is wholly inside the view area's visible part, and on top there. */
function inSight(selector) {
  return page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    const v = document.getElementById('main').getBoundingClientRect();
    if (r.height <= 0 || r.top < v.top || r.bottom > v.bottom) return false;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return el === hit || el.contains(hit);
  });
}

/** Scrolls through the list: at the start, halfway and at the end, the action bar is in sight and few rows are in. */
async function actionsInReachAndFewRows(rows, button) {
  for (const at of [0, 0.5, 1]) {
    await scrollMain(at);
    assert.ok(await inSight(button), `${button} in sight at ${at}`);
    const n = await count(rows);
    assert.ok(n > 0 && n < FEW_ROWS, `${n} rows in the document at ${at}`);
  }
}
const sent = (name, n = 1) => eventually(() => calls.of(name).length >= n);

/**
 * Runs start(), and clicks `button` in the very task that puts the first rows
 * (matching `rows`) into `box`, before the rest of the list is drawn; answers
 * how many rows there were then.
 */
async function clickOnFirstRows(box, rows, button, start) {
  await page.evaluate(([bx, r, b]) => {
    window.kbAtClick = null;
    const obs = new MutationObserver(() => {
      const n = document.querySelectorAll(r).length;
      if (!n) return;
      obs.disconnect();
      window.kbAtClick = n;
      document.querySelector(b).click();
    });
    obs.observe(document.querySelector(bx), { childList: true, subtree: true });
  }, [box, rows, button]);
  await start();
  return (await page.waitForFunction(() => window.kbAtClick)).jsonValue();
}

test('Duplicates: few rows in the document, the actions in reach; Select extras and Move take the whole list', async () => {
  await openView(page, 'dupes');
  await app.setFolderAnswer('/bench/Documents');
  const drawn = await clickOnFirstRows('#dupes-list', '#dupes-list .dupe-row', '#dupes-autoselect', () => page.click('#dupes-pick'));
  assert.ok(drawn < FEW_ROWS, `${drawn} rows were in at the click`);
  const last = `/bench/Documents/g${N / 2 - 1}/copy-${N / 2 - 1}-1.bin`;
  const wasted = 1000 * (N / 2) * (N / 2 + 1) / 2;
  assert.equal(await textOf(page, '#dupes-clean'), `Move ${N / 2} copy(ies) · ${await bytes(wasted)}`);
  await actionsInReachAndFewRows('#dupes-list .dupe-row', '#dupes-clean');
  // At the end: the last group, drawn from the ticks, and its place in the list for screen readers.
  assert.equal(await page.$eval(`#dupes-list .dupe-chk[data-path="${last}"]`, (c) => c.checked), true);
  assert.deepEqual(await page.$$eval('#dupes-list .dupe-group', (l) => [l.at(-1).getAttribute('aria-posinset'), l.at(-1).getAttribute('aria-setsize')]),
    [String(N / 2), String(N / 2)]);
  // A tick taken off far down counts, and stays off when its row comes back.
  await page.uncheck(`#dupes-list .dupe-chk[data-path="${last}"]`);
  assert.equal(await textOf(page, '#dupes-clean'), `Move ${N / 2 - 1} copy(ies) · ${await bytes(wasted - 1000)}`);
  await scrollMain(0);
  await scrollMain(1);
  assert.equal(await page.$eval(`#dupes-list .dupe-chk[data-path="${last}"]`, (c) => c.checked), false);
  await page.check(`#dupes-list .dupe-chk[data-path="${last}"]`);

  await page.click('#dupes-clean');
  assert.equal(await answerQuestion(page, true), `Move ${N / 2} copy(ies) to the Trash?`);
  assert.equal(await toastShown(page), `success: ${N / 2} copy(ies) moved to Trash. Empty the Trash to reclaim the space.`);
  const moved = calls.of('move_to_trash').at(-1).paths;
  assert.equal(moved.length, N / 2);
  assert.equal(moved.at(-1), last);
  // Every group is down to its kept file: none is left to show.
  assert.equal(await page.$$eval('#dupes-list .dupe-group', (l) => l.length), 0);
  assert.equal(await textOf(page, '#dupes-list'), 'No duplicates left — each group is down to one file.');
  assert.equal(await textOf(page, '#dupes-wasted'), '0 B');
  assert.equal(await textOf(page, '#dupes-clean'), 'Move to Trash');
  assert.deepEqual(app.pageErrors, []);
});

test('keyboard: Tab walks on from the last row in the document to the rows after it', async () => {
  await openView(page, 'dupes');
  await page.click('#dupes-rescan');
  await app.setFolderAnswer('/bench/Documents');
  await page.click('#dupes-pick');
  await page.waitForSelector('#dupes-list .dupe-chk');
  const lastIn = await page.$$eval('#dupes-list .dupe-chk', (l) => l.length);
  await page.focus(`#dupes-list .dupe-chk >> nth=${lastIn - 1}`);
  const before = await page.evaluate(() => document.activeElement.dataset.path);
  await page.keyboard.press('Tab');
  const after = await page.evaluate(() => document.activeElement.dataset.path ?? document.activeElement.id);
  assert.notEqual(after, before);
  assert.match(after, /^\/bench\/Documents\/g\d+\/copy-/, `the focus went to ${after}`);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.path), before);
});

test('look-alikes: previews only near sight, the far group\'s when it comes in; Keep this one on it', async () => {
  await openView(page, 'dupes');
  await page.click('#dupes-rescan');
  const before = calls.of('image_thumb').length;
  await app.setFolderAnswer('/bench/Pictures');
  await page.click('#dupes-presets .chip.accent');
  await page.waitForSelector('#dupes-results:not([hidden])');
  // Every slot in sight gets its preview, and few more are asked for.
  await page.waitForFunction(() => {
    const v = document.getElementById('main').getBoundingClientRect();
    return [...document.querySelectorAll('#dupes-list .dupe-thumb')].every((s) => {
      const r = s.getBoundingClientRect();
      return r.bottom < v.top || r.top > v.bottom || s.querySelector('img');
    });
  });
  const early = calls.of('image_thumb').length - before;
  assert.ok(early > 0 && early < 200, `${early} previews fetched at the top of the list`);

  const far = N / 2 - 1;
  const slot = `#dupes-list .dupe-thumb[data-path="/bench/Pictures/g${far}/photo-${far}-1.jpg"]`;
  await scrollMain(1);
  await page.waitForSelector(`${slot} img`);
  await page.click(`#dupes-list .dupe-compare[data-group="${far}"]`);
  await page.waitForSelector('#cmp-overlay:not([hidden])');
  await page.click('#cmp-grid .cmp-card:nth-child(1) .cmp-keep');
  assert.equal(await toastShown(page), `success: Keeping photo-${far}-0.jpg — the rest are selected to remove.`);
  assert.deepEqual(await page.$$eval('#dupes-list .dupe-chk:checked', (l) => l.map((c) => c.dataset.path)),
    [`/bench/Pictures/g${far}/photo-${far}-1.jpg`]);
  assert.ok(calls.of('image_thumb').length - before < N / 2, 'not every preview was fetched');
  assert.deepEqual(app.pageErrors, []);
});

test('Large Files: few rows in the document, the actions in reach; Select all, a far row and Clean take every block, each file once', async () => {
  // The old block ends with the junk block's first half again, last first (old
  // junk is both): such a file is one tick, counted and moved once.
  const n = N / 3;
  const scan = folderScan(n);
  const [junk, , old] = scan.categories;
  old.files = [...old.files.slice(0, n / 2), ...junk.files.slice(0, n / 2).reverse()];
  table.scan_folder = { ok: scan };
  const unique = new Map(scan.categories.flatMap((c) => c.files).map((f) => [f.path, f.size]));
  const sizeOf = (paths) => paths.reduce((s, p) => s + unique.get(p), 0);
  assert.equal(unique.size, 3 * n - n / 2);

  await openView(page, 'large');
  await app.setFolderAnswer('/bench/Downloads');
  const drawn = await clickOnFirstRows('#large-cats', '#large-cats .scan-row', '#large-selall', () => page.click('#large-scan'));
  assert.ok(drawn < FEW_ROWS, `${drawn} rows were in at the click`);
  assert.equal(await textOf(page, '#large-clean'), `Clean ${unique.size} item(s) · ${await bytes(sizeOf([...unique.keys()]))}`);
  assert.equal(await count('#large-cats .scan-chk:not(:checked)'), 0);
  await page.uncheck('#large-selall');
  assert.equal(await textOf(page, '#large-clean'), 'Clean selected');

  for (const key of ['junk', 'large', 'old']) await page.click(`#large-cats [data-key="${key}"] .scan-cat-head`);
  await actionsInReachAndFewRows('#large-cats .scan-row', '#large-clean');
  // At the end: the old block's last file, the junk block's first; ticked
  // there, it shows ticked at the top too, and counts once.
  const far = junk.files[0].path;
  const row = (key) => `#large-cats [data-key="${key}"] .scan-chk[data-path="${far}"]`;
  await page.check(row('old'));
  assert.equal(await textOf(page, '#large-clean'), `Clean 1 item(s) · ${await bytes(unique.get(far))}`);
  await scrollMain(0);
  assert.equal(await page.$eval(row('junk'), (c) => c.checked), true);
  await page.click('#large-clean');
  assert.equal(await answerQuestion(page, true), 'Move 1 item(s) to the Trash?');
  assert.equal(await toastShown(page), 'success: 1 item(s) moved to Trash. Empty the Trash to reclaim the space.');
  assert.deepEqual(calls.of('move_to_trash').at(-1), { paths: [far] });
  // The file left both of its blocks; each block's list is as long as what is left in it.
  const setSizes = () => page.$$eval('#large-cats .scan-cat', (l) => l.map((b) => b.querySelector('.scan-row')?.getAttribute('aria-setsize') ?? null));
  assert.deepEqual(await setSizes(), [String(n - 1), String(n), String(n - 1)]);
  assert.equal(await count(row('junk')), 0);
  await scrollMain(1);
  assert.equal(await count(row('old')), 0);

  // Select all and Clean: every file left, each once, and the blocks empty.
  await page.check('#large-selall');
  unique.delete(far);
  assert.equal(await textOf(page, '#large-clean'), `Clean ${unique.size} item(s) · ${await bytes(sizeOf([...unique.keys()]))}`);
  await page.click('#large-clean');
  assert.equal(await answerQuestion(page, true), `Move ${unique.size} item(s) to the Trash?`);
  await toastShown(page);
  const moved = calls.of('move_to_trash').at(-1).paths;
  assert.deepEqual([...moved].sort(), [...unique.keys()].sort());
  assert.equal(await count('#large-cats .scan-row'), 0);
  assert.equal(await textOf(page, '#large-clean'), 'Clean selected');
  assert.deepEqual(app.pageErrors, []);
});

test('Mail: few rows in the document, the band of buttons in reach; Select all, and the last attachment moved', async () => {
  await openView(page, 'mail');
  const drawn = await clickOnFirstRows('#mail-list', '#mail-list .mail-row', '#mail-selall', () => page.click('#mail-scan'));
  assert.ok(drawn < FEW_ROWS, `${drawn} rows were in at the click`);
  assert.equal(await textOf(page, '#mail-total'), `${N} · ${await bytes(mailScan(N).total)}`);
  assert.equal(await textOf(page, '#mail-selall'), 'Select none');
  await actionsInReachAndFewRows('#mail-list .mail-row', '#mail-clear');
  // At the end: the band is still in sight, and the rows drawn there carry the ticks of Select all.
  assert.ok(await inSight('#mail-selall'));
  const lastRow = `#mail-list .mail-chk[data-i="${N - 1}"]`;
  assert.equal(await page.$eval(lastRow, (c) => c.checked), true);
  assert.equal(await count('#mail-list .mail-chk:not(:checked)'), 0);
  await page.click('#mail-selall');
  assert.equal(await textOf(page, '#mail-total'), '0');
  assert.equal(await count('#mail-list .mail-chk:checked'), 0);

  const last = mailScan(N).files[N - 1];
  await page.check(lastRow);
  assert.equal(await textOf(page, '#mail-clear'), `Move 1 · ${await bytes(last.size)} to Trash`);
  await page.click('#mail-clear');
  assert.match(await answerQuestion(page, true), /^Move 1 Mail attachment\(s\) — /);
  assert.deepEqual(calls.of('move_to_trash').at(-1), { paths: [last.path] });
  assert.equal(await toastShown(page), 'success: Moved 1 attachment(s) to the Trash.');
  await sent('mail_attachments', 2);
  assert.deepEqual(app.pageErrors, []);
});

test('Applications: few rows in the document; filters count every app; a far app\'s panel kept while away, its app uninstalled and gone', async () => {
  await openView(page, 'apps');
  await page.click('#apps-scan');
  await page.waitForSelector('#apps-results:not([hidden])');
  assert.equal(await textOf(page, '#apps-count'), `${await call(page, 'formatNumber', N)} apps · stalest first`);
  // Ages of the canned list: (i × 37) mod 1000 days, unknown for every seventh app.
  const apps = appList(N);
  const old = apps.filter((_, i) => i % 7 !== 0 && (i * 37) % 1000 >= 90);
  const size = old.reduce((s, a) => s + a.size, 0);
  await page.click('#apps-filters [data-filter="d90"]');
  assert.equal(await textOf(page, '#apps-count'),
    `${await call(page, 'formatNumber', old.length)} apps not used in 90+ days · ${await bytes(size)} reclaimable`);
  // The filtered list is whole: its last row is at its place, out of as many.
  await scrollMain(1);
  assert.deepEqual(await page.$$eval('#apps-list .app-item', (l) => [l.at(-1).getAttribute('aria-posinset'), l.at(-1).getAttribute('aria-setsize')]),
    [String(old.length), String(old.length)]);

  await page.click('#apps-filters [data-filter="all"]');
  for (const at of [0, 0.5, 1]) {
    await scrollMain(at);
    const n = await count('#apps-list .app-row');
    assert.ok(n > 0 && n < FEW_ROWS, `${n} rows in the document at ${at}`);
  }
  // The last row of all: of unknown age, and the smallest. Its panel, with a tick taken off, outlives its row.
  const last = 'App 0';
  const lastRow = `/Applications/${last}.app`;
  const row = page.locator('#apps-list .app-item', { has: page.locator('.app-name', { hasText: new RegExp(`^${last}$`) }) });
  await row.locator('.app-uninstall').click();
  const chk = `#apps-list .app-panel .lo-chk[data-path="${lastRow}"]`;
  await page.waitForSelector(chk);
  await page.uncheck(chk);
  // The block holding the focus stays in: the focus leaves, so the row can go.
  await page.evaluate(() => document.activeElement?.blur());
  await scrollMain(0);
  assert.equal(await count('#apps-list .app-panel'), 0);
  await scrollMain(1);
  assert.equal(await page.$eval(chk, (c) => c.checked), false);
  await row.locator('.lo-trash').click();
  assert.equal(await toastShown(page), 'error: Select at least one item.');
  await page.check(chk);
  await row.locator('.lo-trash').click();
  await answerQuestion(page, true);
  assert.equal(await toastShown(page), 'success: App removed — 1 item(s) to Trash. Empty the Trash to reclaim the space.');
  assert.deepEqual(calls.of('move_to_trash').at(-1), { paths: [lastRow] });
  assert.equal(await textOf(page, '#apps-count'), `${await call(page, 'formatNumber', N - 1)} apps · stalest first`);
  await page.click('#apps-filters [data-filter="d30"]');
  await page.click('#apps-filters [data-filter="all"]');
  await scrollMain(1);
  assert.equal(await page.$eval('#apps-list .app-item:last-child', (e) => e.getAttribute('aria-setsize')), String(N - 1));
  assert.equal(await page.$$eval('#apps-list .app-name', (l, n) => l.filter((e) => e.textContent === n).length, last), 0);
  assert.deepEqual(app.pageErrors, []);
});

test('Applications, Leftovers: Select all with the first rows in counts every leftover; the bar in reach; the far one left out of the move', async () => {
  await openView(page, 'apps');
  const searched = calls.of('find_orphans').length;
  const drawn = await clickOnFirstRows('#apps-orphans', '#apps-orphans .orph-row', '#apps-orphans .orph-all',
    () => page.click('#apps-filters [data-filter="leftovers"]'));
  assert.ok(drawn < FEW_ROWS, `${drawn} rows were in at the click`);
  const { files, total } = mailScan(N);
  assert.equal(await textOf(page, '#apps-orphans .orph-free'), `Free up ${await bytes(total)}`);
  await actionsInReachAndFewRows('#apps-orphans .orph-row', '#apps-orphans .orph-free');
  // At the end: the last leftover, ticked from the data; taken off, it leaves the count, and stays off when it comes back.
  const last = files.at(-1);
  const chk = `#apps-orphans .orph-chk[data-path="${last.path}"]`;
  assert.equal(await page.$eval(chk, (c) => c.checked), true);
  await page.uncheck(chk);
  assert.equal(await textOf(page, '#apps-orphans .orph-free'), `Free up ${await bytes(total - last.size)}`);
  await scrollMain(0);
  await scrollMain(1);
  assert.equal(await page.$eval(chk, (c) => c.checked), false);
  await page.click('#apps-orphans .orph-trash');
  assert.equal(await answerQuestion(page, true), `Move ${N - 1} leftover item(s) to the Trash? (Empty the Trash to reclaim the space.)`);
  assert.equal(await toastShown(page), `success: ${N - 1} item(s) moved to Trash.`);
  const moved = calls.of('move_to_trash').at(-1).paths;
  assert.equal(moved.length, N - 1);
  assert.equal(moved.at(-1), files.at(-2).path);
  assert.equal(moved.includes(last.path), false);
  // The tab searches again, with nothing ticked.
  await sent('find_orphans', searched + 2);
  await page.waitForSelector('#apps-orphans .orph-free');
  assert.equal(await textOf(page, '#apps-orphans .orph-free'), 'Free up space');
  await page.click('#apps-filters [data-filter="all"]');
  assert.deepEqual(app.pageErrors, []);
});

test('Startup: few rows in the document, the bar in reach; the count of the whole list; a far switch turned off and kept off', async () => {
  await openView(page, 'startup');
  assert.equal(await textOf(page, '#startup-count', `${N} startup item(s) · ${N * 2 / 3} enabled`),
    `${N} startup item(s) · ${N * 2 / 3} enabled`);
  await actionsInReachAndFewRows('#startup-list .si-row', '#startup-rescan');
  const far = `com.bench.item${N - 3}`; // a launch agent, on
  const sw = page.locator('#startup-list .si-row', { hasText: far }).locator('input');
  await sw.uncheck();
  assert.match(await answerQuestion(page, true), new RegExp(`^Turn off "${far.replaceAll('.', '\\.')}" at startup\\?`));
  assert.equal(await toastShown(page), `success: "${far}" won't launch at startup.`);
  assert.deepEqual(calls.of('set_startup_enabled').at(-1), { kind: 'agent', id: far, enable: false });
  assert.equal(await textOf(page, '#startup-count'), `${N} startup item(s) · ${N * 2 / 3 - 1} enabled`);
  await scrollMain(0);
  assert.equal(await page.locator('#startup-list .si-row', { hasText: far }).count(), 0);
  await scrollMain(1);
  assert.equal(await sw.isChecked(), false);
  assert.equal(await sw.isDisabled(), false);
  assert.deepEqual(app.pageErrors, []);
});

test('Activity Monitor: few rows in; a refresh redraws the rows in sight in the new order and keeps the scroll; Quit far down', async () => {
  await openView(page, 'monitor');
  await page.waitForSelector('#mon-list .mon-row');
  assert.equal(await textOf(page, '#mon-count'), `All processes · ${N}`);
  /** The rows wholly in sight: name, place in the list, CPU and memory texts; and where the view area is scrolled to. */
  const inView = () => page.evaluate(() => {
    const v = document.getElementById('main').getBoundingClientRect();
    const rows = [...document.querySelectorAll('#mon-list .mon-row')].filter((r) => {
      const b = r.getBoundingClientRect();
      return b.top >= v.top && b.bottom <= v.bottom;
    });
    return {
      scrollTop: document.getElementById('main').scrollTop,
      rows: rows.map((r) => [r.querySelector('b').textContent, Number(r.getAttribute('aria-posinset')),
        r.querySelector('.mon-cpu')?.textContent ?? null, r.querySelector('.mon-memv').textContent]),
    };
  });
  await scrollMain(0.5);
  const mid = await inView();
  assert.ok(mid.rows.length > 5, `${mid.rows.length} rows in sight halfway`);
  const [midName] = mid.rows[2];

  // The next snapshot, while the view stays halfway down: the last group on top with CPU, group 5
  // gone, a new one at the end, the memory of group 7 and of a group in sight up.
  const snap = monitorSnapshot(N);
  const lastGroup = { ...snap.procs[N - 1], cpu: 99 };
  const procs = [lastGroup, ...snap.procs.slice(0, N - 1).filter((g) => g.name !== 'proc-5'),
    { name: 'proc-new', icon: '', cpu: 0, mem: 1024, pids: [77] }];
  procs.find((g) => g.name === 'proc-7').mem += 1024 * 1024;
  procs.find((g) => g.name === midName).mem += 1024 ** 3;
  const midMem = await bytes(procs.find((g) => g.name === midName).mem);
  table.system_monitor = { ok: { ...snap, procs } };
  const polls = calls.of('system_monitor').length;
  await sent('system_monitor', polls + 1);
  await page.waitForFunction(([name, mem]) => [...document.querySelectorAll('#mon-list .mon-row')]
    .some((r) => r.querySelector('b').textContent === name && r.querySelector('.mon-memv').textContent === mem), [midName, midMem]);
  // Halfway, the same place in the list is in sight, drawn from the new snapshot.
  const expect = (from, to) => procs.slice(from, to).map((g, k) => [g.name, from + k + 1]);
  const after = await inView();
  assert.equal(after.scrollTop, mid.scrollTop);
  const first = mid.rows[0][1] - 1;
  assert.deepEqual(after.rows.map((r) => r.slice(0, 2)), expect(first, first + mid.rows.length));
  assert.deepEqual(after.rows[2].slice(2), [null, midMem]);
  assert.equal(await textOf(page, '#mon-count'), `All processes · ${N}`);
  // At the end, the new group last, and still there after the next refresh.
  await scrollMain(1);
  const end = await inView();
  assert.deepEqual(end.rows.at(-1), ['proc-new', N, null, await bytes(1024)]);
  await page.evaluate(() => { window.kbRow = document.querySelector('#mon-list .mon-row'); });
  await page.waitForFunction(() => !window.kbRow.isConnected);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.deepEqual(await inView(), end);

  // At the top: the new order and figures, group 5 gone.
  await page.click('#mon-pause');
  await scrollMain(0);
  const top = await inView();
  assert.deepEqual(top.rows.map((r) => r.slice(0, 2)), expect(0, top.rows.length));
  assert.deepEqual(top.rows[0].slice(2), ['99.0% CPU', await bytes(procs[0].mem)]);
  assert.deepEqual(top.rows.find((r) => r[0] === 'proc-7').slice(2),
    ['43.0% CPU', await bytes(procs.find((g) => g.name === 'proc-7').mem)]);
  assert.equal(await page.$$eval('#mon-list .mon-row b', (l) => l.filter((b) => b.textContent === 'proc-5').length), 0);
  await scrollMain(1);
  assert.ok(await count('#mon-list .mon-row') < FEW_ROWS);

  // Quit far down: the group that row shows, by all its pids.
  await page.locator('#mon-list .mon-row', { has: page.locator('b', { hasText: /^proc-2995$/ }) }).locator('button').click();
  assert.equal(await answerQuestion(page, true), 'Force quit "proc-2995"?\n\nUnsaved work in that app will be lost.');
  assert.equal(await toastShown(page), 'success: Force quit "proc-2995".');
  assert.deepEqual(calls.of('force_quit').at(-1), { pids: [12995, 22995] });
  assert.deepEqual(app.pageErrors, []);
});

test('Focus Boost: few rows in, the bar in sight; far ticks counted and kept; Close takes every ticked app', async () => {
  await openView(page, 'focus');
  await page.click('#focus-scan');
  await page.waitForSelector('#focus-results:not([hidden])');
  const mib = 1024 * 1024;
  // Each tick is followed by a step to the bar: the keyboard focus on a far
  // row would keep in the rows from it to those in sight.
  await scrollMain(1);
  await page.check(`#focus-list .focus-row[data-index="${N - 1}"] input`);
  assert.equal(await textOf(page, '#focus-total'), `1 · ${await bytes(mib)}`);
  await page.focus('#focus-quit');
  await scrollMain(0);
  await page.check('#focus-list .focus-row[data-index="0"] input');
  await page.focus('#focus-quit');
  assert.equal(await textOf(page, '#focus-total'), `2 · ${await bytes((N + 1) * mib)}`);
  assert.equal(await textOf(page, '#focus-quit'), `Close 2 · free ~${await bytes((N + 1) * mib)}`);
  await actionsInReachAndFewRows('#focus-list .focus-row', '#focus-quit');
  // At the end the far tick is drawn from the ticks kept.
  assert.equal(await page.isChecked(`#focus-list .focus-row[data-index="${N - 1}"] input`), true);
  assert.equal(await count('#focus-list .focus-row input:checked'), 1);

  await page.click('#focus-quit');
  assert.match(await answerQuestion(page, true), new RegExp(`^Close 2 app\\(s\\) to free memory\\?\n\nHeavy 0, Heavy ${N - 1}\n\n`));
  assert.deepEqual(calls.of('focus_quit').at(-1), { pids: [30000, 30001, 30000 + 2 * (N - 1), 30001 + 2 * (N - 1)] });
  await sent('focus_state', 2);
  assert.equal(await textOf(page, '#focus-total', '0'), '0');
  assert.deepEqual(app.pageErrors, []);
});

/** Scrolls the view area until the end of this box is at its foot, again after the rows came in, until the place holds. */
async function scrollToEndOf(selector) {
  await page.evaluate(async (s) => {
    const main = document.getElementById('main');
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    for (let i = 0; i < 10; i++) {
      const by = Math.round(document.querySelector(s).getBoundingClientRect().bottom - main.getBoundingClientRect().bottom);
      if (i > 0 && Math.abs(by) <= 1) break;
      main.scrollTop += by;
      await frames();
    }
  }, selector);
}

test('Cleanup: few rows of either list in; far rows ticked, their toggles kept; the band in sight; Free up takes the whole list', async () => {
  await openView(page, 'cleanup');
  await page.click('#cleanup-scan');
  await page.waitForSelector('#cleanup-devjunk .devjunk-row');
  const cats = cleanupReport(N).categories;
  const junk = devJunkList(N);
  const safeSize = cats.filter((c) => c.safe).reduce((s, c) => s + c.size, 0);
  assert.equal(await textOf(page, '#cleanup-clean'), `Free up ${await bytes(safeSize)}`);
  await actionsInReachAndFewRows('#cleanup-cats .clean-cat, #cleanup-devjunk .devjunk-row', '#cleanup-clean');
  for (const id of ['#cleanup-rescan', '#cleanup-trash', '#cleanup-total']) assert.ok(await inSight(id), `${id} in sight at the end`);

  // The last build-junk row, ticked by a click on the row; the first category unticked.
  const lastJunk = `#cleanup-devjunk .devjunk-row[data-path="${junk[N - 1].path}"]`;
  await page.click(`${lastJunk} .clean-ic`);
  // The last category, a review one, at the end of the first list: ticked, and its toggle opened.
  await scrollToEndOf('#cleanup-cats');
  const lastCat = `#cleanup-cats [data-key="cat-${N - 1}"]`;
  await page.click(`${lastCat} .clean-ic`);
  await page.click(`${lastCat} .why-safe`);
  await scrollMain(0);
  await page.click('#cleanup-cats [data-key="cat-0"] .clean-ic');
  const total = safeSize - cats[0].size + cats[N - 1].size + junk[N - 1].size;
  assert.equal(await textOf(page, '#cleanup-total'), await bytes(total));
  assert.equal(await textOf(page, '#cleanup-clean'), `Free up ${await bytes(total)}`);
  // Drawn again from the data when they come back.
  await scrollToEndOf('#cleanup-cats');
  assert.deepEqual(await page.$eval(lastCat, (r) => [r.querySelector('.chk-clean').checked, r.querySelector('.why-safe').textContent,
    r.querySelector('.why-text').classList.contains('open')]), [true, 'Hide', true]);
  await scrollMain(1);
  assert.equal(await page.$eval(`${lastJunk} .chk-dev`, (c) => c.checked), true);

  await page.click('#cleanup-clean');
  assert.equal(await answerQuestion(page, true), `Clean ${N / 2 + 1} item(s) from ${N / 2} categories now?\n\n` +
    `${N / 2 - 1} regenerable item(s) are freed for good; 2 review item(s) go to the Trash instead (reversible), because they may hold data you'd want back.`);
  assert.equal(await toastShown(page), `success: Done — freed ${await bytes((N / 2 - 1) * 1024)} (${N / 2 - 1} items) · 2 moved to the Trash.`);
  const deleted = calls.of('delete_paths').at(-1).paths;
  assert.equal(deleted.length, N / 2 - 1);
  assert.deepEqual([deleted[0], deleted.at(-1)], [cats[2].paths[0], cats[N - 2].paths[0]]);
  assert.deepEqual(calls.of('move_to_trash').at(-1), { paths: [cats[N - 1].paths[0], junk[N - 1].path] });
  await sent('scan_cleanup', 2);
  assert.deepEqual(app.pageErrors, []);
});

test('Trash: few rows in; the counts of the whole lists; Reveal and Put back far down; the card in sight', async () => {
  await openView(page, 'trash');
  await page.waitForSelector('#trash-items .trash-row');
  await page.waitForSelector('#undo-list .undo-row');
  const items = trashItems(N);
  const undo = removals(N);
  const device = await call(page, 'DEVICE_NAME');
  assert.equal(await textOf(page, '#trash-items .trash-items-head p'),
    `${await call(page, 'formatNumber', N)} item(s) across this ${device} and external volumes · reveal before emptying`);
  const back = undo.filter((e) => e.recoverable);
  assert.equal(await textOf(page, '#undo-all'), `↩︎ Put back all (${back.length})`);
  assert.equal(await textOf(page, '#trash-empty'), `Empty Trash · reclaim ${await bytes(123 * N)}`);
  await actionsInReachAndFewRows('#trash-items .trash-row, #undo-list .undo-row', '#trash-empty');

  // At the end: the last item, its place in the list for screen readers, and Reveal on it.
  const lastRow = page.locator('#trash-items .trash-row', { has: page.locator('b', { hasText: new RegExp(`^${items[N - 1].name}$`) }) });
  assert.equal(await lastRow.getAttribute('aria-posinset'), String(N));
  await lastRow.locator('.trash-reveal').click();
  await eventually(() => calls.of('reveal_path').some((c) => c.path === items[N - 1].path));

  // The last undo entry that can go back, at the end of the first list.
  await scrollToEndOf('#undo-list');
  const far = back.at(-1);
  await page.locator('#undo-list .undo-row', { has: page.locator('b', { hasText: new RegExp(`^${far.name}$`) }) })
    .locator('.undo-one').click();
  assert.equal(await toastShown(page), 'success: Put back 1 item(s).');
  assert.deepEqual(calls.of('restore_removals').at(-1), { trashed: [far.trashed] });
  await sent('trash_info', 2);
  await page.waitForSelector('#undo-all');
  await page.click('#undo-all');
  assert.equal(await toastShown(page), `success: Put back ${await call(page, 'formatNumber', back.length)} item(s).`);
  assert.deepEqual(calls.of('restore_removals').at(-1), { trashed: back.map((e) => e.trashed) });
  assert.deepEqual(app.pageErrors, []);
});

test('Zarav Uvar: few rows in; shares of the whole folder; a far file trashed and a far folder opened; Up and Home in sight', async () => {
  await openView(page, 'space');
  await page.click('#space-scan');
  await page.waitForSelector('#space-list .space-row');
  const view = folderSizes(N);
  assert.equal(await textOf(page, '#space-total'), await bytes(view.total));
  await actionsInReachAndFewRows('#space-list .space-row', '#space-home');
  assert.ok(await inSight('#space-up'), 'Up in sight at the end');

  const last = view.entries[N - 1];
  const row = `#space-list .space-row[data-name="${last.name}"]`;
  assert.equal(await textOf(page, `${row} .space-share`), `${((last.size * 100) / view.total).toFixed(1)}%`);
  assert.equal(await page.$eval(`${row} .space-fill`, (e) => e.style.width), '2%');
  await page.click(`${row} .space-trash`);
  assert.equal(await answerQuestion(page, true), `Move “${last.name}” (${await bytes(last.size)}) to the Trash?`);
  assert.equal(await toastShown(page), `success: “${last.name}” moved to Trash. Empty the Trash to reclaim the space.`);
  assert.deepEqual(calls.of('move_to_trash').at(-1), { paths: [last.path] });
  await sent('folder_sizes', 2);

  await page.waitForSelector('#space-results:not([hidden])');
  await scrollMain(1);
  const dir = view.entries[N - 2];
  await page.click(`#space-list .space-row[data-name="${dir.name}"] .space-name`);
  await page.waitForFunction((p) => document.getElementById('space-path').textContent === p, dir.path);
  assert.deepEqual(calls.of('folder_sizes').at(-1), { path: dir.path });
  assert.deepEqual(app.pageErrors, []);
});
