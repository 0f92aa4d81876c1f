// The Duplicates view: exact groups from a chip, the personal folders behind
// the Full Disk Access guide, Cancel, moves checked on the disk; look-alikes
// with previews, the sensitivity slider and the comparison overlay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import {
  watchCalls, answerQuestion, openView, supportJson, exists, bytesFile, textOf, toastShown, eventually,
  hasCommand, picture, MARKUP_NAME, holdCommand,
} from './views-page.mjs';
import { cannedCommands } from './care-page.mjs';
import { dupeGroups } from './long-lists-page.mjs';

/** Groups of 2, 3 and 4 identical files in Documents, one of them named like markup. */
function fillDocuments(app) {
  const groups = [[2, 1000, 0x61], [3, 2000, 0x62], [4, 3000, 0x63]];
  for (const [n, size, byte] of groups) {
    for (let i = 0; i < n; i++) {
      const name = byte === 0x62 && i === 1 ? MARKUP_NAME : `g${size}-${i}.bin`;
      app.file(`Documents/${name}`, Buffer.alloc(size, byte));
    }
  }
  app.file('Documents/unique.txt', 'only one');
}

const groupHeads = (page) => page.$$eval('#dupes-list .dupe-head span', (l) => l.map((e) => e.textContent));
const rowState = (page) => page.$$eval('#dupes-list .dupe-group', (groups) => groups.map((g) =>
  [...g.querySelectorAll('.dupe-row')].map((r) => ({
    path: r.querySelector('.dupe-chk').dataset.path,
    name: r.querySelector('.dupe-name').textContent,
    title: r.querySelector('.dupe-name').title,
    tag: r.querySelector('.dupe-tag').textContent,
    ticked: r.querySelector('.dupe-chk').checked,
  }))));

async function chipScan(page, name) {
  await page.click(`#dupes-presets .chip:text-is("${name}")`);
  await page.waitForSelector('#dupes-results:not([hidden])');
}

test('a chip scan: groups, Select extras, Move to Trash checked on the disk', async (t) => {
  const app = await startApp({ beforeLoad: fillDocuments });
  t.after(() => app.close());
  const { page, home } = app;
  const calls = watchCalls(page);
  await openView(page, 'dupes');
  await page.waitForSelector('#dupes-presets .chip.accent');
  assert.deepEqual(await page.$$eval('#dupes-presets > *', (l) => l.map((e) => e.textContent)),
    ['Quick scan:', 'Personal folders', 'Home', 'Documents', '🖼️ Similar images…']);
  await chipScan(page, 'Documents');
  const docs = path.join(home, 'Documents');
  assert.deepEqual(calls.of('find_duplicates'), [{ path: docs }]);

  assert.equal(await textOf(page, '#dupes-title'), 'Duplicates found');
  assert.equal(await textOf(page, '#dupes-sub'), docs);
  assert.equal(await textOf(page, '#dupes-wasted'), '13.7 KB'); // 3 × 3000 + 2 × 2000 + 1000
  assert.deepEqual(await groupHeads(page), [
    '2.9 KB · 4 copies · wastes 8.8 KB', '2.0 KB · 3 copies · wastes 3.9 KB', '1000 B · 2 copies · wastes 1000 B']);
  const before = await rowState(page);
  assert.deepEqual(before.map((g) => g.map((r) => r.tag)),
    [['keep (suggested)', 'copy', 'copy', 'copy'], ['keep (suggested)', 'copy', 'copy'], ['keep (suggested)', 'copy']]);
  // Exact duplicates have no Compare button and no preview slots.
  assert.equal(await page.$$eval('#dupes-list .dupe-compare, #dupes-list .dupe-thumb', (l) => l.length), 0);
  // The markup-like name is text, with its path intact.
  const markup = before[1].find((r) => r.name === MARKUP_NAME);
  assert.equal(markup.title, path.join(docs, MARKUP_NAME));
  assert.equal(markup.path, path.join(docs, MARKUP_NAME));
  assert.equal(await page.$$eval('#view-dupes img', (l) => l.length), 0);

  await page.click('#dupes-autoselect');
  const ticked = (await rowState(page)).flat().filter((r) => r.ticked);
  assert.equal(ticked.length, 6);
  assert.equal(await textOf(page, '#dupes-clean'), 'Move 6 copy(ies) · 13.7 KB');
  await app.screenshot('dupes-exact');

  await page.click('#dupes-clean');
  assert.equal(await answerQuestion(page, true), 'Move 6 copy(ies) to the Trash?');
  assert.equal(await toastShown(page), 'success: 6 copy(ies) moved to Trash. Empty the Trash to reclaim the space.');
  // Every group is down to its kept file: none is left, nothing is wasted, nothing to select.
  assert.deepEqual(await rowState(page), []);
  assert.equal(await textOf(page, '#dupes-list'), 'No duplicates left — each group is down to one file.');
  assert.equal(await textOf(page, '#dupes-wasted'), '0 B');
  assert.equal(await page.$eval('#dupes-autoselect', (b) => b.disabled), true);
  assert.equal(await textOf(page, '#dupes-clean'), 'Move to Trash');
  assert.equal(await page.$eval('#dupes-clean', (b) => b.disabled), true);
  for (const r of ticked) assert.equal(exists(r.path), false, r.path);
  for (const g of before) assert.equal(exists(g[0].path), true);
  assert.deepEqual(calls.of('move_to_trash'), [{ paths: ticked.map((r) => r.path) }]);
  const journal = supportJson(app, 'removals.json');
  assert.deepEqual(journal.map((e) => e.original).sort(), ticked.map((r) => r.path).sort());
  if (markup.tag === 'copy') assert.ok(exists(path.join(home, '.Trash', MARKUP_NAME)));

  await page.click('#dupes-rescan');
  assert.equal(await page.$eval('#dupes-hero', (e) => e.hidden), false);
  assert.equal(await page.$eval('#dupes-results', (e) => e.hidden), true);
  assert.deepEqual(app.pageErrors, []);
});

