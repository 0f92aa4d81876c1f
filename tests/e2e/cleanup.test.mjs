// The Cleanup view: the categories and the build junk, freed for good or moved
// to the Trash, checked on the disk; and the freed-space record of the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import { call } from './page-services.mjs';
import {
  watchCalls, answerQuestion, questionOpen, openView, supportJson, exists, bytesFile, textOf, toastShown,
  eventually, cleanupDrawn,
} from './views-page.mjs';

const XSS_NAME = '<img src=x onerror=alert(1)>';

// The build-junk search measures with `du -sk` (allocated blocks); this one
// answers 20 MiB for every folder it is given.
const FAKE_DU = 'for a in "$@"; do case "$a" in -*) ;; *) printf \'20480\\t%s\\n\' "$a" ;; esac; done';

/** A home with one safe cache folder, one Xcode archive and two projects' node_modules. */
function fillHome(app) {
  bytesFile(app, 'Library/Caches/com.example.app/cache.bin', 3000);
  bytesFile(app, 'Library/Developer/Xcode/Archives/2024-01-01/App.xcarchive/Info.plist', 500);
  app.file('code/web/node_modules/left-pad/index.js', 'x');
  app.file(`code/${XSS_NAME}/node_modules/a.js`, 'x');
  app.addTool('du', FAKE_DU);
}

async function scan(page, junkRows) {
  await page.click('#cleanup-scan');
  await cleanupDrawn(page, junkRows);
}

const rows = (page) => page.$$eval('#cleanup-cats .clean-cat, #cleanup-devjunk .devjunk-row', (list) => list.map((r) => ({
  key: r.dataset.key || null,
  path: r.dataset.path || null,
  ticked: r.querySelector('input').checked,
  text: r.querySelector('.clean-desc')?.textContent ?? null,
})));

async function tick(page, selector) {
  await page.click(`${selector} .clean-ic`);
}

test('a fresh report, then Free up with safe, review and build-junk rows ticked', async (t) => {
  const dialogs = [];
  const app = await startApp({ beforeLoad: fillHome });
  t.after(() => app.close());
  const { page, home } = app;
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  const calls = watchCalls(page);
  await openView(page, 'cleanup');
  await scan(page, 2);

  const xssJunk = path.join(home, 'code', XSS_NAME, 'node_modules');
  const webJunk = path.join(home, 'code/web/node_modules');
  const found = await rows(page);
  const byKey = Object.fromEntries(found.filter((r) => r.key).map((r) => [r.key, r.ticked]));
  assert.deepEqual(byKey, { 'user-caches': true, 'xcode-archives': false });
  const junk = found.filter((r) => r.path);
  assert.deepEqual(junk.map((r) => r.path).sort(), [webJunk, xssJunk].sort());
  assert.ok(junk.every((r) => !r.ticked), 'build junk starts unticked');

  // A project folder named like markup shows as text and runs nothing.
  assert.equal(junk.find((r) => r.path === xssJunk).text, xssJunk);
  assert.equal(await page.$$eval('#view-cleanup img', (l) => l.length), 0);
  assert.equal(await textOf(page, '#cleanup-devjunk .devjunk-head p'),
    '2 regenerable artifact(s) across your projects · 40.0 MB. Rebuilt by your tools (npm install, cargo build…). Off by default — pick what to free.');

  // The total is the ticked safe category; the toggle opens and closes without ticking.
  const cacheSize = await page.$eval('[data-key="user-caches"] .chk-clean', (c) => Number(c.dataset.size));
  assert.equal(await textOf(page, '#cleanup-total'), await call(page, 'formatBytes', cacheSize));
  assert.equal(await textOf(page, '#cleanup-clean'), `Free up ${await call(page, 'formatBytes', cacheSize)}`);
  const toggle = '[data-key="xcode-archives"] .why-safe';
  await page.click(toggle);
  assert.equal(await textOf(page, toggle), 'Hide');
  assert.equal(await page.$eval('[data-key="xcode-archives"] .chk-clean', (c) => c.checked), false);
  await app.screenshot('cleanup-results');
  await page.click(toggle);
  assert.equal(await textOf(page, toggle), 'Why is it safe to erase?');

  await tick(page, '[data-key="xcode-archives"]');
  await tick(page, `#cleanup-devjunk [data-path="${xssJunk.replaceAll('"', '\\"')}"]`);
  await page.click('#cleanup-clean');
  assert.equal(await answerQuestion(page, true),
    'Clean 3 item(s) from 2 categories now?\n\n1 regenerable item(s) are freed for good; 2 review item(s) go to the Trash instead (reversible), because they may hold data you\'d want back.');
  assert.equal(await toastShown(page), 'success: Done — freed 2.9 KB (1 item) · 2 moved to the Trash.');

  // Only the safe category went for good; the rest is in the Trash, journalled.
  const cache = path.join(home, 'Library/Caches/com.example.app');
  const archive = path.join(home, 'Library/Developer/Xcode/Archives/2024-01-01');
  assert.equal(exists(cache), false);
  assert.equal(exists(archive), false);
  assert.equal(exists(xssJunk), false);
  assert.equal(exists(webJunk), true);
  assert.equal(exists(path.join(home, '.Trash/2024-01-01/App.xcarchive/Info.plist')), true);
  assert.equal(exists(path.join(home, '.Trash/node_modules/a.js')), true);
  assert.deepEqual(calls.of('delete_paths'), [{ paths: [cache] }]);
  assert.deepEqual(calls.of('move_to_trash'), [{ paths: [archive, xssJunk] }]);
  const journal = supportJson(app, 'removals.json');
  assert.deepEqual(journal.map((e) => e.original).sort(), [archive, xssJunk].sort());
  const history = await eventually(() => supportJson(app, 'cleanups.json'));
  assert.equal(history.length, 1);
  assert.equal(history[0].bytes, 3000);
  assert.equal(await page.evaluate(() => localStorage.getItem('keelbrix.totalFreed')), '3000');
  assert.equal(calls.of('refresh_tray_reclaimable').length, 1);

  // The view scans again at once.
  await page.waitForSelector('#cleanup-results:not([hidden])');
  assert.deepEqual(dialogs, []);
  assert.deepEqual(app.pageErrors, []);
});

