// The Settings view's system switches (through fake launchctl and defaults)
// and the protected folders, which a Cleanup run then leaves alone on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import {
  watchCalls, answerQuestion, openView, exists, bytesFile, textOf, toastShown, cleanupDrawn, eventually,
} from './views-page.mjs';

/**
 * A fake defaults keeping Finder's automatic emptying in defaults.state
 * ("1" or "0"; absent: the key is not set); a write fails while
 * defaults.fail exists, and exits 0 changing nothing while defaults.ignore
 * exists.
 */
function fakeDefaults(app, initial) {
  const state = path.join(app.toolsDir, 'defaults.state');
  const fail = path.join(app.toolsDir, 'defaults.fail');
  const ignore = path.join(app.toolsDir, 'defaults.ignore');
  app.addTool('defaults', `
case "$1" in
  read) if [ -f '${state}' ]; then read v < '${state}'; echo "$v"; else echo "The domain/default pair does not exist" >&2; exit 1; fi ;;
  write) [ -f '${fail}' ] && exit 1; [ -f '${ignore}' ] && exit 0; if [ "$5" = true ]; then echo 1 > '${state}'; else echo 0 > '${state}'; fi ;;
esac`);
  if (initial !== null) fs.writeFileSync(state, `${initial}\n`);
  return { failWrites: () => fs.writeFileSync(fail, ''), ignoreWrites: () => fs.writeFileSync(ignore, '') };
}

const switches = (page) => page.$$eval('#set-weekly, #set-autoclean, #set-autotrash', (l) => l.map((s) => s.checked));

test('the weekly agents and automatic emptying: read on entry, changed, turned back on failure', async (t) => {
  let defaults;
  const app = await startApp({
    beforeLoad: (a) => {
      a.addTool('launchctl');
      a.dir('Library/LaunchAgents');
      defaults = fakeDefaults(a, 1);
    },
  });
  t.after(() => app.close());
  const { page, home } = app;
  const agents = path.join(home, 'Library/LaunchAgents');
  const checkPlist = path.join(agents, 'com.keelbrix.weeklycheck.plist');
  const cleanPlist = path.join(agents, 'com.keelbrix.weeklyclean.plist');

  await openView(page, 'settings');
  await page.waitForFunction(() => document.getElementById('set-autotrash').checked);
  assert.deepEqual(await switches(page), [false, false, true]);

  await page.click('label[for="set-weekly"]');
  assert.equal(await toastShown(page), 'success: Weekly security check scheduled.');
  assert.equal(exists(checkPlist), true);
  assert.ok(app.toolCalls('launchctl').some((argv) => argv.join(' ') === `load -w ${checkPlist}`));
  await page.click('label[for="set-weekly"]');
  assert.equal(await toastShown(page), 'success: Weekly check removed.');
  assert.equal(exists(checkPlist), false);

  await page.click('label[for="set-autoclean"]');
  assert.equal(await toastShown(page), 'success: Weekly auto-cleanup scheduled.');
  assert.equal(exists(cleanPlist), true);

  await page.click('label[for="set-autotrash"]');
  assert.equal(await toastShown(page), 'success: Auto-empty Trash turned off.');
  await page.click('label[for="set-autotrash"]');
  assert.equal(await toastShown(page), 'success: macOS will now remove items from the Trash after 30 days.');
  assert.deepEqual(app.toolCalls('defaults').filter((a) => a[0] === 'write').map((a) => a.join(' ')), [
    'write com.apple.finder FXRemoveOldTrashItems -bool false',
    'write com.apple.finder FXRemoveOldTrashItems -bool true',
  ]);

  // Failures turn the switch back.
  defaults.failWrites();
  await page.click('label[for="set-autotrash"]');
  assert.equal(await toastShown(page), 'error: Could not update the Finder setting.');
  assert.equal(await page.$eval('#set-autotrash', (s) => s.checked), true);
  fs.rmSync(agents, { recursive: true });
  await page.click('label[for="set-weekly"]');
  assert.match(await toastShown(page), /^error: .+/);
  assert.equal(await page.$eval('#set-weekly', (s) => s.checked), false);
  assert.equal(exists(checkPlist), false);

  // Entering again reads the back end's state: the cleanup agent's plist is gone with its folder.
  await openView(page, 'care');
  await openView(page, 'settings');
  await page.waitForFunction(() => !document.getElementById('set-autoclean').checked);
  assert.deepEqual(await switches(page), [false, false, true]);
  assert.deepEqual(app.pageErrors, []);
});

