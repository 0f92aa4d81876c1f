// The Smart Scan's timing and its ways out: the 720 ms minimum and the 180 s
// limit on the page clock, answers of the wrong shape, stopping during stage
// 2, leaving through the sidebar, and closing refused while Run is moving items.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { watchCalls, answerQuestion, toastShown, holdCommand } from './views-page.mjs';
import {
  STAGE_IDS, fillHome, pressDock, dock, cards, cardOf, intro, experienceOpen, waitKicker, waitCardState,
  answerWith, quickStages, history, holdAnswer, CLUTTER,
} from './smart-scan-page.mjs';

const JUNK = { root: '', total_size: 5000, file_count: 4, dir_count: 1, by_type: [], categories: [{ key: 'caches', label: 'Caches', size: 5000, count: 4, files: [] }] };
const TRACES = { root: '', total_size: 9000, file_count: 2, dir_count: 0, by_type: [], categories: [{ key: 'chrome', label: 'Chrome', size: 9000, count: 2, files: [] }] };
const state = async (page, id) => (await cardOf(page, id)).state;
const realPause = (ms) => new Promise((r) => setTimeout(r, ms));

test('page clock: a quick answer shows 720 ms, a held one is skipped at 180 s and its late answer ignored', async (t) => {
  const app = await startApp({ beforeLoad: (a) => a.context.clock.install() });
  t.after(() => app.close());
  const { page } = app;
  // The applications stage answers something that is not a list: a failed check.
  await quickStages(page, { list_apps: { ok: 'not a list' } });
  const junk = await holdAnswer(page, 'scan_system_junk', { ok: JUNK });
  const traces = await holdAnswer(page, 'scan_privacy', { ok: TRACES });
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));

  await pressDock(page);
  await junk.arrived;
  await waitCardState(page, 'cleanup', 'Scanning');
  await page.clock.runFor(100);
  junk.release();
  await page.waitForResponse(/\/ipc\/scan_system_junk$/);
  await realPause(300); // the answer reaches the page; its clock stays where it is
  assert.equal(await state(page, 'cleanup'), 'Scanning');
  await page.clock.runFor(619);
  assert.equal(await state(page, 'cleanup'), 'Scanning');
  await page.clock.runFor(1);
  await waitCardState(page, 'cleanup', 'Complete', 5000);
  assert.equal((await cardOf(page, 'cleanup')).metric, '4.9 KB');

  await traces.arrived;
  await waitCardState(page, 'protection', 'Scanning');
  await page.clock.runFor(179999);
  assert.equal(await state(page, 'protection'), 'Scanning');
  await page.clock.runFor(1);
  await waitCardState(page, 'protection', 'Skipped', 5000);
  const skipped = await cardOf(page, 'protection');
  assert.deepEqual([skipped.metric, skipped.detail], ['Skipped', 'This check could not finish safely.']);
  // The scan went on; the late answer changes nothing.
  await waitCardState(page, 'performance', 'Scanning', 5000);
  traces.release();
  await page.waitForResponse(/\/ipc\/scan_privacy$/);

  await page.clock.resume();
  await waitKicker(page, 'SMART SCAN COMPLETE');
  assert.deepEqual((await cards(page)).map((c) => [c.id, c.state, c.metric, c.review]), [
    ['cleanup', 'Complete', '4.9 KB', 'enabled'],
    ['protection', 'Skipped', 'Skipped', null],
    ['performance', 'Complete', 'Optimized', 'enabled'],
    ['applications', 'Skipped', 'Skipped', null],
    ['clutter', 'Complete', 'No copies', 'enabled'],
    ['lookalikes', 'Complete', 'No look-alikes', 'enabled'],
  ]);
  const end = await intro(page);
  assert.equal(end.subtitle, '4.9 KB can be reviewed — nothing has been removed.');
  assert.equal((await history(page))[0].protection, 'Skipped');
  // The Review of a skipped card is not there to press; the others are.
  assert.equal(await page.$eval('#ss-card-protection .ss-review', (b) => b.hidden), true);
  assert.deepEqual(app.pageErrors, []);
});

