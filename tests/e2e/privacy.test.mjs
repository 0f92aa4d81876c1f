// The Privacy view: browser traces, ticked by the user, moved to the Trash.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import { watchCalls, answerQuestion, openView, exists, textOf, toastShown } from './views-page.mjs';
import { openProtection, card } from './protection-page.mjs';

const CHROME = 'Library/Application Support/Google/Chrome/Default';
const EDGE = 'Library/Application Support/Microsoft Edge/Default';

function fillHome(app) {
  app.file(`${CHROME}/Preferences`, '{}');
  app.file(`${CHROME}/History`, 'h'.repeat(4096));
  app.file(`${CHROME}/History-journal`, 'j'.repeat(1024));
  app.file(`${CHROME}/History-wal`, 'w'.repeat(1024));
  app.file(`${CHROME}/Cookies`, 'c'.repeat(2048));
  app.file(`${EDGE}/Preferences`, '{}');
  app.file(`${EDGE}/History`, 'e'.repeat(1024));
}

const rowState = (page) => page.$$eval('#privacy-cats .clean-cat', (l) => l.map((r) => [
  r.dataset.key, r.querySelector('.chk-priv').checked, r.querySelector('.clean-count').textContent,
]));

const tick = (page, key) => page.click(`#privacy-cats [data-key="${key}"] .clean-ic`);

test('traces start unticked; the question names each browser once; clearing all ends on the empty note', async (t) => {
  const app = await startApp({ beforeLoad: fillHome });
  t.after(() => app.close());
  const { page, home } = app;
  const calls = watchCalls(page);
  await openView(page, 'privacy');
  await page.click('#privacy-scan');
  await page.waitForSelector('#privacy-results:not([hidden])');

  assert.deepEqual(await rowState(page), [
    ['chrome-history', false, '3 file(s)'],
    ['chrome-cookies', false, '1 file(s)'],
    ['edge-history', false, '1 file(s)'],
  ]);
  assert.equal(await textOf(page, '#privacy-total'), '0');
  assert.equal(await page.$eval('#privacy-clear', (b) => b.disabled), true);

  // A History file with its companions: three paths; declining sends nothing.
  await tick(page, 'chrome-history');
  assert.equal(await textOf(page, '#privacy-total'), '1 · 6.0 KB');
  assert.equal(await textOf(page, '#privacy-clear'), 'Clear 1 to Trash');
  await page.click('#privacy-clear');
  assert.equal(await answerQuestion(page, false),
    'Move 3 privacy file(s) to the Trash?\n\nThis clears the selected traces for: Chrome.\n\n' +
    'Close those browsers first. You\'ll be signed out of websites and history will be cleared. ' +
    'Bookmarks and passwords are not affected — and everything stays recoverable in the Trash.');
  assert.deepEqual(calls.of('move_to_trash'), []);

  await tick(page, 'chrome-cookies');
  await tick(page, 'edge-history');
  await app.screenshot('privacy-results');
  await page.click('#privacy-clear');
  const question = await answerQuestion(page, true);
  assert.match(question, /^Move 5 privacy file\(s\) to the Trash\?\n\nThis clears the selected traces for: Chrome, Edge\.\n\n/);
  assert.equal(await toastShown(page), 'success: Cleared 5 privacy file(s) to the Trash.');
  const chrome = path.join(home, CHROME);
  assert.deepEqual(calls.of('move_to_trash'), [{
    paths: [
      `${chrome}/History`, `${chrome}/History-wal`, `${chrome}/History-journal`,
      `${chrome}/Cookies`, path.join(home, EDGE, 'History'),
    ],
  }]);
  for (const f of ['History', 'History-wal', 'History-journal', 'Cookies']) assert.equal(exists(`${chrome}/${f}`), false, f);
  assert.equal(exists(path.join(home, '.Trash/History-journal')), true);
  assert.equal(exists(`${chrome}/Preferences`), true);

  // The rescan finds nothing left.
  await page.waitForSelector('#privacy-empty:not([hidden])');
  assert.equal(await textOf(page, '#privacy-empty'), '✓ No browser traces found. Your browsers are clean.');
  assert.equal(await page.$$eval('#privacy-cats .clean-cat', (l) => l.length), 0);
  assert.equal(await textOf(page, '#privacy-total'), '0');
  assert.equal(await page.$eval('#privacy-clear', (b) => b.disabled), true);

  // New scan goes back to the hero without scanning.
  const scans = calls.of('privacy_traces').length;
  await page.click('#privacy-rescan');
  assert.equal(await page.$eval('#privacy-hero', (e) => e.hidden), false);
  assert.equal(calls.of('privacy_traces').length, scans);
  assert.deepEqual(app.pageErrors, []);
});

test('a trace gone since the scan: the toast says 2 of 3 moved, as an error', async (t) => {
  const app = await startApp({ beforeLoad: fillHome });
  t.after(() => app.close());
  const { page, home } = app;
  await openView(page, 'privacy');
  await page.click('#privacy-scan');
  await page.waitForSelector('#privacy-results:not([hidden])');
  await tick(page, 'chrome-history');
  fs.rmSync(path.join(home, CHROME, 'History-wal'));
  await page.click('#privacy-clear');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page), 'error: 2 of 3 moved to Trash — the others were skipped (already gone, protected, a link, or not yours).');
  assert.equal(exists(path.join(home, '.Trash/History')), true);
  assert.deepEqual(app.pageErrors, []);
});

