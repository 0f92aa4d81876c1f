// The Trash view: Finder's count and size, the Full Disk Access states, the
// biggest items across volumes, the undo list and emptying, checked on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import {
  watchCalls, answerQuestion, openView, exists, textOf, toastShown, eventually, namesShown,
} from './views-page.mjs';
import { call } from './page-services.mjs';

/**
 * A fake osascript standing in for Finder. Its count is the number in
 * finder.count when that file exists, else the entries of ~/.Trash; its size
 * is the text of finder.size; emptying removes what ~/.Trash holds. While
 * finder.refuse exists, every script fails as a refused Apple event does.
 */
function fakeFinder(app) {
  const count = path.join(app.toolsDir, 'finder.count');
  const size = path.join(app.toolsDir, 'finder.size');
  const refuse = path.join(app.toolsDir, 'finder.refuse');
  app.addTool('osascript', `
if [ -f '${refuse}' ]; then echo 'execution error: Not authorized to send Apple events to Finder. (-1743)' >&2; exit 1; fi
case "$2" in
  *"count items in trash"*)
    if [ -f '${count}' ]; then read n < '${count}'; echo "$n"; exit 0; fi
    n=0; for f in "$HOME"/.Trash/*; do [ -e "$f" ] && n=$((n+1)); done; echo "$n" ;;
  *"set s to 0"*) if [ -f '${size}' ]; then read s < '${size}'; echo "$s"; else echo 0; fi ;;
  *"empty the trash"*) for f in "$HOME"/.Trash/*; do [ -e "$f" ] && /bin/rm -rf "$f"; done ;;
esac`);
  return {
    setCount: (n) => (n === null ? fs.rmSync(count, { force: true }) : fs.writeFileSync(count, `${n}\n`)),
    setSize: (s) => fs.writeFileSync(size, `${s}\n`),
    refuse: () => fs.writeFileSync(refuse, ''),
  };
}

async function reenter(page) {
  await openView(page, 'care');
  await openView(page, 'trash');
}

const undoHidden = (page) => page.$eval('#undo-block', (b) => b.hidden);

test('Finder counts items without Full Disk Access; an empty reading with and without it', async (t) => {
  let finder;
  const app = await startApp({ beforeLoad: (a) => { finder = fakeFinder(a); finder.setCount(3); finder.setSize(123456); } });
  t.after(() => app.close());
  const { page } = app;

  // Finder's size comes later: hold its answer back to see the wait.
  let release;
  const gate = new Promise((r) => { release = r; });
  await page.route('**/ipc/trash_size', async (route) => { await gate; await route.continue(); });
  await openView(page, 'trash');
  assert.equal(await textOf(page, '#trash-count', '3 item(s) in Trash'), '3 item(s) in Trash');
  assert.equal(await textOf(page, '#trash-size'), '…');
  assert.deepEqual(await page.$eval('#trash-empty', (b) => [b.disabled, b.textContent]), [false, 'Empty Trash']);
  const preview = 'A per-item preview needs Full Disk Access, but Empty Trash above works without it.';
  assert.equal(await textOf(page, '#trash-items', preview), preview);
  release();
  assert.equal(await textOf(page, '#trash-size', '120.6 KB'), '120.6 KB');
  assert.equal(await textOf(page, '#trash-empty'), 'Empty Trash · reclaim 120.6 KB');
  await page.unroute('**/ipc/trash_size');

  // Finder gives no size: back to "—".
  finder.setSize('missing value');
  const sized = page.waitForResponse('**/ipc/trash_size');
  await reenter(page);
  await sized;
  assert.equal(await textOf(page, '#trash-size', '—'), '—');

  finder.setCount(0);
  await reenter(page);
  const nag = 'Full Disk Access needed to read the Trash';
  assert.equal(await textOf(page, '#trash-count', nag), nag);
  assert.deepEqual(await page.$eval('#trash-empty', (b) => [b.disabled, b.textContent]), [true, 'Empty Trash']);
  await page.click('#trash-fda');
  assert.equal(await page.$eval('#fda-overlay', (o) => o.hidden), false);
  await page.click('#fda-close');

  app.dir('Library/Mail');
  await reenter(page);
  assert.equal(await textOf(page, '#trash-count', 'Trash is empty'), 'Trash is empty');
  assert.equal(await textOf(page, '#trash-items', 'The Trash is empty. 🎉'), 'The Trash is empty. 🎉');
  assert.equal(await page.$eval('#trash-empty', (b) => b.disabled), true);
  assert.equal(await undoHidden(page), true);
  assert.deepEqual(app.pageErrors, []);
});