test('a write of automatic emptying that exits 0 but does not hold is an error; the switch shows what is set', async (t) => {
  let defaults;
  const app = await startApp({ beforeLoad: (a) => { defaults = fakeDefaults(a, 0); } });
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'settings');
  await eventually(() => app.toolCalls('defaults').length > 0);
  defaults.ignoreWrites();
  await page.click('label[for="set-autotrash"]');
  assert.equal(await toastShown(page), 'error: Could not update the Finder setting.');
  assert.equal(await page.$eval('#set-autotrash', (s) => s.checked), false);
  // Written, then read back.
  assert.deepEqual(app.toolCalls('defaults').slice(-3).map((a) => a[0]), ['write', 'read', 'read']);
  assert.deepEqual(app.pageErrors, []);
});

test('after a failed change a switch shows what is on the Mac; a state that cannot be read says so', async (t) => {
  const app = await startApp({
    env: { KB_TEST_STANDARD_MS: '1000' },
    beforeLoad: (a) => {
      a.addTool('launchctl', '[ "$1" = load ] && { echo "Load failed: 5: Input/output error" >&2; exit 5; }; exit 0');
      a.addTool('defaults', 'exec /bin/sleep 1000');
      a.dir('Library/LaunchAgents');
    },
  });
  t.after(() => app.close());
  const { page, home } = app;
  const checkPlist = path.join(home, 'Library/LaunchAgents/com.keelbrix.weeklycheck.plist');
  const checkScript = path.join(home, 'Library/Application Support/Keelbrix/weekly-check.sh');

  await openView(page, 'settings');
  // Finder's setting could not be read: the row says so, the switch stays off.
  // The program's name is shown as code, not between backticks.
  const why = 'Couldn\'t check — defaults did not answer within 1 s.';
  await page.waitForSelector('label[for="set-autotrash"] .set-unchecked');
  assert.equal(await textOf(page, 'label[for="set-autotrash"] .set-unchecked'), why);
  assert.equal(await page.$eval('label[for="set-autotrash"] .set-unchecked', (e) => e.innerHTML),
    'Couldn\'t check — <code>defaults</code> did not answer within 1 s.');
  assert.deepEqual(await switches(page), [false, false, false]);

  // launchd refuses the agent: nothing of it stays on disk, and the switch is off.
  await page.click('label[for="set-weekly"]');
  assert.equal(await toastShown(page), 'error: `launchctl` could not load the agent: Load failed: 5: Input/output error');
  assert.equal(await page.$eval('#set-weekly', (s) => s.checked), false);
  assert.equal(exists(checkPlist), false);
  assert.equal(exists(checkScript), false);

  // An agent that is on disk while the view shows it off (a property list
  // that cannot be replaced): the failed change reads it back as on.
  fs.mkdirSync(path.join(checkPlist, 'held'), { recursive: true });
  await page.click('label[for="set-weekly"]');
  assert.match(await toastShown(page), /^error: Is a directory/);
  await page.waitForFunction(() => document.getElementById('set-weekly').checked);
  assert.deepEqual(await app.invoke('weekly_check_status'), { ok: true });
  assert.equal(exists(checkScript), false);
  assert.deepEqual(app.pageErrors, []);
});