test('fewer moved than ticked: the error toast; Cancel ends on the start screen', async (t) => {
  const app = await startApp({ beforeLoad: fillDocuments });
  t.after(() => app.close());
  const { page, home } = app;
  const docs = path.join(home, 'Documents');
  await openView(page, 'dupes');
  await app.setFolderAnswer(docs);
  await page.click('#dupes-pick');
  await page.waitForSelector('#dupes-results:not([hidden])');
  // Two copies ticked; one disappears from the disk before the move.
  const first = (await page.$$('#dupes-list .dupe-group'))[0];
  const boxes = await first.$$('.dupe-row ~ .dupe-row .dupe-chk');
  await boxes[0].check();
  await boxes[1].check();
  const gone = await boxes[0].evaluate((c) => c.dataset.path);
  fs.rmSync(gone);
  await page.click('#dupes-clean');
  assert.equal(await answerQuestion(page, true), 'Move 2 copy(ies) to the Trash?');
  assert.equal(await toastShown(page), 'error: 1 of 2 moved to Trash — the others were skipped (already gone, protected, a link, or not yours).');

  // Cancel while the scan is out: the start screen and "Scan cancelled.", not an empty result.
  const hold = await holdCommand(page, 'find_duplicates');
  await page.click('#dupes-rescan');
  await page.click('#dupes-presets .chip:text-is("Documents")');
  await hold.arrived;
  assert.equal(await page.$eval('#dupes-loading', (e) => e.hidden), false);
  assert.equal(await textOf(page, '#dupes-cancel'), 'Cancel');
  await page.click('#dupes-cancel');
  hold.release();
  assert.equal(await toastShown(page), ': Scan cancelled.');
  assert.equal(await page.$eval('#dupes-hero', (e) => e.hidden), false);
  assert.equal(await page.$eval('#dupes-loading', (e) => e.hidden), true);
  assert.equal(await page.$eval('#dupes-results', (e) => e.hidden), true);
  assert.deepEqual(app.pageErrors, []);
});

/**
 * Groups of 3, 3 and 2 identical files, some of them in a folder the user
 * cannot write (nothing can be moved out of it): a-0 and a-2 and b-0 can go.
 */
function fillLocked(app) {
  const files = [['a-0', 1000, 0x61], ['locked/a-1', 1000, 0x61], ['a-2', 1000, 0x61],
    ['b-0', 2000, 0x62], ['locked/b-1', 2000, 0x62], ['locked/b-2', 2000, 0x62],
    ['locked/c-0', 3000, 0x63], ['locked/c-1', 3000, 0x63]];
  for (const [name, size, byte] of files) app.file(`Documents/${name}.bin`, Buffer.alloc(size, byte));
  fs.chmodSync(path.join(app.home, 'Documents/locked'), 0o555);
}

const tickAll = (page) => page.$$eval('#dupes-list .dupe-chk', (l) => {
  for (const c of l) {
    if (!c.checked) c.click();
  }
});

