// The Smart Scan's Review buttons, each opening its stage's view with what the
// scan found, and the scan history: at most 20 entries, newest first, shown
// escaped, cleared without a question, unreadable storage read as empty.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { watchCalls, questionOpen, textOf, eventually, openView } from './views-page.mjs';
import {
  pressDock, intro, experienceOpen, quickStages, history, historyEntry, HISTORY_KEY, CLUTTER,
} from './smart-scan-page.mjs';

const XSS = '<img src=x onerror=alert(1)>';
const TRACES = {
  root: '', total_size: 9000, file_count: 2, dir_count: 0, by_type: [],
  categories: [{ key: 'chrome', label: `Chrome ${XSS}`, size: 9000, count: 2, files: [] }],
};
const APPS = [{ name: 'Editor', path: '/Applications/Editor.app', size: 5000, bundle_id: '', icon: '', last_used: 'Usage unknown', unused: false }];
const LOOKALIKES = {
  root: 'Pictures · Desktop',
  groups: [{ size: 2000, wasted: 1000, files: [
    { path: '/u/Pictures/a.jpg', name: 'a.jpg', size: 2000 }, { path: '/u/Pictures/a-small.jpg', name: 'a-small.jpg', size: 1000 }] }],
};

/** Runs a scan to its end on the page clock (each stage shows for 720 ms at least). */
async function scanToEnd(page) {
  await pressDock(page);
  for (let i = 0; i < 60; i++) {
    if ((await intro(page)).kicker === 'SMART SCAN COMPLETE') return;
    await page.clock.runFor(750);
  }
  throw new Error('the scan did not finish');
}

test('each Review opens its view with the result found; a skipped card has none', async (t) => {
  const app = await startApp({ beforeLoad: (a) => a.context.clock.install() });
  t.after(() => app.close());
  const { page } = app;
  const calls = watchCalls(page);
  await quickStages(page, {
    scan_privacy: { ok: TRACES },
    list_startup_items: { err: 'launchctl is not there' },
    list_apps: { ok: APPS },
    scan_personal_duplicates: { ok: CLUTTER },
    scan_personal_similar: { ok: LOOKALIKES },
  });
  const review = async (id) => {
    await openView(page, 'care');
    await scanToEnd(page);
    // The startup list failed: its card is skipped, with no Review to press.
    assert.equal(await page.$eval('#ss-card-performance .ss-review', (b) => b.hidden), true);
    await page.click(`#ss-card-${id} .ss-review`);
    assert.equal(await experienceOpen(page), false, id);
  };

  const cases = [
    ['cleanup', 'cleanup', async () => {
      // The Cleanup view runs its own scan.
      await page.waitForSelector('#cleanup-results:not([hidden])');
      assert.ok(calls.of('scan_cleanup').length >= 1);
    }],
    ['protection', 'protection', async () => {
      // The privacy card shows the scan's own answer, its label as text.
      assert.equal(await textOf(page, '#prot-privacy-badge'), '8.8 KB');
      assert.equal(await page.$eval('#prot-privacy-body b', (b) => b.textContent), `Chrome ${XSS}`);
      assert.equal(await page.$$eval('#view-protection img', (l) => l.length), 0);
      assert.equal(calls.filter((c) => c.cmd === 'scan_privacy').length, 2); // two scans, no call of its own
    }],
    ['applications', 'apps', async () => {
      assert.deepEqual(await page.$$eval('#apps-list .app-name', (l) => l.map((e) => e.textContent)), ['Editor']);
      assert.equal(await page.$eval('#apps-results', (e) => e.hidden), false);
    }],
    ['clutter', 'dupes', async () => {
      assert.equal(await textOf(page, '#dupes-title'), 'Duplicates found');
      assert.equal(await textOf(page, '#dupes-sub'), 'Desktop · Documents');
      assert.equal(await page.$$eval('#dupes-list .dupe-group', (l) => l.length), 3);
      assert.equal(await page.$$eval('#dupes-list .dupe-compare', (l) => l.length), 0);
    }],
    ['lookalikes', 'dupes', async () => {
      assert.equal(await textOf(page, '#dupes-title'), 'Similar images found');
      assert.equal(await textOf(page, '#dupes-sub'), 'Look-alike photos in Pictures · Desktop');
      assert.equal(await page.$$eval('#dupes-list .dupe-compare', (l) => l.length), 1);
      assert.ok(await page.$('#dupes-sens .sens-slider'));
      assert.match(await page.$eval('#dupes-list .why-text', (e) => e.textContent), /^These photos look the same to the eye/);
    }],
  ];
  for (const [id, view, check] of cases) {
    await review(id);
    await page.waitForSelector(`#view-${view}.active`);
    await check();
  }
  assert.deepEqual(app.pageErrors, []);
});

