// The Tools grid: its cards, their questions, the run states and the Empty
// Trash card that always asks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { watchCalls, answerQuestion, openView, textOf, toastShown, questionOpen } from './views-page.mjs';
import { cannedCommands } from './care-page.mjs';

const GRID = [
  ['flush_dns', '🌐', 'Flush DNS cache'], ['quicklook', '🖼️', 'Rebuild QuickLook'],
  ['restart_finder', '🗂️', 'Restart Finder'], ['restart_dock', '📱', 'Restart Dock'],
  ['purge_clipboard', '📋', 'Clear clipboard'], ['rebuild_launchservices', '🧩', 'Rebuild “Open With”'],
  ['flush_font_cache', '🔤', 'Clear font caches'], ['flush_mdns', '📡', 'Restart mDNS'],
  ['reclaim_snapshots', '🧊', 'Reclaim disk snapshots'], ['dup_apps', '📦', 'Find duplicate apps'],
  ['sim_cleanup', '📲', 'Clean iOS Simulators'], ['lang_scan', '🌍', 'Scan language files'],
  ['wipe_free_space', '🧯', 'Wipe free space'], ['empty_trash', '🗑️', 'Empty Trash'],
];
const WIPE_ANSWER = 'On this Mac\'s APFS SSD, wiping free space isn\'t supported — and isn\'t needed: TRIM plus FileVault encryption already make deleted files unrecoverable. Turn on FileVault (in Protection) for full-disk protection.';

test('Tools: grid, questions, Done then Run after 1600 ms, errors, Empty Trash always asks', async (t) => {
  let table;
  const app = await startApp({
    beforeLoad: async (a) => {
      await a.context.clock.install();
      table = await cannedCommands(a.context, {});
    },
  });
  t.after(() => app.close());
  const { page } = app;
  const calls = watchCalls(page);
  await openView(page, 'tools');
  assert.deepEqual(await page.$$eval('#tools-grid .tool-card', (l) => l.map((c) => [
    c.id.replace(/^tool-/, ''), c.querySelector('.tool-ic').textContent, c.querySelector('.tool-name').textContent])), GRID);
  assert.equal(await page.$eval('#tool-empty_trash', (c) => c.classList.contains('danger')), true);
  assert.equal(await textOf(page, '#tool-empty_trash .tool-desc'), 'Permanently remove items in the Trash.');
  await app.screenshot('tools-grid');

  // A "no" runs nothing.
  await page.click('#tool-flush_dns');
  assert.equal(await answerQuestion(page, false), 'Run “Flush DNS cache”?');
  assert.equal(calls.of('run_tool').length, 0);

  // Wipe free space: its own question, the back end's fixed answer, Done ✓, Run again 1600 ms later.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await page.click('#tool-wipe_free_space');
  assert.equal(await answerQuestion(page, true), 'Wipe free space now?\n\nThis overwrites unused disk space so previously-deleted files can\'t be recovered. On Windows it can take a while; your own files aren\'t touched.');
  assert.equal(await toastShown(page), `success: ${WIPE_ANSWER}`);
  const label = (id) => page.$eval(`#tool-${id} .tool-run`, (l) => l.textContent);
  assert.equal(await label('wipe_free_space'), 'Done ✓');
  await page.clock.runFor(1599);
  assert.equal(await label('wipe_free_space'), 'Done ✓');
  await page.clock.runFor(1);
  assert.equal(await label('wipe_free_space'), 'Run');
  assert.equal(await page.$eval('#tool-wipe_free_space', (c) => c.classList.contains('running')), false);

  // run_tool: the answer as a toast; an error leaves "Run" at once.
  table.run_tool = ({ id }) => (id === 'dup_apps' ? { ok: 'No duplicate apps found — every app lives in one place.' } : { err: 'No home directory' });
  await page.click('#tool-dup_apps');
  assert.equal(await answerQuestion(page, true), 'Run “Find duplicate apps”?');
  assert.equal(await toastShown(page), 'success: No duplicate apps found — every app lives in one place.');
  assert.equal(await label('dup_apps'), 'Done ✓');
  await page.click('#tool-lang_scan');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page), 'error: No home directory');
  assert.equal(await label('lang_scan'), 'Run');
  assert.deepEqual(calls.of('run_tool'), [{ id: 'dup_apps' }, { id: 'lang_scan' }]);

  // With confirmations off the tools run at once, but emptying the Trash still asks.
  await page.evaluate(() => { window.keelbrix.prefs.confirm = false; });
  await page.clock.runFor(1600);
  await page.click('#tool-flush_dns');
  await toastShown(page);
  assert.equal(await questionOpen(page), false);
  assert.deepEqual(calls.of('run_tool').at(-1), { id: 'flush_dns' });
  await page.click('#tool-empty_trash');
  assert.equal(await answerQuestion(page, false), 'Emptying the Trash is permanent. Continue?');
  assert.equal(calls.of('empty_trash').length, 0);
  assert.deepEqual(app.pageErrors, []);
});
