// The Large Files and Zarav Uvar views: scans from the picker and the chips,
// the Full Disk Access notice, moves checked on the disk, drilling down,
// Reveal through the fake `open`, and names that look like markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import {
  watchCalls, answerQuestion, openView, supportJson, exists, bytesFile, textOf, toastShown, eventually,
  hasCommand, holdCommand, MARKUP_NAME,
} from './views-page.mjs';

const YEARS_AGO = new Date(Date.now() - 2 * 365 * 86400 * 1000);

/** Downloads: an old log (junk and old), a temp file, a big sparse image, an old picture named like markup. */
function fillDownloads(app) {
  const old = bytesFile(app, 'Downloads/old.log', 3000);
  fs.utimesSync(old, YEARS_AGO, YEARS_AGO);
  bytesFile(app, 'Downloads/trace.tmp', 1000);
  const big = path.join(app.home, 'Downloads/disk.iso');
  fs.writeFileSync(big, '');
  fs.truncateSync(big, 100 * 1024 * 1024);
  const pic = bytesFile(app, `Downloads/${MARKUP_NAME}`, 2000);
  fs.utimesSync(pic, YEARS_AGO, YEARS_AGO);
  app.file('Desktop/note.txt', 'fresh');
}

const blocks = (page) => page.$$eval('#large-cats .scan-cat', (l) => l.map((b) => ({
  key: b.dataset.key,
  count: b.querySelector('.scan-cat-count').textContent,
  rows: [...b.querySelectorAll('.scan-row')].map((r) => ({
    name: r.querySelector('.scan-name').textContent,
    title: r.querySelector('.scan-name').title,
    path: r.querySelector('.scan-chk').dataset.path,
  })),
})));

async function largeChip(page, name) {
  await page.click(`#large-presets .chip:text-is("${name}")`);
  await page.waitForSelector('#large-results:not([hidden])');
  await page.waitForFunction(() => document.getElementById('large-scan').textContent === 'Scan');
}