test('items across volumes, Reveal, Put back, the always-asked questions, and emptying', async (t) => {
  let docs;
  const app = await startApp({
    sysroot: true,
    beforeLoad: async (a) => {
      a.dir('Library/Mail');
      fakeFinder(a);
      a.addTool('open');
      docs = a.dir('docs');
      a.file('docs/a.txt', 'a'.repeat(1000));
      a.file('docs/b.txt', 'b'.repeat(2000));
      const moved = await a.invoke('move_to_trash', { paths: [path.join(docs, 'a.txt'), path.join(docs, 'b.txt')] });
      assert.deepEqual(moved, { ok: 2 });
      a.file('docs/b.txt', 'taken again'); // b can no longer go back
      const volTrash = path.join(a.sysroot, 'Volumes/Backup/.Trashes', String(process.getuid()));
      fs.mkdirSync(volTrash, { recursive: true });
      fs.writeFileSync(path.join(volTrash, 'old.iso'), 'i'.repeat(5000));
    },
  });
  t.after(() => app.close());
  const { page, home } = app;
  const calls = watchCalls(page);
  await openView(page, 'trash');

  assert.equal(await textOf(page, '#trash-count', '2 item(s) in Trash'), '2 item(s) in Trash');
  assert.equal(await textOf(page, '#trash-size'), '2.9 KB');
  assert.equal(await textOf(page, '#trash-empty'), 'Empty Trash · reclaim 2.9 KB');
  await page.waitForSelector('#trash-items .trash-row');
  assert.equal(await textOf(page, '#trash-items .trash-items-head p'),
    '3 item(s) across this Mac and external volumes · reveal before emptying');
  assert.deepEqual(await page.$$eval('#trash-items .trash-row', (l) => l.map((r) => [
    r.querySelector('b').textContent, r.querySelector('small').textContent, r.querySelector('.trash-row-size').textContent,
  ])), [['old.iso', 'Backup', '4.9 KB'], ['b.txt', 'This Mac', '2.0 KB'], ['a.txt', 'This Mac', '1000 B']]);

  // The undo list: newest first; b's place is taken, so it stays out of "Put back all".
  await page.waitForSelector('#undo-list .undo-row');
  assert.equal(await undoHidden(page), false);
  const undoRows = await page.$$eval('#undo-list .undo-row', (l) => l.map((r) => ({
    name: r.querySelector('b').textContent,
    line: r.querySelector('small').textContent,
    title: r.querySelector('small').title,
    action: r.querySelector('.undo-one, .undo-cant').textContent,
    why: r.querySelector('.undo-cant')?.title ?? null,
  })));
  assert.deepEqual(undoRows, [
    { name: 'b.txt', line: `${docs}/b.txt · just now`, title: `${docs}/b.txt`, action: "Can't restore", why: 'A file already exists at the original location' },
    { name: 'a.txt', line: `${docs}/a.txt · just now`, title: `${docs}/a.txt`, action: '↩︎ Put back', why: null },
  ]);
  assert.equal(await textOf(page, '#undo-all'), '↩︎ Put back all (1)');
  await app.screenshot('trash-view');

  await page.click('#trash-items .trash-reveal');
  const revealed = await eventually(() => app.toolCalls('open').find((argv) => argv.includes(
    path.join(app.sysroot, 'Volumes/Backup/.Trashes', String(process.getuid()), 'old.iso'))));
  assert.ok(revealed, 'Reveal runs open with the item');

  await page.click('#undo-list .undo-one');
  assert.equal(await toastShown(page), 'success: Put back 1 item(s).');
  assert.equal(fs.readFileSync(path.join(docs, 'a.txt'), 'utf8'), 'a'.repeat(1000));
  assert.equal(exists(path.join(home, '.Trash/a.txt')), false);
  assert.equal(await textOf(page, '#trash-count', '1 item(s) in Trash'), '1 item(s) in Trash');
  await page.waitForFunction(() => document.querySelectorAll('#undo-list .undo-row').length === 1);
  assert.equal(await page.$('#undo-all'), null);

  // Clearing the list and emptying ask even with confirmations off; No changes nothing.
  await page.evaluate(() => { window.keelbrix.prefs.confirm = false; });
  await page.click('#undo-clear');
  assert.equal(await answerQuestion(page, false),
    'Clear the recently-removed list? Items stay in the Trash — this only hides the Undo shortcuts.');
  await page.click('#trash-empty');
  assert.equal(await answerQuestion(page, false), 'Emptying the Trash is permanent. Continue?');
  assert.deepEqual(calls.of('clear_removals'), []);
  assert.deepEqual(calls.of('empty_trash'), []);
  assert.equal(app.toolCalls('osascript').some((argv) => argv.join(' ').includes('empty the trash')), false);
  assert.equal(await page.$eval('#trash-empty', (b) => b.disabled), false);
  assert.equal(exists(path.join(home, '.Trash/b.txt')), true);

  await page.click('#trash-empty');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page), 'success: Trash emptied — 2.0 KB freed.');
  assert.deepEqual(fs.readdirSync(path.join(home, '.Trash')), []);
  assert.equal(await textOf(page, '#trash-count', 'Trash is empty'), 'Trash is empty');
  await page.waitForFunction(() => document.getElementById('undo-block').hidden);
  assert.deepEqual(app.pageErrors, []);
});

