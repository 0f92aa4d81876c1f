// The Smart Scan against the real back end on a fixture home: the six stages
// end to end with their summaries and the plan, then Run checked on the disk
// and in the undo journal; without Full Disk Access the personal stages wait
// for the access and Run sends no copies.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import {
  watchCalls, answerQuestion, supportJson, exists, toastShown, hasCommand, holdCommand, eventually,
} from './views-page.mjs';
import {
  STAGE_IDS, STAGE_COMMANDS, fillHome, pressDock, dock, cards, cardOf, intro, experienceOpen, waitKicker,
  waitCardState, answerWith, history, tree, dashboard, dashboardSettled,
} from './smart-scan-page.mjs';

const RUN_QUESTION = 'Run all safe Smart Care recommendations now?\n\n' +
  'Regenerable caches & logs are freed for good (your apps rebuild them automatically). ' +
  'Any duplicate copies go to the Trash, so they stay recoverable.';

test('a full scan on the fixture: six stages, the plan, history; Run frees caches and trashes copies', async (t) => {
  const app = await startApp({ sysroot: true, beforeLoad: (a) => fillHome(a) });
  t.after(() => app.close());
  const { page, home } = app;
  const calls = watchCalls(page);
  assert.deepEqual(await dock(page), { mode: 'scan', label: 'Scan', sign: '→', tip: 'Start Smart Scan', disabled: false });

  await dashboardSettled(page);
  // Catch the scan in stage 2.
  const privacy = await holdCommand(page, 'scan_privacy');
  await pressDock(page);
  assert.equal(await experienceOpen(page), true);
  await privacy.arrived;
  await waitCardState(page, 'protection', 'Scanning');
  const scanning = await intro(page);
  assert.deepEqual(scanning, {
    kicker: 'SYSTEM CARE · 2 OF 6',
    title: 'Checking browser traces…',
    subtitle: 'Looking locally for rebuildable browser cache data.',
    footnote: 'Processing locally on this Mac. No data leaves your device.',
    progress: 17,
  });
  // The active card first, then the finished one, then the waiting ones.
  assert.deepEqual((await cards(page)).map((c) => [c.id, c.num, c.state]), [
    ['protection', '02', 'Scanning'], ['cleanup', '01', 'Complete'], ['performance', '03', 'Waiting'],
    ['applications', '04', 'Waiting'], ['clutter', '05', 'Waiting'], ['lookalikes', '06', 'Waiting']]);
  assert.deepEqual(await dock(page), {
    mode: 'scanning', label: 'Scanning', sign: '17%', tip: 'Stop after the current check', disabled: false,
  });
  await app.screenshot('smart-scan-scanning');
  privacy.release();

  await waitKicker(page, 'SMART SCAN COMPLETE');
  // Caches 4000 + 2000, a log of 1000; one browser cache of 3000; one group of three 1500-byte copies.
  assert.deepEqual((await cards(page)).map((c) => [c.id, c.state, c.metric, c.detail, c.review]), [
    ['cleanup', 'Complete', '6.8 KB', '3 files ready to review', 'enabled'],
    ['protection', 'Complete', '2.9 KB', '1 browser traces to review', 'enabled'],
    ['performance', 'Complete', '1 items', 'Startup items available to review', 'enabled'],
    ['applications', 'Complete', '1 apps', (await cardOf(page, 'applications')).detail, 'enabled'],
    ['clutter', 'Complete', '2.9 KB', '1 duplicate group across your files', 'enabled'],
    ['lookalikes', 'Complete', (await cardOf(page, 'lookalikes')).metric, '1 look-alike set in your photos', 'enabled'],
  ]);
  assert.match((await cardOf(page, 'applications')).detail, /^\d[\d.]* (B|KB) measured on this Mac$/);
  assert.deepEqual(await intro(page), {
    kicker: 'SMART SCAN COMPLETE',
    title: 'Your Mac has a clear plan.',
    subtitle: '12.7 KB can be reviewed — nothing has been removed.', // 7000 + 3000 + 3000
    footnote: 'Run cleans every safe recommendation at once. Performance and apps remain review-only.',
    progress: 100,
  });
  assert.deepEqual(await dock(page), { mode: 'run', label: 'Run', sign: '→', tip: 'Run all recommended care tasks', disabled: false });
  // Each stage's command once, in order, after one begin_scan and one access probe.
  const stageCalls = ['begin_scan', 'access_status', ...STAGE_IDS.map((id) => STAGE_COMMANDS[id])];
  const order = calls.map((c) => c.cmd).filter((c) => stageCalls.includes(c));
  assert.deepEqual(order.slice(order.indexOf('begin_scan')), stageCalls);
  const [entry, ...older] = await history(page);
  assert.deepEqual(older, []);
  assert.deepEqual({ ...entry, at: typeof entry.at }, {
    at: 'string', stopped: false, opportunity: 13000, cleanup: '6.8 KB', protection: '2.9 KB',
    performance: '1 items', applications: '1 apps', clutter: '2.9 KB',
  });
  assert.ok(Math.abs(Date.parse(entry.at) - Date.now()) < 60000);
  // The dashboard below got the first three stages' figures and the plan's line.
  assert.deepEqual(await dashboard(page), {
    junk: ['6.8 KB', '3 files ready to review'],
    protection: ['2.9 KB', '1 browser traces to review', 'care-card-value warn'],
    perf: '1 items',
    status: ['✨', 'Smart Scan complete', 'Found 12.7 KB to review across your Mac.'],
  });
  await app.screenshot('smart-scan-complete');

  if (!await hasCommand(app, 'run_smart_care')) {
    t.diagnostic('run_smart_care is not in this build: the Run on the disk is not checked');
    return;
  }
  const docs = path.join(home, 'Documents');
  const before = tree(home);
  await pressDock(page);
  assert.equal(await answerQuestion(page, true), RUN_QUESTION);
  await waitKicker(page, 'SMART CARE COMPLETE');
  assert.equal(await toastShown(page), 'success: Smart Care complete — 9.8 KB freed.');
  const after = tree(home);

  // The copies sent: the second and third file of the group, in the scan's order.
  const sent = calls.of('run_smart_care');
  assert.equal(sent.length, 1);
  const copies = sent[0].duplicatePaths;
  assert.equal(copies.length, 2);
  const order2 = calls.map((c) => c.cmd).filter((c) => c !== 'quarantine_scan' && c !== 'scan_progress');
  assert.equal(order2[order2.indexOf('run_smart_care') - 1], 'begin_scan');
  const kept = ['report.pdf', 'report copy.pdf', 'report (2).pdf'].map((n) => path.join(docs, n)).filter((p) => !copies.includes(p));
  assert.equal(kept.length, 1);
  assert.ok(exists(kept[0]));
  for (const p of copies) {
    assert.equal(exists(p), false, p);
    assert.ok(exists(path.join(home, '.Trash', path.basename(p))), p);
  }
  // Caches, logs and the browser cache below Application Support are gone for good.
  assert.deepEqual(fs.readdirSync(path.join(home, 'Library/Caches')), []);
  assert.deepEqual(fs.readdirSync(path.join(home, 'Library/Logs')), []);
  assert.equal(exists(path.join(home, 'Library/Application Support/Google/Chrome/Default/Cache')), false);
  assert.ok(exists(path.join(home, 'Documents/notes.txt')));
  const journal = supportJson(app, 'removals.json');
  assert.deepEqual(journal.map((e) => e.original).sort(), [...copies].sort());
  for (const e of journal) assert.equal(e.size, 1500);

  assert.deepEqual(await intro(page), {
    kicker: 'SMART CARE COMPLETE',
    title: '9.8 KB freed.', // 6000 + 1000 + 3000
    subtitle: '3 cache/log item(s) cleared · 2 duplicate(s) moved to Trash.',
    footnote: 'Caches were freed for good. Duplicate copies are in the Trash — restore any anytime.',
    progress: 100,
  });
  assert.deepEqual((await cards(page)).map((c) => [c.id, c.state, c.metric, c.detail, c.review]), [
    ['cleanup', 'Cleaned', '0 B', 'Cleaned — space freed', null],
    ['protection', 'Cleaned', '0 B', 'Cleaned — space freed', null],
    ['performance', 'Review', '1 items', 'Startup items available to review', 'enabled'],
    ['applications', 'Review', '1 apps', (await cardOf(page, 'applications')).detail, 'enabled'],
    ['clutter', 'Cleaned', '0 B', 'Copies moved to the Trash', null],
    ['lookalikes', 'Review', (await cardOf(page, 'lookalikes')).metric, '1 look-alike set in your photos', 'enabled'],
  ]);
  assert.deepEqual(await dock(page), { mode: 'done', label: 'Done', sign: '✓', tip: 'Return to Smart Care', disabled: false });
  assert.equal(await page.evaluate(() => localStorage.getItem('keelbrix.totalFreed')), '10000');
  assert.deepEqual(calls.of('record_cleanup'), [{ bytes: 10000 }]);
  const cared = {
    junk: ['Clean', 'Recommended cleanup completed'],
    protection: ['Protected', 'Browser traces cleaned', 'care-card-value good'],
    perf: '1 items',
    status: ['✨', 'Smart Care complete', '9.8 KB freed.'],
  };
  // The disk figures are read again; the Run's line stays on top of them.
  await eventually(() => calls.of('disk_usage').length >= 2);
  const same = async () => { const d = await dashboard(page); return JSON.stringify(d) === JSON.stringify(cared) ? d : null; };
  assert.deepEqual(await eventually(same), cared);
  // The banner is asked again after the Run and shows what is left to free now.
  await eventually(() => calls.of('reclaimable_summary').length >= 2);
  const left = (await app.invoke('reclaimable_summary')).ok;
  assert.ok(left.trash > 0, 'the copies moved are in the Trash');
  const wanted = await page.evaluate((n) => window.keelbrix.formatBytes(n), left.total);
  assert.equal(await eventually(() => page.$eval('#reclaim-banner-figure', (f, w) => (f.textContent === w ? w : null), wanted)), wanted);
  await app.screenshot('smart-scan-run-done');
  const artifacts = process.env.KB_ARTIFACTS;
  if (artifacts) {
    fs.mkdirSync(artifacts, { recursive: true });
    fs.writeFileSync(path.join(artifacts, 'smart-scan-run-tree.json'), JSON.stringify({
      before, after, journal: journal.map((e) => ({ ...e, original: e.original.replace(home, '~'), trashed: e.trashed.replace(home, '~') })),
    }, null, 1).replaceAll(home, '~'));
  }

  // Done closes the experience and brings the dashboard back.
  await pressDock(page);
  assert.equal(await experienceOpen(page), false);
  await page.waitForSelector('#view-care.active');
  assert.deepEqual(await dock(page), { mode: 'scan', label: 'Scan', sign: '→', tip: 'Start Smart Scan', disabled: false });
  assert.deepEqual(await dashboard(page), cared);
  assert.deepEqual(app.pageErrors, []);
});