test('a move takes out only what went to the Trash and figures the groups again from what is left', async (t) => {
  if (process.getuid?.() === 0) {
    t.skip('root can move files out of a folder it cannot write');
    return;
  }
  const app = await startApp({ beforeLoad: fillLocked });
  t.after(() => {
    fs.chmodSync(path.join(app.home, 'Documents/locked'), 0o755);
    return app.close();
  });
  const { page, home } = app;
  await openView(page, 'dupes');
  await page.waitForSelector('#dupes-presets .chip.accent');
  await chipScan(page, 'Documents');
  assert.equal(await textOf(page, '#dupes-wasted'), '8.8 KB');
  assert.deepEqual(await groupHeads(page), [
    '2.0 KB · 3 copies · wastes 3.9 KB', '2.9 KB · 2 copies · wastes 2.9 KB', '1000 B · 3 copies · wastes 2.0 KB']);

  // Every file ticked: three are moved, the five in the locked folder stay, in the list and on the disk.
  await tickAll(page);
  await page.click('#dupes-clean');
  assert.equal(await answerQuestion(page, true), 'Move 8 copy(ies) to the Trash?');
  assert.equal(await toastShown(page),
    'error: 3 of 8 moved to Trash — the others were skipped (already gone, protected, a link, or not yours).');
  const left = await rowState(page);
  const locked = path.join(home, 'Documents/locked');
  assert.deepEqual(left.map((g) => g.map((r) => path.relative(locked, r.path)).sort()),
    [['b-1.bin', 'b-2.bin'], ['c-0.bin', 'c-1.bin']]);
  for (const r of left.flat()) assert.equal(exists(r.path), true, r.path);
  // The group of a is down to one file and is gone; that of b wastes one copy now.
  assert.deepEqual(await groupHeads(page), ['2.0 KB · 2 copies · wastes 2.0 KB', '2.9 KB · 2 copies · wastes 2.9 KB']);
  assert.equal(await textOf(page, '#dupes-wasted'), '4.9 KB');
  assert.ok(left.flat().every((r) => r.ticked));
  assert.equal(await textOf(page, '#dupes-clean'), 'Move 4 copy(ies) · 9.8 KB');
  assert.equal(await page.$eval('#dupes-autoselect', (b) => b.disabled), false);

  // Nothing moved, the move failing or answering none (the folder protected): every row, head and figure stays.
  const stays = async (toastText) => {
    await page.click('#dupes-clean');
    assert.equal(await answerQuestion(page, true), 'Move 4 copy(ies) to the Trash?');
    assert.equal(await toastShown(page), toastText);
    assert.deepEqual(await rowState(page), left);
    assert.deepEqual(await groupHeads(page), ['2.0 KB · 2 copies · wastes 2.0 KB', '2.9 KB · 2 copies · wastes 2.9 KB']);
    assert.equal(await textOf(page, '#dupes-wasted'), '4.9 KB');
    assert.equal(await textOf(page, '#dupes-clean'), 'Move 4 copy(ies) · 9.8 KB');
  };
  await stays('error: Couldn\'t move ~/Documents/locked/b-1.bin to the Trash — Permission denied (os error 13) (and 3 more items).');
  await page.evaluate((p) => window.keelbrix.invoke('add_exclusion', { path: p }), locked);
  await stays('error: 0 of 4 moved to Trash — they were skipped (already gone, protected, a link, or not yours).');
  for (const r of left.flat()) assert.equal(exists(r.path), true, r.path);
  assert.deepEqual(app.pageErrors, []);
});

test('personal folders: the access guide without Full Disk Access, the scan with it', async (t) => {
  const app = await startApp({ beforeLoad: fillDocuments });
  t.after(() => app.close());
  const { page, home } = app;
  const calls = watchCalls(page);
  await openView(page, 'dupes');
  await page.click('#dupes-presets .chip:text-is("Personal folders")');
  await page.waitForSelector('#fda-overlay:not([hidden])');
  assert.deepEqual(calls.of('scan_personal_duplicates'), []);
  assert.equal(await page.$eval('#dupes-hero', (e) => e.hidden), false);
  await page.click('#fda-close');

  fs.mkdirSync(path.join(home, 'Library/Mail'), { recursive: true });
  await page.click('#dupes-presets .chip:text-is("Personal folders")');
  await page.waitForSelector('#dupes-results:not([hidden])');
  assert.equal(calls.of('scan_personal_duplicates').length, 1);
  assert.equal(await textOf(page, '#dupes-sub'), 'Documents');
  assert.equal((await groupHeads(page)).length, 3);
  assert.deepEqual(app.pageErrors, []);
});