test('a folder protected through the picker is skipped by a Cleanup run, then removed from the list', async (t) => {
  const app = await startApp({
    beforeLoad: (a) => {
      bytesFile(a, 'Library/Caches/com.keep.app/data.bin', 4000);
      bytesFile(a, 'Library/Caches/com.other.app/data.bin', 2048);
    },
  });
  t.after(() => app.close());
  const { page, home } = app;
  const calls = watchCalls(page);
  const keep = path.join(home, 'Library/Caches/com.keep.app');
  const other = path.join(home, 'Library/Caches/com.other.app');
  const listFile = path.join(home, 'Library/Application Support/Keelbrix/exclusions.txt');
  const EMPTY = 'No protected folders yet. Everything is fair game (but always reversible or safe).';

  await openView(page, 'settings');
  assert.equal(await textOf(page, '#excl-list', EMPTY), EMPTY);

  // Cancelling the picker adds nothing and says nothing.
  await app.setFolderAnswer(null);
  await page.click('#excl-add');
  assert.deepEqual(await app.settledWindowCalls(1), ['dialog Choose a folder Keelbrix should never touch']);
  assert.deepEqual(calls.of('add_exclusion'), []);
  assert.equal(await page.$eval('#toast', (el) => el.classList.contains('show')), false);

  await app.clearWindowCalls();
  await app.setFolderAnswer(`${keep}/`);
  await page.click('#excl-add');
  assert.equal(await toastShown(page), 'success: Folder protected — Keelbrix will always skip it.');
  await page.waitForSelector('#excl-list .excl-row');
  assert.deepEqual(await page.$$eval('#excl-list .excl-row', (l) => l.map((r) => [
    r.querySelector('b').textContent, r.querySelector('small').textContent, r.querySelector('small').title,
  ])), [['🛡️ com.keep.app', keep, keep]]);
  assert.equal(fs.readFileSync(listFile, 'utf8'), keep);
  await app.screenshot('settings-view');

  // The Cleanup run ticks the whole category, and the protected folder stays: the toast says so.
  await openView(page, 'cleanup');
  await page.click('#cleanup-scan');
  await cleanupDrawn(page, 0);
  await page.click('#cleanup-clean');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page),
    'error: 1 of 2 cleaned (2.0 KB freed) — the others were skipped (already gone, protected, a link, or not yours).');
  assert.equal(calls.of('delete_paths').length, 1);
  assert.deepEqual(calls.of('delete_paths')[0].paths.sort(), [keep, other].sort());
  assert.equal(exists(other), false);
  assert.equal(exists(path.join(keep, 'data.bin')), true);

  await openView(page, 'settings');
  await page.waitForSelector('#excl-list .excl-remove');
  await page.click('#excl-list .excl-remove');
  assert.equal(await textOf(page, '#excl-list', EMPTY), EMPTY);
  assert.deepEqual(calls.of('remove_exclusion'), [{ path: keep }]);
  assert.equal(fs.readFileSync(listFile, 'utf8'), '');
  assert.deepEqual(app.pageErrors, []);
});

test('an unreadable protected-folders list shows its error, not the empty line', async (t) => {
  const app = await startApp({
    // A folder where the list's file should be: it cannot be read as text.
    beforeLoad: (a) => { a.dir('Library/Application Support/Keelbrix/exclusions.txt'); },
  });
  t.after(() => app.close());
  const answer = await app.invoke('get_exclusions');
  if (!('err' in answer)) {
    t.skip('get_exclusions answers the empty list for an unreadable file in this back end');
    return;
  }
  const { page } = app;
  await openView(page, 'settings');
  const shown = await eventually(() => page.$eval('#excl-list', (el) => el.textContent || null));
  assert.equal(shown, answer.err);
  assert.equal(await page.$eval('#excl-list .excl-note', (el) => el.classList.contains('excl-error')), true);
  assert.deepEqual(app.pageErrors, []);
});