test('Large Files: picker cancel, chips, the access notice, a file ticked twice', async (t) => {
  const app = await startApp({ beforeLoad: fillDownloads });
  t.after(() => app.close());
  const { page, home } = app;
  if (!(await hasCommand(app, 'scan_folder'))) {
    t.skip('scan_folder is not in this build yet');
    return;
  }
  const calls = watchCalls(page);
  await openView(page, 'large');
  await page.waitForSelector('#large-presets .chip');
  assert.deepEqual(await page.$$eval('#large-presets > *', (l) => l.map((e) => e.textContent)),
    ['Quick scan:', 'Home', 'Downloads', 'Desktop']);

  // Cancelling the picker starts nothing.
  await app.setFolderAnswer(null);
  await page.click('#large-scan');
  await app.settledWindowCalls(1);
  assert.deepEqual(calls.of('scan_folder'), []);
  assert.deepEqual(calls.of('begin_scan'), []);
  assert.equal(await textOf(page, '#large-scan'), 'Scan');

  // Downloads is private: the notice; its four files in three blocks.
  const dl = path.join(home, 'Downloads');
  await largeChip(page, 'Downloads');
  assert.deepEqual(calls.of('scan_folder'), [{ path: dl }]);
  await page.waitForSelector('#large-results > .fda-warn');
  assert.match(await textOf(page, '#large-results > .fda-warn span'), /this list may be incomplete without Full Disk Access/);
  assert.equal(await textOf(page, '#large-root'), dl);
  assert.equal(await textOf(page, '#large-total'), '100.0 MB'); // 4000 + 100 MiB + 5000, junk + large + old
  const found = await blocks(page);
  assert.deepEqual(found.map((b) => [b.key, b.count]), [
    ['junk', '2 items · showing the 2 largest'], ['large', '1 items · showing the 1 largest'], ['old', '2 items · showing the 2 largest']]);
  const markup = found[2].rows.find((r) => r.name === MARKUP_NAME);
  assert.equal(markup.title, path.join(dl, MARKUP_NAME));
  assert.equal(markup.path, path.join(dl, MARKUP_NAME));
  assert.equal(await page.$$eval('#view-large img', (l) => l.length), 0);
  assert.equal((await textOf(page, '#large-types')).startsWith('By file type'), true);
  assert.equal(await page.$$eval('#large-types .type-chip', (l) => l.length), 4);

  // old.log is in two blocks: ticked in one, it shows ticked in both, and is
  // counted, asked about, sent and moved as one item.
  for (const key of ['junk', 'old']) await page.click(`#large-cats [data-key="${key}"] .scan-cat-head`);
  const oldLog = path.join(dl, 'old.log');
  const oldLogIn = (key) => `#large-cats [data-key="${key}"] .scan-chk[data-path="${oldLog}"]`;
  await page.check(oldLogIn('junk'));
  assert.equal(await page.$eval(oldLogIn('old'), (c) => c.checked), true);
  assert.equal(await textOf(page, '#large-clean'), 'Clean 1 item(s) · 2.9 KB');
  await app.screenshot('large-results');
  await page.click('#large-clean');
  assert.equal(await answerQuestion(page, true), 'Move 1 item(s) to the Trash?');
  assert.equal(await toastShown(page), 'success: 1 item(s) moved to Trash. Empty the Trash to reclaim the space.');
  assert.deepEqual(calls.of('move_to_trash'), [{ paths: [oldLog] }]);
  assert.equal(exists(oldLog), false);
  assert.equal(exists(path.join(home, '.Trash/old.log')), true);
  assert.deepEqual(supportJson(app, 'removals.json').map((e) => e.original), [oldLog]);
  // Rows gone; the counts and the big number stay.
  const after = await blocks(page);
  assert.deepEqual(after.map((b) => b.rows.length), [1, 1, 1]);
  assert.equal(after[0].count, '2 items · showing the 2 largest');
  assert.equal(await textOf(page, '#large-total'), '100.0 MB');
  assert.equal(await textOf(page, '#large-clean'), 'Clean selected');

  // Select all ticks the rows of closed blocks too. trace.tmp has vanished
  // since the scan: the toast does not blame a rule that did not apply.
  await page.check('#large-selall');
  assert.equal(await page.$$eval('#large-cats .scan-chk:checked', (l) => l.length), 3);
  fs.rmSync(path.join(dl, 'trace.tmp'));
  await page.click('#large-clean');
  assert.equal(await answerQuestion(page, true), 'Move 3 item(s) to the Trash?');
  assert.equal(await toastShown(page),
    'error: 2 of 3 moved to Trash — the others were skipped (already gone, protected, a link, or not yours).');
  assert.equal(exists(path.join(dl, 'disk.iso')), false);

  // Home is not private: no notice. Desktop: nothing to clean, and the notice.
  await largeChip(page, 'Home');
  assert.equal(await page.$$eval('#large-results > .fda-warn', (l) => l.length), 0);
  await largeChip(page, 'Desktop');
  assert.equal(await textOf(page, '#large-cats'), 'Nothing to clean here. 🎉');
  await page.waitForSelector('#large-results > .fda-warn');
  assert.equal(await page.$eval('#large-clean', (b) => b.disabled), true);

  // The picker's folder: "Done", then the result; New scan returns to the start screen.
  await page.click('#large-rescan');
  await app.setFolderAnswer(path.join(home, 'Desktop'));
  await page.click('#large-scan');
  await page.waitForFunction(() => document.getElementById('large-scan').textContent === 'Done');
  await page.waitForSelector('#large-results:not([hidden])');
  assert.equal(await page.$eval('#large-hero', (e) => e.hidden), true);
  assert.deepEqual(app.pageErrors, []);
});

test('Large Files: a failing scan keeps the start screen and shows the message', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page, home } = app;
  if (!(await hasCommand(app, 'scan_folder'))) {
    t.skip('scan_folder is not in this build yet');
    return;
  }
  await openView(page, 'large');
  const missing = path.join(home, 'nowhere');
  await app.setFolderAnswer(missing);
  await page.click('#large-scan');
  assert.equal(await toastShown(page), `error: Path not found: ${missing}`);
  assert.equal(await textOf(page, '#large-scan'), 'Scan');
  assert.equal(await page.$eval('#large-hero', (e) => e.hidden), false);
  assert.deepEqual(app.pageErrors, []);
});