test('the sensitivity: from storage, labels, release stores and re-runs only after a folder scan', async (t) => {
  const app = await startApp({
    beforeLoad: (a) => a.context.addInitScript(() => {
      if (!sessionStorage.getItem('seeded')) {
        sessionStorage.setItem('seeded', '1');
        localStorage.setItem('keelbrix.simThreshold', '14');
      }
    }),
  });
  t.after(() => app.close());
  const { page } = app;
  const calls = watchCalls(page);
  await openView(page, 'dupes');
  const canned = [{ size: 10, wasted: 10, files: [{ path: '/x/a.jpg', name: 'a.jpg', size: 10 }, { path: '/x/b.jpg', name: 'b.jpg', size: 10 }] }];
  const render = (groups) => page.evaluate((g) => window.keelbrix.viewApi('dupes').renderDupes(g, 'from the Smart Scan', {
    title: 'Similar images found', similar: true, thumbs: false,
  }), groups);
  await render(canned);
  assert.equal(await page.$eval('.sens-slider', (s) => s.value), '14');
  assert.equal(await textOf(page, '.sens-label'), 'Loose');
  assert.equal(await textOf(page, '.sens-caption'), 'Match sensitivity');
  assert.deepEqual(await page.$$eval('.sens-ends span', (l) => l.map((e) => e.textContent)), ['Near-identical', 'Loose']);
  assert.deepEqual(await groupHeads(page), ['10 B · 2 look-alikes · wastes 10 B']);

  // The label follows the slider; a release stores the value and, with no folder scan yet, runs nothing.
  const slide = (v) => page.$eval('.sens-slider', (s, val) => {
    s.value = String(val);
    s.dispatchEvent(new Event('input'));
    s.dispatchEvent(new Event('change'));
  }, v);
  await slide(6);
  assert.equal(await textOf(page, '.sens-label'), 'Near-identical');
  await slide(8);
  assert.equal(await textOf(page, '.sens-label'), 'Balanced');
  assert.equal(await page.evaluate(() => localStorage.getItem('keelbrix.simThreshold')), '8');
  assert.deepEqual(calls.of('find_similar_images'), []);

  // An empty look-alike answer shows its own message.
  await page.evaluate(() => window.keelbrix.viewApi('dupes').renderDupes([], 'x', {
    emptyMsg: 'No similar images found at this sensitivity. 🎉', similar: true,
  }));
  assert.equal(await textOf(page, '#dupes-list'), 'No similar images found at this sensitivity. 🎉');

  // 0 in storage starts at 10, "Balanced".
  await page.evaluate(() => localStorage.setItem('keelbrix.simThreshold', '0'));
  await page.reload();
  await openView(page, 'dupes');
  await render(canned);
  assert.equal(await page.$eval('.sens-slider', (s) => s.value), '10');
  assert.equal(await textOf(page, '.sens-label'), 'Balanced');
  assert.deepEqual(app.pageErrors, []);
});

/** Two look-alike photos (a seeded plasma and a smaller copy) and an unrelated one. */
function fillPhotos(app) {
  picture(app, 'Photos/beach.jpg', ['-size', '640x480', '-seed', '7', 'plasma:']);
  picture(app, 'Photos/beach-small.jpg', [path.join(app.home, 'Photos/beach.jpg'), '-resize', '320x240']);
  picture(app, `Photos/${MARKUP_NAME}`, ['-size', '400x300', '-seed', '99', 'plasma:']);
}