test('without Full Disk Access: the personal stages need access, their Review opens the guide, Run sends no copies', async (t) => {
  const app = await startApp({ sysroot: true, beforeLoad: (a) => fillHome(a, { access: false }) });
  t.after(() => app.close());
  const { page } = app;
  const calls = watchCalls(page);
  await answerWith(page, 'run_smart_care', { ok: { deleted: 0, moved: 0, failed: 0, freed: 0 } });
  await pressDock(page);
  await waitKicker(page, 'SMART SCAN COMPLETE');
  assert.deepEqual(calls.of('scan_personal_duplicates'), []);
  assert.deepEqual(calls.of('scan_personal_similar'), []);
  const shown = await cards(page);
  for (const id of ['clutter', 'lookalikes']) {
    const c = shown.find((x) => x.id === id);
    assert.deepEqual([c.state, c.metric, c.detail, c.review],
      ['Complete', 'Needs access', 'Grant Full Disk Access to scan your personal folders', 'enabled']);
  }
  // They count as completed: the plan is the full one.
  assert.equal((await intro(page)).subtitle, '9.8 KB can be reviewed — nothing has been removed.');
  assert.equal((await history(page))[0].clutter, 'Needs access');

  await pressDock(page);
  await answerQuestion(page, true);
  await waitKicker(page, 'SMART CARE COMPLETE');
  assert.deepEqual(calls.of('run_smart_care'), [{ duplicatePaths: [] }]);
  const done = await intro(page);
  assert.equal(done.title, '0 B freed.');
  assert.equal(done.subtitle, 'Your Mac was already tidy.');
  assert.equal(done.footnote, 'Regenerable caches were freed — your apps rebuild them automatically.');
  // Nothing freed: nothing recorded.
  assert.deepEqual(calls.of('record_cleanup'), []);

  // A second scan to review a personal stage: its Review opens the guide over the dashboard.
  await pressDock(page); // Done
  await pressDock(page); // Scan
  await waitKicker(page, 'SMART SCAN COMPLETE');
  await page.click('#ss-card-clutter .ss-review');
  assert.equal(await experienceOpen(page), false);
  await page.waitForSelector('#fda-overlay:not([hidden])');
  assert.ok(await page.$('#view-care.active'));
  assert.deepEqual(app.pageErrors, []);
});