test('Zarav Uvar: a canned view: Up disabled at the top, the bar rule, names as text', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'space');
  const entries = Array.from({ length: 14 }, (_, i) => ({
    name: i === 1 ? MARKUP_NAME : `e${i}`, path: `/e${i}`, size: i === 2 ? 0 : 1000 * (14 - i), is_dir: i % 2 === 0,
  }));
  await page.evaluate((e) => window.keelbrix.viewApi('space').renderSpace({ current: '/', parent: null, total: 91000, entries: e }), entries);
  assert.equal(await page.$eval('#space-up', (b) => b.disabled), true);
  assert.equal(await textOf(page, '#space-path'), '/');
  // The first 12 entries, less the one of size 0; the list shows all 14.
  assert.equal(await page.$$eval('#space-bar .space-seg', (l) => l.length), 11);
  assert.equal(await page.$$eval('#space-list .space-row', (l) => l.length), 14);
  const rows = await page.$$eval('#space-list .space-row', (l) => l.map((r) => ({
    name: r.querySelector('.space-name b').textContent, share: r.querySelector('.space-share').textContent,
    fill: r.querySelector('.space-fill').style.width, chev: r.querySelector('.chev').textContent,
  })));
  assert.deepEqual(rows[0], { name: 'e0', share: '15.4%', fill: '100%', chev: '›' });
  assert.deepEqual(rows[1], { name: MARKUP_NAME, share: '14.3%', fill: '93%', chev: '' });
  assert.equal(rows[2].fill, '2%');
  assert.equal(await page.$$eval('#view-space img', (l) => l.length), 0);
  assert.deepEqual(app.pageErrors, []);
});

test('Zarav Uvar: home, drill down, Reveal, Trash a file and a link, a failure keeps the listing', async (t) => {
  const app = await startApp({
    beforeLoad: (a) => {
      bytesFile(a, 'Big/movie.mp4', 50000);
      bytesFile(a, `Big/${MARKUP_NAME}`, 20000);
      a.dir('Big/Gone');
      fs.symlinkSync(path.join(a.home, 'Big/movie.mp4'), path.join(a.home, 'Big/shortcut'));
      a.addTool('open', '');
    },
  });
  t.after(() => app.close());
  const { page, home } = app;
  if (!(await hasCommand(app, 'folder_sizes'))) {
    t.skip('folder_sizes is not in this build yet');
    return;
  }
  const calls = watchCalls(page);
  await openView(page, 'space');
  await page.click('#space-scan');
  await page.waitForSelector('#space-results:not([hidden])');
  assert.deepEqual(calls.of('folder_sizes'), [{ path: '' }]);
  assert.equal(await textOf(page, '#space-path'), home);
  await page.waitForSelector('#space-results > .fda-warn');
  assert.match(await textOf(page, '#space-results > .fda-warn span'), /these folder sizes may be incomplete/);

  const big = path.join(home, 'Big');
  await page.click(`#space-list .space-row[data-path="${big}"] .space-name`);
  await page.waitForFunction((p) => document.getElementById('space-path').textContent === p, big);
  assert.deepEqual(await page.$eval('#space-up', (b) => [b.disabled, b.dataset.path]), [false, home]);
  assert.equal(await page.$$eval('#space-results > .fda-warn', (l) => l.length), 0);
  const names = await page.$$eval('#space-list .space-name b', (l) => l.map((e) => e.textContent));
  assert.deepEqual(names.slice(0, 2), ['movie.mp4', MARKUP_NAME]);
  await app.screenshot('space-map');

  const markupPath = path.join(big, MARKUP_NAME);
  const markupRow = `#space-list .space-row[data-name="${MARKUP_NAME.replaceAll('"', '\\"')}"]`;
  await page.click(`${markupRow} .space-reveal`);
  await eventually(() => app.toolCalls('open').length === 1);
  assert.deepEqual(app.toolCalls('open'), [['-R', markupPath]]);

  await page.click(`${markupRow} .space-trash`);
  assert.equal(await answerQuestion(page, true), `Move “${MARKUP_NAME}” (19.5 KB) to the Trash?`);
  assert.equal(await toastShown(page), `success: “${MARKUP_NAME}” moved to Trash. Empty the Trash to reclaim the space.`);
  assert.equal(exists(markupPath), false);
  assert.equal(exists(path.join(home, '.Trash', MARKUP_NAME)), true);
  await eventually(() => calls.of('folder_sizes').length === 3);
  await page.waitForSelector('#space-results:not([hidden])');

  // A link is never moved: the error toast, and the folder is listed again.
  await page.click('#space-list .space-row[data-name="shortcut"] .space-trash');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page), 'error: Couldn\'t move “shortcut” to the Trash.');
  assert.equal(exists(path.join(big, 'shortcut')), true);
  await eventually(() => calls.of('folder_sizes').length === 4);
  await page.waitForSelector('#space-results:not([hidden])');

  // A folder gone meanwhile: the error toast, and the listing stays.
  fs.rmSync(path.join(big, 'Gone'), { recursive: true });
  await page.click(`#space-list .space-row[data-name="Gone"] .space-name`);
  await toastShown(page);
  await page.waitForSelector('#space-results:not([hidden])');
  assert.equal(await textOf(page, '#space-path'), big);

  await page.click('#space-up');
  await page.waitForFunction((p) => document.getElementById('space-path').textContent === p, home);
  assert.deepEqual(app.pageErrors, []);
});