test('look-alikes: previews, the slider re-runs the folder scan, the overlay', async (t) => {
  const app = await startApp({ beforeLoad: fillPhotos });
  t.after(() => app.close());
  const { page, home } = app;
  if (!(await hasCommand(app, 'find_similar_images')) || !(await hasCommand(app, 'image_thumb'))) {
    t.skip('find_similar_images and image_thumb are not in this build yet');
    return;
  }
  const calls = watchCalls(page);
  const folder = path.join(home, 'Photos');
  await openView(page, 'dupes');
  await app.setFolderAnswer(folder);
  await page.click('#dupes-presets .chip.accent');
  await page.waitForSelector('#dupes-results:not([hidden])');
  assert.deepEqual(calls.of('find_similar_images'), [{ path: folder, threshold: 10 }]);
  assert.equal(await textOf(page, '#dupes-title'), 'Similar images found');
  assert.equal(await textOf(page, '#dupes-sub'), `Similar images in ${folder}`);
  const heads = await groupHeads(page);
  assert.equal(heads.length, 1);
  assert.match(heads[0], / · 2 look-alikes · wastes /);
  await page.waitForFunction(() => document.querySelectorAll('#dupes-list .dupe-thumb img').length === 2);
  assert.deepEqual(calls.of('image_thumb').map((a) => a.max), [160, 160]);
  assert.ok(await page.$$eval('#dupes-list .dupe-thumb img', (l) => l.every((i) => i.src.startsWith('data:image/jpeg;base64,'))));
  await app.screenshot('dupes-similar');

  await page.click('#dupes-list .dupe-compare');
  await page.waitForSelector('#cmp-overlay:not([hidden])');
  await page.waitForFunction(() => document.querySelectorAll('#cmp-grid .cmp-img img').length === 2);
  await page.waitForSelector('#cmp-grid .cmp-best');
  assert.deepEqual(await page.$$eval('#cmp-grid .cmp-dims', (l) => l.map((e) => e.textContent)), ['640×480', '320×240']);
  assert.equal(await textOf(page, '#cmp-grid .cmp-card:first-child .cmp-name'), 'beach.jpg ✓ best');
  await app.screenshot('dupes-compare');
  await page.click('#cmp-close');
  assert.equal(await page.$eval('#cmp-overlay', (o) => o.hidden), true);

  // Released on a new value: stored, and the same folder scanned again with it.
  await page.$eval('.sens-slider', (s) => { s.value = '16'; s.dispatchEvent(new Event('change')); });
  await eventually(() => calls.of('find_similar_images').length === 2);
  assert.deepEqual(calls.of('find_similar_images')[1], { path: folder, threshold: 16 });
  assert.equal(await page.evaluate(() => localStorage.getItem('keelbrix.simThreshold')), '16');
  await page.waitForFunction(() => document.getElementById('dupes-loading').hidden && !document.getElementById('dupes-results').hidden);
  assert.deepEqual(app.pageErrors, []);
});

test('the overlay: equal sizes give the first the mark, failed dimensions never; Keep this one', async (t) => {
  const app = await startApp({
    beforeLoad: (a) => {
      picture(a, 'P/one.jpg', ['-size', '4000x3000', 'xc:#3366aa']);
      picture(a, 'P/two.jpg', ['-size', '4000x3000', 'xc:#aa6633']);
      a.file('P/three.png', 'not a picture');
    },
  });
  t.after(() => app.close());
  const { page, home } = app;
  if (!(await hasCommand(app, 'image_dims')) || !(await hasCommand(app, 'image_thumb'))) {
    t.skip('image_dims and image_thumb are not in this build yet');
    return;
  }
  await openView(page, 'dupes');
  const files = ['one.jpg', 'two.jpg', 'three.png'].map((n) => ({ path: path.join(home, 'P', n), name: n, size: 1000 }));
  await page.evaluate((g) => window.keelbrix.viewApi('dupes').renderDupes(g, 'canned', { similar: true, thumbs: true }),
    [{ size: 3000, wasted: 2000, files }]);
  await page.click('#dupes-list .dupe-compare');
  await page.waitForSelector('#cmp-overlay:not([hidden])');
  assert.equal(await textOf(page, '#cmp-sub'), '3 look-alikes · 2.0 KB reclaimable if you keep one');
  await page.waitForFunction(() => [...document.querySelectorAll('#cmp-grid .cmp-img')].every((e) => e.textContent !== 'Loading…'));
  await page.waitForFunction(() => [...document.querySelectorAll('#cmp-grid .cmp-dims')].slice(0, 2).every((e) => e.textContent !== '—'));
  assert.deepEqual(await page.$$eval('#cmp-grid .cmp-name', (l) => l.map((e) => e.textContent)),
    ['one.jpg ✓ best', 'two.jpg', 'three.png']);
  assert.deepEqual(await page.$$eval('#cmp-grid .cmp-dims', (l) => l.map((e) => e.textContent)), ['4000×3000', '4000×3000', '—']);
  assert.equal(await textOf(page, '#cmp-grid .cmp-card:nth-child(3) .cmp-img'), 'Preview unavailable');
  assert.equal(await page.$$eval('#cmp-grid .cmp-largest', (l) => l.length), 1);

  // The backdrop closes without changing the selection; Keep this one on card 2 ticks 1 and 3.
  await page.mouse.click(5, 300);
  assert.equal(await page.$eval('#cmp-overlay', (o) => o.hidden), true);
  assert.equal(await page.$$eval('#dupes-list .dupe-chk:checked', (l) => l.length), 0);
  await page.click('#dupes-list .dupe-compare');
  await page.click('#cmp-grid .cmp-card:nth-child(2) .cmp-keep');
  assert.equal(await toastShown(page), 'success: Keeping two.jpg — the rest are selected to remove.');
  assert.equal(await page.$eval('#cmp-overlay', (o) => o.hidden), true);
  assert.deepEqual(await page.$$eval('#dupes-list .dupe-chk', (l) => l.map((c) => c.checked)), [true, false, true]);
  assert.equal(await textOf(page, '#dupes-clean'), 'Move 2 copy(ies) · 2.0 KB');
  assert.deepEqual(app.pageErrors, []);
});