test('the performance Review runs the report', async (t) => {
  const app = await startApp({ beforeLoad: (a) => a.context.clock.install() });
  t.after(() => app.close());
  const { page } = app;
  const calls = watchCalls(page);
  await quickStages(page);
  await scanToEnd(page);
  await page.click('#ss-card-performance .ss-review');
  await page.waitForSelector('#view-performance.active');
  assert.ok(await eventually(() => calls.of('top_processes').length === 1));
});

test('history: the 21st scan drops the oldest; rows escaped; Clear asks nothing; unreadable is empty', async (t) => {
  const app = await startApp({ beforeLoad: (a) => a.context.clock.install() });
  t.after(() => app.close());
  const { page } = app;
  const calls = watchCalls(page);
  // The progress calls and the access probe all fail: the scan goes on, with the access counted as held.
  await quickStages(page, {
    begin_scan: { err: 'no slot' }, scan_progress: { err: 'no slot' }, access_status: { err: 'no probe' },
  });
  // Twenty entries, newest first; the second a paused one with something to review and markup in a text.
  const seeded = Array.from({ length: 20 }, (_, k) => historyEntry(19 - k));
  seeded[1] = { ...seeded[1], stopped: true, opportunity: 2048, clutter: XSS };
  await page.evaluate(([k, v]) => localStorage.setItem(k, v), [HISTORY_KEY, JSON.stringify(seeded)]);

  await scanToEnd(page);
  const stored = await history(page);
  assert.equal(stored.length, 20);
  assert.deepEqual(stored.slice(1), seeded.slice(0, 19));
  assert.equal(stored[0].stopped, false);
  assert.equal(stored[0].clutter, 'No copies');
  assert.equal(calls.of('scan_personal_similar').length, 1);

  await page.click('#smart-scan-back');
  await page.click('#history-btn');
  await page.waitForSelector('#history-overlay:not([hidden])');
  const rows = await page.$$eval('#history-list .history-row', (l) => l.map((r) => ({
    when: r.querySelector('.history-when b').textContent,
    paused: !!r.querySelector('.history-tag'),
    opp: r.querySelector('.history-opp').textContent,
    line: r.querySelector('.history-line').textContent,
  })));
  assert.equal(rows.length, 20);
  assert.deepEqual(rows[0], {
    when: rows[0].when, paused: false, opp: 'All tidy',
    line: '🧽 0 B · 🛡️ Protected · 🚀 Optimized · 📦 0 apps · 🧩 No copies',
  });
  assert.match(rows[1].when, /^Jan 20, 2026/);
  assert.deepEqual(rows[2], {
    when: rows[2].when, paused: true, opp: '2.0 KB reviewable',
    line: `🧽 18 B · 🛡️ Protected · 🚀 Optimized · 📦 0 apps · 🧩 ${XSS}`,
  });
  assert.equal(await page.$$eval('#history-list img', (l) => l.length), 0);
  await app.screenshot('smart-scan-history');

  await page.click('#history-clear');
  assert.equal(await questionOpen(page), false);
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), HISTORY_KEY), null);
  assert.equal(await textOf(page, '#history-list'), 'No scans yet. Run a Smart Scan to build your history.');
  await page.click('#history-close');
  assert.equal(await page.$eval('#history-overlay', (o) => o.hidden), true);

  for (const unreadable of ['{not json', '{"a":1}', '"a text"', 'null']) {
    await page.evaluate(([k, v]) => localStorage.setItem(k, v), [HISTORY_KEY, unreadable]);
    await page.click('#history-btn');
    assert.equal(await textOf(page, '#history-list'), 'No scans yet. Run a Smart Scan to build your history.', unreadable);
    await page.click('#history-close');
  }
  // A scan over unreadable history starts a new list.
  await page.evaluate((k) => localStorage.setItem(k, '{not json'), HISTORY_KEY);
  await scanToEnd(page);
  assert.equal((await history(page)).length, 1);
  assert.deepEqual(app.pageErrors, []);
});