test('Zarav Uvar: a listing stopped by Cancel is marked incomplete; the next whole one is not', async (t) => {
  const app = await startApp({ beforeLoad: (a) => { bytesFile(a, 'Big/movie.mp4', 50000); } });
  t.after(() => app.close());
  const { page, home } = app;
  await openView(page, 'space');
  // The listing starts only once Cancel has raised the stop request, as when
  // Cancel comes while it measures: the folder is left unmeasured.
  const held = await holdCommand(page, 'folder_sizes');
  await page.click('#space-scan');
  await held.arrived;
  const cancelled = page.waitForResponse('**/ipc/cancel_scan');
  await page.click('#space-cancel');
  await cancelled;
  held.release();
  await page.waitForSelector('#space-results:not([hidden])');
  const big = `#space-list .space-row[data-path="${path.join(home, 'Big')}"] .space-size`;
  assert.equal(await textOf(page, big), '0 B');
  assert.equal(await page.$eval('#space-partial', (p) => p.hidden), false);
  assert.equal(await textOf(page, '#space-partial'), 'Stopped — sizes are incomplete');

  await page.click('#space-home');
  await textOf(page, big, '48.8 KB');
  assert.equal(await page.$eval('#space-partial', (p) => p.hidden), true);
  assert.deepEqual(app.pageErrors, []);
});

test('Large Files: what could not be read stands beside the results, and no 🎉 then; a folder that cannot be listed fails', async (t) => {
  const app = await startApp({ beforeLoad: (a) => { a.file('Box/a.txt', 'fresh'); a.file('Box/Locked/x', 'x'); } });
  const box = path.join(app.home, 'Box');
  const locked = path.join(box, 'Locked');
  t.after(() => {
    for (const p of [box, locked]) fs.chmodSync(p, 0o700);
    return app.close();
  });
  const { page } = app;
  await openView(page, 'large');
  const scan = async (expectResults) => {
    await app.setFolderAnswer(box);
    await page.click('#large-scan');
    if (expectResults) await page.waitForSelector('#large-results:not([hidden])');
  };

  fs.chmodSync(box, 0);
  await scan(false);
  assert.equal(await toastShown(page), "error: Couldn't read ~/Box — Keelbrix isn't allowed to look inside it.");
  assert.equal(await page.$eval('#large-hero', (e) => e.hidden), false);

  fs.chmodSync(box, 0o700);
  fs.chmodSync(locked, 0);
  await scan(true);
  assert.equal(await textOf(page, '#large-skipped'), '1 folder couldn\'t be read');
  assert.equal(await textOf(page, '#large-cats'), 'Nothing to clean in the folders that could be read.');

  // Read in full: no note, and the clean state.
  fs.chmodSync(locked, 0o700);
  await page.click('#large-rescan');
  await scan(true);
  assert.equal(await textOf(page, '#large-cats', 'Nothing to clean here. 🎉'), 'Nothing to clean here. 🎉');
  assert.equal(await page.$eval('#large-skipped', (e) => e.hidden), true);
  assert.deepEqual(app.pageErrors, []);
});

test('Zarav Uvar: folders that could not be read are no "0 B", their count stands beside the map; Reveal says when it fails', async (t) => {
  const app = await startApp({
    beforeLoad: (a) => {
      bytesFile(a, 'Big/movie.mp4', 50000);
      a.file('Big/Locked/x', 'x');
      a.file('Shut/y', 'y');
    },
  });
  const shut = ['Big/Locked', 'Shut'].map((r) => path.join(app.home, r));
  for (const p of shut) fs.chmodSync(p, 0);
  t.after(() => {
    for (const p of shut) fs.chmodSync(p, 0o700);
    return app.close();
  });
  const { page, home } = app;
  await openView(page, 'space');
  await page.click('#space-scan');
  await page.waitForSelector('#space-results:not([hidden])');
  const row = (name) => `#space-list .space-row[data-path="${path.join(home, name)}"]`;
  assert.equal(await textOf(page, `${row('Shut')} .space-size`), 'Couldn\'t read');
  assert.equal(await textOf(page, `${row('Big')} .space-size`), '48.8 KB');
  assert.equal(await textOf(page, `${row('Big')} .space-name .space-unread`), '1 folder couldn\'t be read');
  assert.equal(await textOf(page, '#space-unread'), '2 folders couldn\'t be read');

  // `open` is missing here: the failure is shown.
  await page.click(`${row('Big')} .space-reveal`);
  assert.match(await toastShown(page), /^error: ./);
  assert.deepEqual(app.pageErrors, []);
});