// The notes as drawn: a program's name is code.
const notesShown = (page) => page.$eval('#dupes-notes', (b) => (b.hidden ? [] : [...b.children].map((p) => p.innerHTML)));

test('look-alikes: what could not be read is shown beside the results; none read at all is an error', async (t) => {
  const app = await startApp({
    beforeLoad: (a) => {
      fillPhotos(a);
      a.file('Photos/IMG_1.HEIC', 'heic'); // no sips on this machine
      a.file('Lone/IMG_2.HEIC', 'heic');
      a.file('Lone/IMG_3.heic', 'heic');
      picture(a, 'Mixed/one.jpg', ['-size', '64x48', '-seed', '3', 'plasma:']);
      a.file('Mixed/IMG_4.HEIC', 'heic');
    },
  });
  t.after(() => app.close());
  const { page, home } = app;
  await openView(page, 'dupes');
  const scan = async (folder) => {
    await app.setFolderAnswer(path.join(home, folder));
    await page.click('#dupes-presets .chip.accent');
  };
  await scan('Photos');
  await page.waitForSelector('#dupes-results:not([hidden])');
  assert.equal((await groupHeads(page)).length, 1);
  assert.deepEqual(await notesShown(page), ['1 picture couldn\'t be read — <code>sips</code> could not be started.']);

  // Nothing that reads as clean when a picture could not be read.
  await page.click('#dupes-rescan');
  await scan('Mixed');
  await page.waitForSelector('#dupes-results:not([hidden])');
  assert.equal(await textOf(page, '#dupes-list'), 'No similar images found at this sensitivity.');
  assert.deepEqual(await notesShown(page), ['1 picture couldn\'t be read — <code>sips</code> could not be started.']);

  await page.click('#dupes-rescan');
  await scan('Lone');
  assert.equal(await toastShown(page), 'error: 2 pictures couldn\'t be read — `sips` could not be started.');
  assert.equal(await page.$eval('#dupes-hero', (e) => e.hidden), false);
  assert.equal(await page.$eval('#dupes-results', (e) => e.hidden), true);
  assert.deepEqual(app.pageErrors, []);
});

test('duplicates: folders not read are shown beside the results; the 🎉 only when nothing was skipped', async (t) => {
  const app = await startApp({ beforeLoad: fillDocuments });
  t.after(() => app.close());
  const { page } = app;
  let note = null;
  await page.route(/\/ipc\/scan_progress$/, async (route) => {
    const response = await route.fetch();
    const envelope = await response.json();
    if (note && envelope.ok) Object.assign(envelope.ok, { skipped: 3, skipped_note: note });
    await route.fulfill({ response, body: JSON.stringify(envelope) });
  });
  await openView(page, 'dupes');
  await page.waitForSelector('#dupes-presets .chip.accent');
  fs.rmSync(path.join(app.home, 'Documents'), { recursive: true });
  app.file('Documents/unique.txt', 'only one');
  await chipScan(page, 'Documents');
  assert.equal(await textOf(page, '#dupes-list'), 'No duplicate files found. 🎉');
  assert.deepEqual(await notesShown(page), []);

  note = '3 folders couldn\'t be read';
  await page.click('#dupes-rescan');
  await chipScan(page, 'Documents');
  assert.equal(await textOf(page, '#dupes-list'), 'No duplicate files found.');
  assert.deepEqual(await notesShown(page), ['3 folders couldn\'t be read']);

  app.file('Documents/a.bin', 'same');
  app.file('Documents/b.bin', 'same');
  await page.click('#dupes-rescan');
  await chipScan(page, 'Documents');
  assert.equal((await groupHeads(page)).length, 1);
  assert.deepEqual(await notesShown(page), ['3 folders couldn\'t be read']);
  assert.deepEqual(app.pageErrors, []);
});