test('only review rows ticked: nothing deleted; Move to Trash records nothing; no question with confirmations off', async (t) => {
  const app = await startApp({ beforeLoad: fillHome });
  t.after(() => app.close());
  const { page, home } = app;
  const calls = watchCalls(page);
  await openView(page, 'cleanup');
  await scan(page, 2);
  const cache = path.join(home, 'Library/Caches/com.example.app');

  await tick(page, '[data-key="user-caches"]');
  await tick(page, '[data-key="xcode-archives"]');
  await page.click('#cleanup-clean');
  assert.equal(await answerQuestion(page, true),
    'Clean 1 item(s) from 1 category now?\n\n0 regenerable item(s) are freed for good; 1 review item(s) go to the Trash instead (reversible), because they may hold data you\'d want back.');
  assert.equal(await toastShown(page), 'success: Done — 1 moved to the Trash.');
  assert.deepEqual(calls.of('delete_paths'), []);
  assert.equal(exists(cache), true);
  assert.equal(exists(path.join(home, '.Trash/2024-01-01')), true);

  // Confirmations off: Move to Trash acts at once, safe categories included, and records nothing.
  await cleanupDrawn(page, 2);
  await openView(page, 'settings');
  await page.click('#set-confirm');
  await openView(page, 'cleanup');
  assert.equal(await page.$eval('[data-key="user-caches"] .chk-clean', (c) => c.checked), true);
  await page.click('#cleanup-trash');
  assert.equal(await questionOpen(page), false);
  assert.equal(await toastShown(page), 'success: 1 item(s) moved to Trash. Empty the Trash to reclaim the space.');
  assert.equal(await textOf(page, '#cleanup-trash'), 'Move to Trash');
  assert.equal(exists(cache), false);
  assert.equal(exists(path.join(home, '.Trash/com.example.app/cache.bin')), true);
  assert.deepEqual(calls.of('delete_paths'), []);
  assert.deepEqual(calls.of('record_cleanup'), []);
  assert.equal(supportJson(app, 'cleanups.json'), null);
  assert.equal(await page.evaluate(() => localStorage.getItem('keelbrix.totalFreed')), null);
  assert.deepEqual(app.pageErrors, []);
});

test('paths gone since the scan: Free up and Move to Trash say how many were done', async (t) => {
  const app = await startApp({
    beforeLoad: (a) => {
      fillHome(a);
      bytesFile(a, 'Library/Caches/com.example.two/cache.bin', 100);
    },
  });
  t.after(() => app.close());
  const { page, home } = app;
  await openView(page, 'cleanup');
  await scan(page, 2);

  // One of the two cache folders vanishes before Free up: 1 of 2, an error.
  fs.rmSync(path.join(home, 'Library/Caches/com.example.two'), { recursive: true });
  await page.click('#cleanup-clean');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page),
    'error: 1 of 2 cleaned (2.9 KB freed) — the others were skipped (already gone, protected, a link, or not yours).');
  assert.equal(exists(path.join(home, 'Library/Caches/com.example.app')), false);

  // Nothing of the selection left: 0 moved is an error too.
  await cleanupDrawn(page, 2);
  await tick(page, '[data-key="xcode-archives"]');
  fs.rmSync(path.join(home, 'Library/Developer/Xcode/Archives/2024-01-01'), { recursive: true });
  await page.click('#cleanup-trash');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page), 'error: 0 of 1 moved to Trash — they were skipped (already gone, protected, a link, or not yours).');
  assert.equal(exists(path.join(home, '.Trash/2024-01-01')), false);
  assert.deepEqual(app.pageErrors, []);
});