/** Per element matching the selector: whether nothing in it reaches past its right edge. */
const noSidewaysScroll = (page, selector) => page.$$eval(selector, (l) => l.map((e) => e.scrollWidth <= e.clientWidth));

test('Large Files by keyboard: Tab to a block head, Space opens it, Tab and Space tick a file', async (t) => {
  const app = await startApp({ beforeLoad: fillDownloads });
  t.after(() => app.close());
  const { page, home } = app;
  await openView(page, 'large');
  await page.waitForSelector('#large-presets .chip');
  await largeChip(page, 'Downloads');
  await page.focus('#large-cats .why-safe');
  await page.keyboard.press('Tab');
  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    return { head: el.classList.contains('scan-cat-head') ? el.closest('.scan-cat').dataset.key : null,
      expanded: el.getAttribute('aria-expanded'), path: el.dataset.path ?? null, checked: el.checked ?? null };
  });
  assert.deepEqual(await focused(), { head: 'junk', expanded: 'false', path: null, checked: null });
  await page.keyboard.press('Space');
  assert.equal((await focused()).expanded, 'true');
  assert.equal(await page.$eval('#large-cats [data-key="junk"]', (b) => b.classList.contains('open')), true);
  await page.keyboard.press('Tab');
  const first = await focused();
  assert.equal(first.path, path.join(home, 'Downloads/old.log'));
  await page.keyboard.press('Space');
  assert.equal((await focused()).checked, true);
  assert.match(await textOf(page, '#large-clean'), /^Clean 1 item\(s\) · /);
  // Enter closes the block again.
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Enter');
  assert.deepEqual(await focused(), { head: 'junk', expanded: 'false', path: null, checked: null });
  assert.deepEqual(app.pageErrors, []);
});

test('Zarav Uvar at 960×720: a long name gives way to the bars; Enter on a folder opens it and the focus stays in the list', async (t) => {
  const long = `${'Unbroken'.repeat(25)}.bundle`;
  const app = await startApp({
    viewport: { width: 960, height: 720 },
    beforeLoad: (a) => {
      bytesFile(a, 'Big/movie.mp4', 50000);
      bytesFile(a, `Big/${long}/inside.bin`, 80000);
      bytesFile(a, 'small.txt', 100);
    },
  });
  t.after(() => app.close());
  const { page, home } = app;
  await openView(page, 'space');
  await page.click('#space-scan');
  await page.waitForSelector('#space-results:not([hidden])');
  const big = path.join(home, 'Big');
  await page.focus(`#space-list .space-row[data-path="${big}"] .space-name`);
  assert.equal(await page.evaluate(() => document.activeElement.tagName), 'BUTTON');
  await page.keyboard.press('Enter');
  await page.waitForFunction((p) => document.getElementById('space-path').textContent === p, big);
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('#space-list .space-row')), true);

  const rows = await page.$$eval('#space-list .space-row', (l) => l.map((r) => {
    const name = r.querySelector('.space-name');
    return {
      name: name.querySelector('b').textContent, title: name.title, track: r.querySelector('.space-track').getBoundingClientRect().width,
      cut: name.querySelector('b').scrollWidth > name.querySelector('b').clientWidth,
      share: r.querySelector('.space-share').getBoundingClientRect().width,
    };
  }));
  assert.deepEqual(rows.map((r) => r.name), [long, 'movie.mp4']);
  for (const r of rows) {
    assert.ok(r.track >= 60, `the bar of ${r.name} is ${r.track} px wide`);
    assert.ok(r.share > 0, 'the share stays in sight');
  }
  assert.deepEqual(rows.map((r) => r.cut), [true, false]);
  assert.equal(rows[0].title, path.join(big, long));
  assert.deepEqual(await noSidewaysScroll(page, '#main, #space-list .space-row'), [true, true, true]);
  await app.screenshot('space-map-960');

  // Space opens the long-named folder too.
  await page.focus(`#space-list .space-row[data-name="${long}"] .space-name`);
  await page.keyboard.press('Space');
  await page.waitForFunction((p) => document.getElementById('space-path').textContent === p, path.join(big, long));
  assert.deepEqual(app.pageErrors, []);
});