test('stopping during stage 2: the pause, waiting cards, a paused history entry; Scan starts afresh', async (t) => {
  const app = await startApp({ sysroot: true, beforeLoad: (a) => fillHome(a) });
  t.after(() => app.close());
  const { page } = app;
  const calls = watchCalls(page);
  const privacy = await holdCommand(page, 'scan_privacy');
  await pressDock(page);
  await privacy.arrived;
  await pressDock(page); // Stop
  await page.waitForFunction(() => document.getElementById('smart-scan').dataset.mode === 'stopping');
  assert.deepEqual(await dock(page), { mode: 'stopping', label: 'Stopping', sign: '…', tip: 'Finishing the current check', disabled: true });
  assert.equal((await intro(page)).footnote, 'Finishing the current local check, then the scan will stop safely.');
  assert.equal(calls.of('cancel_scan').length, 1);
  privacy.release();

  await waitKicker(page, 'SCAN PAUSED · 2 CHECKS READY');
  assert.deepEqual((await cards(page)).map((c) => [c.id, c.state, c.review]), [
    ['cleanup', 'Complete', 'enabled'], ['protection', 'Complete', 'enabled'], ['performance', 'Waiting', null],
    ['applications', 'Waiting', null], ['clutter', 'Waiting', null], ['lookalikes', 'Waiting', null]]);
  const paused = await intro(page);
  assert.equal(paused.title, 'Here’s what we found before stopping.');
  assert.equal(paused.footnote, 'Use Scan to start again, or review any completed card.');
  assert.deepEqual(calls.of('list_startup_items'), []);
  assert.deepEqual(await dock(page), { mode: 'scan', label: 'Scan', sign: '→', tip: 'Start Smart Scan', disabled: false });
  const [entry] = await history(page);
  assert.equal(entry.stopped, true);
  assert.deepEqual([entry.performance, entry.applications, entry.clutter], ['—', '—', '—']);
  await app.screenshot('smart-scan-paused');

  // A new scan clears the stop request and runs all six.
  await pressDock(page);
  assert.deepEqual((await cards(page)).slice(1).map((c) => c.state), ['Waiting', 'Waiting', 'Waiting', 'Waiting', 'Waiting']);
  await waitKicker(page, 'SMART SCAN COMPLETE');
  assert.deepEqual((await cards(page)).map((c) => c.state), STAGE_IDS.map(() => 'Complete'));
  assert.equal((await history(page)).length, 2);
  assert.deepEqual(app.pageErrors, []);
});