test('an unreadable cache folder and a project search without an answer read as not checked, never tidy', async (t) => {
  let caches;
  const app = await startApp({
    beforeLoad: (a) => {
      bytesFile(a, 'Library/Caches/com.example.app/cache.bin', 3000);
      bytesFile(a, 'Library/Developer/Xcode/Archives/2024-01-01/App.xcarchive/Info.plist', 500);
      caches = path.join(a.home, 'Library/Caches');
      fs.chmodSync(caches, 0);
      a.addTool('find', "printf 'no such format\\n'");
    },
  });
  t.after(() => { fs.chmodSync(caches, 0o755); return app.close(); });
  const { page } = app;
  if (process.getuid?.() === 0) return t.skip('root reads every folder');
  await openView(page, 'cleanup');
  await page.click('#cleanup-scan');
  await page.waitForSelector('#cleanup-devjunk .devjunk-unchecked');
  assert.equal(await textOf(page, '#cleanup-devjunk .devjunk-head'),
    'Project build junk? Couldn\'t check — find gave an answer that could not be read.');
  assert.equal(await page.$eval('#cleanup-devjunk .devjunk-unchecked code', (c) => c.textContent), 'find');

  // Measured nowhere: named with why, nothing to tick, no size; the archive reads as ever.
  const row = '#cleanup-cats .clean-cat[data-key="user-caches"]';
  assert.equal(await textOf(page, `${row} .clean-note`), 'Couldn\'t check — Keelbrix couldn\'t read ~/Library/Caches.');
  assert.equal(await page.$$eval(`${row} input`, (l) => l.length), 0);
  assert.equal(await textOf(page, `${row} .clean-size`), '?');
  assert.equal(await page.$$eval('#cleanup-cats .clean-cat[data-key="xcode-archives"] .clean-note', (l) => l.length), 0);
  assert.ok(!(await textOf(page, '#cleanup-cats')).includes('🎉'));
  assert.equal(await textOf(page, '#cleanup-total'), '0 B');
  await app.screenshot('cleanup-unchecked');
  assert.deepEqual(app.pageErrors, []);
});

test('an empty report: 0 B and both buttons disabled; New scan returns to the hero', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'cleanup');
  await page.click('#cleanup-scan');
  await page.waitForSelector('#cleanup-results:not([hidden])');
  assert.equal(await textOf(page, '#cleanup-cats'), 'Nothing to clean — your Mac is already tidy. 🎉');
  assert.equal(await textOf(page, '#cleanup-total'), '0 B');
  assert.deepEqual(await page.$$eval('#cleanup-clean, #cleanup-trash', (l) => l.map((b) => b.disabled)), [true, true]);
  // The build-junk line goes once its scan has answered with nothing.
  await page.waitForFunction(() => document.getElementById('cleanup-devjunk').textContent === '');
  await page.click('#cleanup-rescan');
  assert.equal(await page.$eval('#cleanup-hero', (e) => e.hidden), false);
  assert.equal(await page.$eval('#cleanup-results', (e) => e.hidden), true);
  assert.deepEqual(app.pageErrors, []);
});

test('freed space on the page, and the home folder shown as ~', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  const calls = watchCalls(page);

  assert.equal(await call(page, 'FREED_KEY'), 'keelbrix.totalFreed');
  assert.equal(await call(page, 'totalFreed'), 0);
  await call(page, 'recordFreed', 0);
  await call(page, 'recordFreed', Number.NaN);
  await call(page, 'recordFreed', 1536.4);
  assert.equal(await call(page, 'totalFreed'), 1536.4);
  await call(page, 'recordFreed', 100);
  assert.equal(await page.evaluate(() => localStorage.getItem('keelbrix.totalFreed')), '1636.4');
  await eventually(() => calls.of('record_cleanup').length >= 2);
  assert.deepEqual(calls.of('record_cleanup'), [{ bytes: 1536 }, { bytes: 100 }]);
  assert.equal(calls.of('refresh_tray_reclaimable').length, 2);

  const cases = [
    ['/Users/ann/code/app/node_modules', '~/code/app/node_modules'],
    ['/Users/ann', '~'],
    ['/Users/ann/', '~/'],
    ['/Users/', '/Users/'],
    ['/Users2/ann/x', '/Users2/ann/x'],
    ['/private/Users/ann/x', '/private/Users/ann/x'],
    ['/Users/ann/Users/bob', '~/Users/bob'],
    ['relative/Users/ann', 'relative/Users/ann'],
  ];
  for (const [input, shown] of cases) assert.equal(await call(page, 'tildePath', input), shown, input);
  assert.deepEqual(app.pageErrors, []);
});