test('a cancelled look-alike scan says that it stopped, never the empty state', async (t) => {
  const app = await startApp({ beforeLoad: fillPhotos });
  t.after(() => app.close());
  const { page, home } = app;
  await openView(page, 'dupes');
  await app.setFolderAnswer(path.join(home, 'Photos'));
  const hold = await holdCommand(page, 'find_similar_images');
  await page.click('#dupes-presets .chip.accent');
  await hold.arrived;
  await page.click('#dupes-cancel');
  hold.release();
  await page.waitForSelector('#dupes-results:not([hidden])');
  assert.equal(await textOf(page, '#dupes-list'), 'No similar images found at this sensitivity.');
  assert.deepEqual(await notesShown(page), ['Scan stopped — only the pictures read before it stopped were compared.']);
  assert.deepEqual(app.pageErrors, []);
});

test('a stop asked from another view: an exact scan reads as stopped, a look-alike scan says so', async (t) => {
  const app = await startApp({ beforeLoad: (a) => { fillDocuments(a); fillPhotos(a); } });
  t.after(() => app.close());
  const { page, home } = app;
  await openView(page, 'dupes');
  await page.waitForSelector('#dupes-presets .chip.accent');
  // The stop goes out as the back end works on the scan, from the frame's service every view uses.
  const stopWhileOut = async (command, start) => {
    const hold = await holdCommand(page, command);
    await start();
    await hold.arrived;
    await page.evaluate(() => window.keelbrix.cancelScan());
    hold.release();
    await page.waitForSelector('#dupes-results:not([hidden])');
  };
  await stopWhileOut('find_duplicates', () => page.click('#dupes-presets .chip:text-is("Documents")'));
  assert.equal(await textOf(page, '#dupes-list'),
    'Scan stopped before it finished, so no duplicates are shown. Scan again to find them.');
  assert.equal(await textOf(page, '#dupes-wasted'), '0 B');

  await page.click('#dupes-rescan');
  await app.setFolderAnswer(path.join(home, 'Photos'));
  await stopWhileOut('find_similar_images', () => page.click('#dupes-presets .chip.accent'));
  assert.deepEqual(await notesShown(page), ['Scan stopped — only the pictures read before it stopped were compared.']);
  assert.deepEqual(app.pageErrors, []);
});

/** In the page: the groups at a few heights of the view area's visible part (above its action bar), by place in the list. */
function groupsInSight() {
  const main = document.getElementById('main').getBoundingClientRect();
  return [0.1, 0.3, 0.5, 0.7].map((f) => {
    const hit = document.elementFromPoint(main.left + main.width / 2, main.top + main.height * f);
    return Number(hit?.closest('#dupes-list .dupe-group')?.getAttribute('aria-posinset') ?? 0);
  });
}

