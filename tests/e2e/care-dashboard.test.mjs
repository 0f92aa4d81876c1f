// The Smart Care dashboard: the live figures fetched once per page life, the
// disk ring and status bar on every entry, the reclaim banner, the health orb
// and its chips, and the freed-space chart from the stored history.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { watchCalls, openView, textOf, eventually } from './views-page.mjs';
import { cannedCommands, diskAt, sent, GiB, hangTools } from './care-page.mjs';

const ONCE = ['scan_cleanup', 'memory_status', 'reclaimable_summary', 'health_score'];

const dashboard = (page) => page.evaluate(() => {
  const text = (id) => document.getElementById(id).textContent;
  return {
    orb: [text('care-score'), text('care-grade'), document.getElementById('care-orb').dataset.level ?? null],
    strip: document.getElementById('health-strip').hidden ? null
      : [...document.querySelectorAll('#health-strip .health-chip')].map((c) => c.textContent),
    perf: [text('card-perf-value'), text('card-perf-sub'), document.getElementById('card-perf-value').className],
    junk: [text('card-junk-value'), text('card-junk-sub')],
    protection: [text('card-protection-value'), text('card-protection-sub'), document.getElementById('card-protection-value').className],
    space: [text('card-space-value'), text('card-space-sub')],
    status: [text('care-status-title'), text('care-status-line')],
    banner: document.getElementById('reclaim-banner').hidden ? null : {
      figure: text('reclaim-banner-figure'),
      chips: [...document.querySelectorAll('#reclaim-banner-chips .reclaim-chip')].map((c) => c.textContent),
      disk: text('reclaim-banner-disk'),
    },
  };
});