test('the sidebar during a scan abandons it without history; closing is refused while Run moves items', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  const calls = watchCalls(page);
  await quickStages(page, {
    scan_system_junk: { ok: JUNK },
    scan_personal_duplicates: { ok: CLUTTER },
  });
  const traces = await holdAnswer(page, 'scan_privacy', { ok: TRACES });
  await pressDock(page);
  await traces.arrived;
  await page.click('#nav .nav-item[data-view="cleanup"]');
  await page.waitForSelector('#view-cleanup.active');
  assert.equal(await experienceOpen(page), false);
  traces.release();
  await page.waitForResponse(/\/ipc\/scan_privacy$/);

  // Back on the dashboard, Scan starts from the first stage.
  await page.click('#nav .nav-item[data-view="care"]');
  await page.waitForSelector('#view-care.active');
  assert.equal((await dock(page)).mode, 'scan');
  await pressDock(page);
  await waitCardState(page, 'cleanup', 'Scanning');
  assert.deepEqual((await cards(page)).map((c) => c.state), ['Scanning', 'Waiting', 'Waiting', 'Waiting', 'Waiting', 'Waiting']);
  await waitKicker(page, 'SMART SCAN COMPLETE');
  assert.equal((await history(page)).length, 1); // the abandoned scan wrote none
  assert.equal(calls.of('list_startup_items').length, 1);

  // Run, held: the running display; the back button and the sidebar are refused with the toast.
  const run = await holdAnswer(page, 'run_smart_care', { ok: { deleted: 12, moved: 3, failed: 1, freed: 2048 } });
  await pressDock(page);
  await answerQuestion(page, true);
  await run.arrived;
  assert.deepEqual(await dock(page), { mode: 'running', label: 'Running', sign: '…', tip: 'Moving reviewed items to the Trash', disabled: true });
  assert.deepEqual(await intro(page), {
    kicker: 'RUNNING SMART CARE',
    title: 'Taking care of everything safe…',
    subtitle: 'Freeing caches & logs and tidying extra duplicate copies.',
    footnote: 'Caches are freed for good; duplicates go to the Trash. Performance and applications are never changed automatically.',
    progress: 100,
  });
  assert.deepEqual((await cards(page)).map((c) => [c.id, c.state, c.review]), [
    ['cleanup', 'Running', 'disabled'], ['protection', 'Running', 'disabled'], ['performance', 'Review only', 'enabled'],
    ['applications', 'Review only', 'enabled'], ['clutter', 'Running', 'disabled'], ['lookalikes', 'Review only', 'enabled']]);
  await page.click('#smart-scan-back');
  assert.equal(await toastShown(page), 'error: Smart Care is still moving reviewed items safely. Please wait.');
  await page.click('#nav .nav-item[data-view="trash"]');
  assert.equal(await toastShown(page), 'error: Smart Care is still moving reviewed items safely. Please wait.');
  await app.fireTray('tray_clean');
  assert.equal(await toastShown(page), 'error: Smart Care is still moving reviewed items safely. Please wait.');
  assert.equal(await experienceOpen(page), true);
  assert.ok(await page.$('#view-care.active'));
  assert.ok(await page.$('#nav .nav-item.active[data-view="care"]'));

  // The copies: the second and third of the group of three; none of the group of one; no empty path.
  assert.deepEqual(calls.of('run_smart_care'), [{ duplicatePaths: ['/u/Documents/a copy.txt', '/u/Desktop/a.txt'] }]);
  run.release();
  await waitKicker(page, 'SMART CARE COMPLETE');
  const done = await intro(page);
  assert.equal(done.title, '2.0 KB freed.');
  assert.equal(done.subtitle, '12 cache/log item(s) cleared · 3 duplicate(s) moved to Trash · 1 skipped.');
  assert.equal(await toastShown(page), 'success: Smart Care complete — 2.0 KB freed.');
  assert.deepEqual(calls.of('record_cleanup'), [{ bytes: 2048 }]);
  assert.deepEqual(app.pageErrors, []);
});

test('Run answering a message: another try offered, cards back to review, the dock stays on Run', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  const calls = watchCalls(page);
  await quickStages(page, { scan_system_junk: { ok: JUNK } });
  // A program named in the message shows as code, not between backticks.
  await answerWith(page, 'run_smart_care', { err: "Couldn't locate your home folder: `dscl` did not answer." });
  await pressDock(page);
  await waitKicker(page, 'SMART SCAN COMPLETE');
  const before = await cards(page);
  await pressDock(page);
  // No: nothing runs.
  await answerQuestion(page, false);
  assert.deepEqual(calls.of('run_smart_care'), []);
  assert.equal((await dock(page)).mode, 'run');

  await pressDock(page);
  await answerQuestion(page, true);
  assert.equal(await toastShown(page), "error: Couldn't locate your home folder: `dscl` did not answer.");
  assert.deepEqual(await intro(page), {
    kicker: 'SMART SCAN COMPLETE',
    title: 'Smart Care needs another try.',
    subtitle: 'No permanent deletion occurred. Review the message and try Run again.',
    footnote: "Couldn't locate your home folder: dscl did not answer.",
    progress: 100,
  });
  assert.deepEqual(await page.$$eval('#ss-footnote code', (l) => l.map((c) => c.textContent)), ['dscl']);
  assert.deepEqual(await cards(page), before);
  assert.deepEqual(await dock(page), { mode: 'run', label: 'Run', sign: '→', tip: 'Run all recommended care tasks', disabled: false });
  assert.deepEqual(calls.of('record_cleanup'), []);
  // The back button works again once Run has answered.
  await page.click('#smart-scan-back');
  assert.equal(await experienceOpen(page), false);
  assert.deepEqual(app.pageErrors, []);
});