test('a move from the middle of a long list: the rows in sight drawn with the toast, the first of them kept in its place', async (t) => {
  // Groups of three; of the two extras of each, the move takes the first and leaves the second, which the
  // undo journal tells.
  const groups = dupeGroups(1500, { perGroup: 3 });
  const takes = (p) => /-1\.bin$/.test(p);
  let journal = [];
  const app = await startApp({
    beforeLoad: (a) => cannedCommands(a.context, {
      find_duplicates: { ok: groups },
      move_to_trash: (args) => {
        const ts = Math.floor(Date.now() / 1000);
        journal = args.paths.filter(takes).map((p) => ({ original: p, trashed: `/bench/.Trash/${p}`, ts }));
        return { ok: journal.length };
      },
      recent_removals: () => ({ ok: journal }),
    }),
  });
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'dupes');
  await app.setFolderAnswer('/bench/Documents');
  await page.click('#dupes-pick');
  await page.waitForSelector('#dupes-list .dupe-row');
  await page.click('#dupes-autoselect');
  // Scrolled to the middle as a user would: again once the rows there came in.
  const before = await page.evaluate(async () => {
    const main = document.getElementById('main');
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    for (let i = 0; i < 4; i++) {
      main.scrollTop = Math.round((main.scrollHeight - main.clientHeight) / 2);
      await frames();
    }
    const top = main.getBoundingClientRect().top;
    const first = [...document.querySelectorAll('#dupes-list .dupe-group')].find((g) => g.getBoundingClientRect().bottom > top);
    return { pos: first.getAttribute('aria-posinset'), dy: first.getBoundingClientRect().top - top };
  });
  assert.ok(Number(before.pos) > 500, `group ${before.pos} first in sight`);

  // What is in sight when the toast comes, and in the frame that paints it (its animation callbacks run before).
  await page.evaluate(([look, pos]) => {
    const inSight = new Function(`return (${look})()`);
    const place = () => {
      const g = document.querySelector(`#dupes-list .dupe-group[aria-posinset="${pos}"]`);
      return g ? g.getBoundingClientRect().top - document.getElementById('main').getBoundingClientRect().top : null;
    };
    window.kbSeen = [];
    const obs = new MutationObserver(() => {
      obs.disconnect();
      window.kbSeen.push({ groups: inSight(), dy: place() });
      requestAnimationFrame(() => window.kbSeen.push({ groups: inSight(), dy: place() }));
    });
    obs.observe(document.getElementById('toast'), { childList: true, subtree: true, characterData: true });
  }, [groupsInSight.toString(), before.pos]);
  await page.click('#dupes-clean');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page),
    'error: 1500 of 3000 moved to Trash — the others were skipped (already gone, protected, a link, or not yours).');
  const seen = await (await page.waitForFunction(() => window.kbSeen.length === 2 && window.kbSeen)).jsonValue();
  for (const [k, at] of seen.entries()) {
    const when = k ? 'in the frame painted' : 'with the toast';
    assert.ok(at.groups.every((n) => n >= Number(before.pos)), `groups ${at.groups} in sight ${when}`);
    assert.ok(at.dy !== null && Math.abs(at.dy - before.dy) <= 1, `group ${before.pos} at ${at.dy} px ${when}, was at ${before.dy}`);
  }
  // Each group drawn there holds its kept file and the copy left, and wastes that copy.
  const drawn = await page.$$eval('#dupes-list .dupe-group', (l) => l.map((g) => ({
    names: [...g.querySelectorAll('.dupe-name')].map((n) => n.textContent),
    head: g.querySelector('.dupe-head span').textContent,
  })));
  assert.ok(drawn.length > 0);
  const ids = drawn.map((g) => /^copy-(\d+)-0\.bin$/.exec(g.names[0])?.[1]);
  const sizes = await page.evaluate((l) => l.map((b) => window.keelbrix.formatBytes(b)), ids.map((n) => groups[Number(n)].size));
  drawn.forEach((g, k) => {
    assert.deepEqual(g.names, [`copy-${ids[k]}-0.bin`, `copy-${ids[k]}-2.bin`]);
    assert.equal(g.head, `${sizes[k]} · 2 copies · wastes ${sizes[k]}`);
  });
  assert.deepEqual(app.pageErrors, []);
});

test('keyboard: the action bar before the rows; the comparison takes the focus, Escape closes it and gives it back', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'dupes');
  await page.evaluate((g) => window.keelbrix.viewApi('dupes').renderDupes(g, 'canned', { similar: true, thumbs: true }),
    dupeGroups(30, { dir: 'Pictures', name: 'photo', ext: 'jpg' }));
  await page.focus('.sens-slider');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'dupes-autoselect');
  await page.keyboard.press('Enter');
  assert.match(await textOf(page, '#dupes-clean'), /^Move 30 copy\(ies\) · /);
  for (const id of ['dupes-rescan', 'dupes-clean']) {
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), id);
  }
  await page.keyboard.press('Tab');
  assert.ok(await page.evaluate(() => document.getElementById('dupes-list').contains(document.activeElement)));

  await page.focus('#dupes-list .dupe-compare[data-group="2"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#cmp-overlay:not([hidden])');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cmp-close');
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('#cmp-overlay', (o) => o.hidden), true);
  await page.waitForFunction(() => document.activeElement.matches('#dupes-list .dupe-compare[data-group="2"]'));
  // Keep this one draws the rows anew: the focus goes to the same group's Compare button.
  await page.keyboard.press('Enter');
  await page.waitForSelector('#cmp-overlay:not([hidden])');
  await page.click('#cmp-grid .cmp-card:nth-child(2) .cmp-keep');
  await page.waitForFunction(() => document.activeElement.matches('#dupes-list .dupe-compare[data-group="2"]'));
  assert.deepEqual(app.pageErrors, []);
});