test('dashboard: live figures once per page life, the orb, chips, banner and the freed chart', async (t) => {
  const now = Math.floor(Date.now() / 1000);
  let calls;
  const app = await startApp({
    beforeLoad: async (a) => {
      calls = watchCalls(a.context);
      a.file('Library/Application Support/Keelbrix/cleanups.json',
        JSON.stringify([{ ts: now - 20 * 86400, bytes: 3 * GiB }, { ts: now - 3 * 86400 - 60, bytes: GiB }]));
      await cannedCommands(a.context, {
        disk_usage: diskAt(85),
        scan_cleanup: { ok: { total: 0, categories: [] } },
        memory_status: { ok: { total: 16 * GiB, used: 12 * GiB, free: 4 * GiB, swap_used: 1.5 * GiB, pressure: 'Elevated', ok: false } },
        reclaimable_summary: { ok: { junk: 0, trash: 0, snapshots: 2, total: 0, free: 150 * GiB, disk_total: 1000 * GiB } },
        health_score: { ok: { score: 76, grade: 'Good', factors: [
          { key: 'disk', label: 'Disk space', status: 'good', detail: '150.0 GB free (15% of 1000.0 GB)', go: 'space' },
          { key: 'memory', label: 'Memory pressure', status: 'warn', detail: 'Elevated · 1.5 GB swapped', go: 'monitor' },
          { key: 'startup', label: 'Startup load', status: 'good', detail: '2 items launch at login', go: 'startup' },
        ] } },
      });
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await page.waitForSelector('#health-strip:not([hidden])');
  await page.waitForSelector('#reclaim-banner:not([hidden])');
  await page.waitForSelector('#freed-label:not([hidden])');
  await textOf(page, '#card-junk-value', 'Clean');
  await textOf(page, '#card-perf-value', 'Elevated');

  assert.deepEqual(await dashboard(page), {
    orb: ['76', 'Good', 'warn'],
    strip: ['Disk space150.0 GB free (15% of 1000.0 GB)', 'Memory pressureElevated · 1.5 GB swapped', 'Startup load2 items launch at login'],
    perf: ['Elevated', '1.5 GB swapped — review', 'care-card-value warn'],
    junk: ['Clean', 'No junk found'],
    // No protection check has run in this page: no verdict yet.
    protection: ['Not checked yet', 'Run a Smart Scan to check your privacy', 'care-card-value'],
    space: ['85%', '150.0 GB free of 1000.0 GB'],
    status: ['Your disk is running low', '15% free — open Cleanup or Large Files to reclaim space fast.'],
    banner: { figure: 'space', chips: ['2 Time Machine snapshotsthin'], disk: '150.0 GB free of 1000.0 GB' },
  });
  // One bar, the 4th from the right; the label counts the 20-day-old event too.
  const bars = await page.$$eval('#freed-chart rect', (l) => l.map((r) => !r.classList.contains('empty')));
  assert.equal(bars.length, 14);
  assert.deepEqual(bars.flatMap((full, i) => (full ? [i] : [])), [10]);
  assert.equal(await textOf(page, '#freed-label'), '4.0 GB freed');
  assert.equal(await page.$eval('#smart-dock', (d) => d.checkVisibility()), true);
  await app.screenshot('care-dashboard');

  const first = calls.map((c) => c.cmd).filter((c) => [...ONCE, 'disk_usage', 'cleanup_history'].includes(c));
  t.diagnostic(`first entry: ${first.join(', ')}`);
  assert.deepEqual([...first].sort(), ['cleanup_history', 'disk_usage', 'health_score', 'memory_status', 'reclaimable_summary', 'scan_cleanup']);

  // The startup chip opens Startup; the dock stays on the dashboard.
  await page.click('#health-strip .health-chip:nth-child(3)');
  await page.waitForSelector('#view-startup.active');
  assert.equal(await page.$eval('#smart-dock', (d) => d.checkVisibility()), false);

  // The second entry reads the disk and the history again, nothing else of the
  // dashboard's. The quarantine watch polls on its own clock, so it may fall in.
  calls.length = 0;
  await openView(page, 'care');
  await sent(calls, 'cleanup_history');
  const second = calls.map((c) => c.cmd).filter((c) => c !== 'quarantine_scan');
  t.diagnostic(`second entry: ${second.join(', ')}`);
  assert.deepEqual(second, ['disk_usage', 'cleanup_history']);
  assert.equal(await page.$eval('#smart-dock', (d) => d.checkVisibility()), true);
  assert.deepEqual(app.pageErrors, []);
});

test('dashboard: status bar by disk use, failures keep their placeholders, an all-zero banner stays hidden', async (t) => {
  let table;
  const app = await startApp({
    beforeLoad: async (a) => {
      table = await cannedCommands(a.context, {
        disk_usage: diskAt(84),
        scan_cleanup: { ok: { total: 5 * GiB, categories: [] } },
        memory_status: { ok: { total: 16 * GiB, used: 4 * GiB, free: 12 * GiB, swap_used: 0, pressure: 'Normal', ok: true } },
        reclaimable_summary: { ok: { junk: 0, trash: 0, snapshots: 0, total: 0, free: 160 * GiB, disk_total: 1000 * GiB } },
        health_score: { err: 'no score' },
        cleanup_history: { err: 'no history' },
      });
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await textOf(page, '#card-junk-value', '5.0 GB');
  await textOf(page, '#card-perf-value', 'Normal');
  // The banner's answer has redrawn the disk graph from its own figures.
  await eventually(() => page.$eval('#disk-graph .disk-legend', (l) => l.textContent === '840.0 GB used160.0 GB free'));
  const seen = await dashboard(page);
  assert.deepEqual([seen.orb, seen.strip, seen.banner], [['—', '—', null], null, null]);
  assert.deepEqual(seen.junk, ['5.0 GB', 'reclaimable now']);
  assert.deepEqual(seen.perf, ['Normal', 'Memory pressure normal', 'care-card-value good']);
  assert.deepEqual(seen.status, ['Ready when you are', 'Run a Smart Scan to find what you can safely clean.']);
  assert.equal(await page.$eval('#freed-label', (l) => l.hidden), true, 'a failed history keeps the wave');
  assert.equal(await page.$$eval('#freed-chart .freed-wave', (l) => l.length), 1);

  const rows = [
    ['85 % used', diskAt(85), null, ['85%', 'Your disk is running low', '15% free — open Cleanup or Large Files to reclaim space fast.']],
    ['freed so far', diskAt(40), String(1.5 * GiB), ['40%', 'Ready when you are', "🏆 You've freed 1.5 GB with Keelbrix so far."]],
    ['disk unreadable', { err: 'statvfs failed' }, null, ['40%', 'Ready when you are', "🏆 You've freed 1.5 GB with Keelbrix so far."]],
  ];
  for (const [label, disk, freed, expected] of rows) {
    table.disk_usage = disk;
    if (freed !== null) await page.evaluate((f) => localStorage.setItem('keelbrix.totalFreed', f), freed);
    await openView(page, 'tools');
    await openView(page, 'care');
    const want = disk.err ? 'Disk info unavailable' : `${expected[0]}`;
    await textOf(page, disk.err ? '#card-space-sub' : '#card-space-value', want);
    const now = await dashboard(page);
    assert.deepEqual([now.space[0], ...now.status], expected, label);
  }
  assert.deepEqual(app.pageErrors, []);
});

test('dashboard: with every tool hung, the factors read not checked and the orb shows no score or grade', async (t) => {
  const app = await startApp({
    env: { KB_TEST_STANDARD_MS: '500' },
    beforeLoad: async (a) => { hangTools(a); },
  });
  t.after(() => app.close());
  const { page } = app;
  await page.waitForSelector('#health-strip:not([hidden])');
  await textOf(page, '#card-perf-value', 'Not checked');
  const seen = await dashboard(page);
  assert.deepEqual(seen.orb, ['—', 'Not checked', 'unchecked']);
  assert.equal(await page.$eval('#care-orb', (o) => o.title), 'Not checked: Memory pressure, Startup load.');
  // The disk is this machine's own, and read.
  assert.match(seen.strip[0], /^Disk space[\d.]+ [KMGT]?B free \(\d+% of [\d.]+ [KMGT]?B\)$/);
  assert.deepEqual(seen.strip.slice(1), [
    "?Memory pressureCouldn't check — `sysctl` did not answer within 0.5 s.",
    // The score's one deadline went to sysctl: launchctl was not started.
    "?Startup loadCouldn't check — `launchctl` was not started: the time allowed had already run out.",
  ]);
  assert.deepEqual(await page.$$eval('#health-strip .health-chip.unchecked', (l) => l.length), 2);
  assert.deepEqual(seen.perf, ['Not checked', 'Memory pressure could not be read', 'care-card-value unchecked']);
  const shown = await page.$eval('#care-orb', (o) => o.textContent) + seen.strip.join(' ') + seen.perf.join(' ');
  assert.doesNotMatch(shown, /✓|Excellent|Good|Fair|Needs attention|Normal|no swapping|launch at login/);
  await app.screenshot('care-dashboard-tools-hung');
  assert.deepEqual(app.pageErrors, []);
});