test('a name written like markup, with a quotation mark, shows as text and Reveal gets its exact path', async (t) => {
  const NAME = '<img src=x onerror=alert(1)> "q".txt';
  const app = await startApp({
    beforeLoad: (a) => {
      a.dir('Library/Mail');
      fakeFinder(a);
      a.addTool('open');
      a.file(`.Trash/${NAME}`, 'x'.repeat(10));
    },
  });
  t.after(() => app.close());
  const { page, home } = app;
  await openView(page, 'trash');
  await page.waitForSelector('#trash-items .trash-row');
  assert.equal(await textOf(page, '#trash-items .trash-row b'), NAME);
  assert.equal(await page.$$eval('#view-trash img', (l) => l.length), 0);
  await page.click('#trash-items .trash-reveal');
  const full = path.join(home, '.Trash', NAME);
  assert.ok(await eventually(() => app.toolCalls('open').some((argv) => argv.includes(full))), 'Reveal runs open with the item');
  assert.deepEqual(app.pageErrors, []);
});

test('Reveal that Finder could not show says why', async (t) => {
  const app = await startApp({
    beforeLoad: (a) => {
      a.dir('Library/Mail');
      fakeFinder(a);
      a.addTool('open', 'echo "LSOpenURLsWithRole() failed with error -10814." >&2; exit 1');
      a.file('.Trash/old.txt', 'x'.repeat(10));
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'trash');
  await page.waitForSelector('#trash-items .trash-row');
  await page.click('#trash-items .trash-reveal');
  assert.equal(await toastShown(page), 'error: `open` failed: LSOpenURLsWithRole() failed with error -10814.');
  assert.deepEqual(app.pageErrors, []);
});

test('names cannot reorder a row or run over its size and button: isolated, cut short, whole in the tooltip', async (t) => {
  // U+202E would show "invoice<RLO>gpj.exe" as "invoiceexe.jpg" and reverse the text after it:
  // the mark is shown as its code, in the name's own order.
  const NAMES = ['invoice\u202Egpj.exe', `${'x'.repeat(200)}.bin`];
  const SHOWN = ['invoice[U+202E]gpj.exe', NAMES[1]];
  const app = await startApp({
    beforeLoad: (a) => {
      a.dir('Library/Mail');
      fakeFinder(a);
      NAMES.forEach((n, i) => a.file(`.Trash/${n}`, 'x'.repeat(10 + i)));
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'trash');
  await page.waitForFunction(() => document.querySelectorAll('#trash-items .trash-row').length === 2);
  const rows = await namesShown(page, '#trash-items .trash-row', '.trash-row-main b', '.trash-row-size');
  rows.sort((a, b) => a.name.localeCompare(b.name));
  const sizes = [await call(page, 'formatBytes', 10), await call(page, 'formatBytes', 11)];
  assert.deepEqual(rows, NAMES.map((n, i) => ({ name: SHOWN[i], title: n, bidi: 'isolate', clear: true, beside: sizes[i] }))
    .sort((a, b) => a.name.localeCompare(b.name)));
  assert.deepEqual(app.pageErrors, []);
});

test('Finder refusing to be controlled: Empty is an error and every item stays', async (t) => {
  let finder;
  const app = await startApp({
    beforeLoad: (a) => {
      a.dir('Library/Mail');
      finder = fakeFinder(a);
      finder.refuse();
      a.file('.Trash/a.txt', 'a'.repeat(100));
      a.file('.Trash/b.txt', 'b'.repeat(200));
    },
  });
  t.after(() => app.close());
  const { page, home } = app;
  await openView(page, 'trash');
  // Without Finder's count the view walks ~/.Trash itself.
  assert.equal(await textOf(page, '#trash-count', '2 item(s) in Trash'), '2 item(s) in Trash');
  await page.click('#trash-empty');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page),
    'error: Keelbrix needs permission to control Finder — click Allow when macOS asks, then try again.');
  assert.equal(await textOf(page, '#trash-count', '2 item(s) in Trash'), '2 item(s) in Trash');
  assert.deepEqual(fs.readdirSync(path.join(home, '.Trash')).sort(), ['a.txt', 'b.txt']);
  assert.deepEqual(app.pageErrors, []);
});

test('an emptying Finder cannot confirm is an error, and a Trash Finder cannot count never reads empty', async (t) => {
  // Finder counts two items until it is asked to empty; it answers that
  // without emptying, and from then on every count hangs.
  const app = await startApp({
    env: { KB_TEST_STANDARD_MS: '1000' },
    beforeLoad: (a) => {
      a.dir('Library/Mail');
      const asked = path.join(a.toolsDir, 'finder.asked');
      a.addTool('osascript', `
case "$2" in
  *"count items in trash"*) [ -f '${asked}' ] && exec /bin/sleep 1000; echo 2 ;;
  *"empty the trash"*) : > '${asked}' ;;
esac`);
      a.file('.Trash/a.txt', 'a'.repeat(100));
      a.file('.Trash/b.txt', 'b'.repeat(200));
    },
  });
  t.after(() => app.close());
  const { page, home } = app;
  await openView(page, 'trash');
  assert.equal(await textOf(page, '#trash-count', '2 item(s) in Trash'), '2 item(s) in Trash');
  await page.click('#trash-empty');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page),
    'error: Couldn\'t check whether the Trash emptied — `osascript` did not answer within 1 s.');
  // The reload walks ~/.Trash, which still holds both.
  assert.equal(await textOf(page, '#trash-count', '2 item(s) in Trash'), '2 item(s) in Trash');
  assert.deepEqual(fs.readdirSync(path.join(home, '.Trash')).sort(), ['a.txt', 'b.txt']);

  // Nothing in ~/.Trash and no count from Finder: it could not be checked.
  for (const f of ['a.txt', 'b.txt']) fs.rmSync(path.join(home, '.Trash', f));
  await reenter(page);
  // Finder did not answer the emptying: the count after it is not asked of it again at once.
  const why = /^Couldn't check — osascript did not answer (within 1 s|earlier in this scan)\.$/;
  await page.waitForFunction(() => /Couldn't check/.test(document.querySelector('#trash-count')?.textContent || ''));
  assert.match(await textOf(page, '#trash-count'), why);
  assert.equal(await page.$eval('#trash-count code', (c) => c.textContent), 'osascript');
  assert.equal(await page.$eval('#trash-count', (c) => c.classList.contains('unchecked')), true);
  assert.equal(await page.$eval('#trash-empty', (b) => b.disabled), true);
  assert.equal((await textOf(page, '#view-trash')).includes('Trash is empty'), false);
  assert.equal((await textOf(page, '#view-trash')).includes('🎉'), false);
  assert.deepEqual(app.pageErrors, []);
});