test('a failed scan returns to the hero with its toast', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  // The answer of a home folder that cannot be found.
  await page.route('**/ipc/privacy_traces', (route) => route.fulfill({
    status: 200, contentType: 'application/json', body: JSON.stringify({ err: 'Home folder not found.' }),
  }));
  await openView(page, 'privacy');
  await page.click('#privacy-scan');
  assert.equal(await toastShown(page), 'error: Could not read browser data: Home folder not found.');
  assert.equal(await page.$eval('#privacy-hero', (e) => e.hidden), false);
  assert.equal(await page.$eval('#privacy-results', (e) => e.hidden), true);
});

// Without Full Disk Access a browser's folder is there but shut: chmod 000
// stands for it, which root reads all the same.
const asRoot = process.getuid?.() === 0;
const SHUT_WHY = ' can\'t be read. Keelbrix isn\'t allowed to look inside it.';

/** Starts the app with the folders (below home) shut once fill has run; opens them again before the fixture goes. */
async function startShut(t, fill, shut) {
  const app = await startApp({
    beforeLoad: (a) => {
      fill(a);
      for (const rel of shut) fs.chmodSync(path.join(a.home, rel), 0);
    },
  });
  t.after(async () => {
    for (const rel of shut) fs.chmodSync(path.join(app.home, rel), 0o755);
    await app.close();
  });
  return app;
}

test('Safari shut: its row says it could not be checked, has no tick box and is never cleared', { skip: asRoot }, async (t) => {
  const app = await startShut(t, (a) => {
    a.file(`${CHROME}/Preferences`, '{}');
    a.file(`${CHROME}/History`, 'h'.repeat(1024));
    a.file('Library/Safari/History.db', 'x');
  }, ['Library/Safari']);
  const { page, home } = app;
  const calls = watchCalls(page);
  await openView(page, 'privacy');
  await page.click('#privacy-scan');
  await page.waitForSelector('#privacy-results:not([hidden])');
  const rows = await page.$$eval('#privacy-cats .clean-cat', (l) => l.map((r) => ({
    key: r.dataset.key,
    box: !!r.querySelector('.chk-priv'),
    size: r.querySelector('.clean-size')?.textContent ?? null,
    unchecked: [...r.querySelectorAll('.privacy-unchecked')].map((u) => u.textContent),
  })));
  assert.deepEqual(rows, [
    { key: 'chrome-history', box: true, size: '1.0 KB', unchecked: [] },
    { key: 'safari-history', box: false, size: null, unchecked: [`? Couldn't check — ~/Library/Safari${SHUT_WHY}`] },
  ]);
  assert.equal(await page.$eval('#privacy-empty', (e) => e.hidden), true);
  await app.screenshot('privacy-shut');

  // The Safari row does not tick; clearing sends the Chrome history alone.
  await page.click('#privacy-cats [data-key="safari-history"] .clean-ic');
  assert.equal(await textOf(page, '#privacy-total'), '0');
  await tick(page, 'chrome-history');
  await page.click('#privacy-clear');
  assert.match(await answerQuestion(page, true), /^Move 1 privacy file\(s\) to the Trash\?\n\nThis clears the selected traces for: Chrome\./);
  await toastShown(page);
  assert.deepEqual(calls.of('move_to_trash'), [{ paths: [path.join(home, CHROME, 'History')] }]);
  assert.deepEqual(app.pageErrors, []);
});

test('the Protection privacy card: a shut cache folder reads not checked, apart from what it can clear', { skip: asRoot }, async (t) => {
  const app = await startShut(t, (a) => {
    a.file('Library/Caches/com.apple.Safari/Cache.db', 's'.repeat(2048));
    a.file('Library/Caches/Google/Chrome/data_1', 'c'.repeat(4096));
  }, ['Library/Caches/com.apple.Safari']);
  const { page, home } = app;
  const calls = watchCalls(page);
  await openProtection(page);
  await page.evaluate(async () => {
    const { invoke, viewApi } = window.keelbrix;
    viewApi('protection').renderProtPrivacy(await invoke('scan_privacy', {}));
  });
  const found = await card(page, 'privacy');
  assert.deepEqual([found.badge, found.kind], ['4.0 KB', 'warn']);
  const rows = await page.$$eval('#prot-privacy-body .prot-row', (l) => l.map((r) => [
    r.querySelector('b').textContent, r.querySelector('.prot-priv-chk')?.checked ?? null,
    [...r.querySelectorAll('.prot-detail')].map((d) => d.textContent),
  ]));
  assert.deepEqual(rows, [
    ['Safari', null, [`? Couldn't check — ~/Library/Caches/com.apple.Safari${SHUT_WHY}`]],
    ['Google Chrome', true, ['1 location(s)']],
  ]);
  await page.click('#prot-privacy-body .prot-priv-clean');
  assert.match(await answerQuestion(page, false), /^Permanently clear 1 browser trace location\(s\)\?/);

  // Only the shut folder left: never "Clean".
  fs.rmSync(path.join(home, 'Library/Caches/Google'), { recursive: true });
  await page.evaluate(async () => {
    const { invoke, viewApi } = window.keelbrix;
    viewApi('protection').renderProtPrivacy(await invoke('scan_privacy', {}));
  });
  const shut = await card(page, 'privacy');
  assert.deepEqual([shut.badge, shut.kind], ['Not checked', 'unchecked']);
  assert.equal(shut.body.includes('✓'), false);
  assert.deepEqual(calls.of('delete_paths'), []);
  assert.deepEqual(app.pageErrors, []);
});
