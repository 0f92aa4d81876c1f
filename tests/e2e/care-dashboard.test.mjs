// The Smart Care dashboard: the live figures fetched once per page life, the
// disk ring and status bar on every entry, the reclaim banner, the health orb
// and its chips, and the freed-space chart from the stored history.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { watchCalls, openView, textOf, eventually, answerQuestion } from './views-page.mjs';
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

  // The startup chip opens Startup; the dock stays on the dashboard. Hiding
  // it has the window drawn afresh, once; a switch between other views does not.
  await app.clearWindowCalls();
  await page.click('#health-strip .health-chip:nth-child(3)');
  await page.waitForSelector('#view-startup.active');
  assert.equal(await page.$eval('#smart-dock', (d) => d.checkVisibility()), false);
  await openView(page, 'cleanup');
  await openView(page, 'startup');
  const redraws = await eventually(async () => {
    const c = await app.windowCalls({ redraws: true });
    return c.length > 0 && c;
  });
  assert.deepEqual(redraws, ['redraw']);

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
    "?Memory pressureCouldn't check — sysctl did not answer within 0.5 s.",
    // The score's one deadline went to sysctl: launchctl was not started.
    "?Startup loadCouldn't check — launchctl was not started: the time allowed had already run out.",
  ]);
  assert.deepEqual(await page.$$eval('#health-strip .health-chip.unchecked', (l) => l.length), 2);
  assert.deepEqual(seen.perf, ['Not checked', 'Memory pressure could not be read', 'care-card-value unchecked']);
  const shown = await page.$eval('#care-orb', (o) => o.textContent) + seen.strip.join(' ') + seen.perf.join(' ');
  assert.doesNotMatch(shown, /✓|Excellent|Good|Fair|Needs attention|Normal|no swapping|launch at login/);
  await app.screenshot('care-dashboard-tools-hung');
  assert.deepEqual(app.pageErrors, []);
});

test('dashboard: emptying the Trash and thinning snapshots ask the banner and the disk again; uncounted snapshots read not checked', async (t) => {
  let calls;
  let table;
  // What the machine holds: the Trash and the snapshots go as the actions run.
  const held = { junk: 2 * GiB, trash: 9 * GiB, snapshots: 3, note: null, free: 100 * GiB };
  const summary = () => ({ ok: {
    junk: held.junk, trash: held.trash, snapshots: held.snapshots, total: held.junk + held.trash,
    free: held.free, disk_total: 1000 * GiB, snapshots_note: held.note,
  } });
  const app = await startApp({
    beforeLoad: async (a) => {
      calls = watchCalls(a.context);
      table = await cannedCommands(a.context, {
        disk_usage: diskAt(90),
        scan_cleanup: { ok: { total: 2 * GiB, categories: [] } },
        reclaimable_summary: summary,
        trash_info: () => ({ ok: { available: true, count: held.trash > 0 ? 4 : 0, size: held.trash } }),
        trash_items: { ok: [] },
        recent_removals: { ok: [] },
        empty_trash: () => { held.free += held.trash; held.trash = 0; return { ok: 9 * GiB }; },
        run_tool: () => { held.snapshots = 0; held.note = "Couldn't check — `tmutil` did not answer within 5 s."; return { ok: 'Thinned 3 snapshots.' }; },
      });
    },
  });
  t.after(() => app.close());
  const { page } = app;
  const banner = () => page.evaluate(() => ({
    figure: document.getElementById('reclaim-banner-figure').textContent,
    chips: [...document.querySelectorAll('#reclaim-banner-chips .reclaim-chip')].map((c) => [c.textContent, c.classList.contains('unchecked'), c.title]),
    disk: document.getElementById('reclaim-banner-disk').textContent,
    legend: document.querySelector('#disk-graph .disk-legend').textContent,
  }));
  await page.waitForSelector('#reclaim-banner:not([hidden])');
  assert.deepEqual(await banner(), {
    figure: '11.0 GB',
    chips: [['Regenerable junk2.0 GB', false, ''], ['In the Trash9.0 GB', false, ''], ['3 Time Machine snapshotsthin', false, '']],
    disk: '100.0 GB free of 1000.0 GB · 11.0 GB reclaimable',
    legend: '900.0 GB used11.0 GB reclaimable100.0 GB free',
  });

  await openView(page, 'trash');
  await textOf(page, '#trash-empty', 'Empty Trash · reclaim 9.0 GB');
  table.disk_usage = { ok: { total: 1000 * GiB, free: 109 * GiB, used: 891 * GiB, percent: 89 } };
  await page.click('#trash-empty');
  await answerQuestion(page, true);
  await sent(calls, 'reclaimable_summary', 2);
  await openView(page, 'care');
  const emptied = {
    figure: '2.0 GB',
    chips: [['Regenerable junk2.0 GB', false, ''], ['3 Time Machine snapshotsthin', false, '']],
    disk: '109.0 GB free of 1000.0 GB · 2.0 GB reclaimable',
    legend: '891.0 GB used2.0 GB reclaimable109.0 GB free',
  };
  assert.deepEqual(await eventually(async () => { const b = await banner(); return b.figure === '2.0 GB' ? b : null; }), emptied);
  assert.equal(await textOf(page, '#card-space-value', '89%'), '89%');

  // Thinned snapshots: the tmutil that counts them now gives no answer.
  await openView(page, 'tools');
  await page.click('#tool-reclaim_snapshots');
  await answerQuestion(page, true);
  await sent(calls, 'reclaimable_summary', 3);
  await openView(page, 'care');
  const thinned = await eventually(async () => { const b = await banner(); return b.chips.length === 2 && b.chips[1][1] ? b : null; });
  assert.deepEqual(thinned.chips, [['Regenerable junk2.0 GB', false, ''],
    ['?Time Machine snapshotsNot checked', true, "Couldn't check — `tmutil` did not answer within 5 s."]]);
  assert.equal(await page.$eval('#reclaim-banner-chips .unchecked b', (b) => getComputedStyle(b).color),
    await page.evaluate(() => { const probe = document.createElement('i'); probe.style.color = 'var(--unchecked)'; document.body.append(probe);
      const c = getComputedStyle(probe).color; probe.remove(); return c; }));
  // Nothing else to free and the snapshots not counted: the banner stays, saying so.
  held.junk = 0;
  await openView(page, 'trash');
  // The button is off with nothing in the Trash; the Tools tile's way in still empties.
  await page.evaluate(() => { window.keelbrix.viewApi('trash').emptyTrash(); });
  await answerQuestion(page, true);
  await sent(calls, 'reclaimable_summary', 4);
  await openView(page, 'care');
  const none = await eventually(async () => { const b = await banner(); return b.chips.length === 1 ? b : null; });
  assert.deepEqual([none.figure, none.chips.map((c) => c[0])], ['space', ['?Time Machine snapshotsNot checked']]);
  assert.equal(await page.$eval('#reclaim-banner', (b) => b.hidden), false);
  await app.screenshot('care-dashboard-snapshots-unchecked');
  // The Junk card was never asked again: nothing here cleaned junk.
  assert.equal(calls.of('scan_cleanup').length, 1);
  assert.deepEqual(app.pageErrors, []);
});

test('dashboard: an answer asked before an action that lands after it is not drawn', async (t) => {
  // The first banner answer is held until the action's own answer is drawn.
  let calls;
  let n = 0;
  let releaseFirst;
  const first = new Promise((r) => { releaseFirst = r; });
  const app = await startApp({
    beforeLoad: async (a) => {
      calls = watchCalls(a.context);
      await cannedCommands(a.context, { disk_usage: diskAt(50), cleanup_history: { ok: [] } });
      await a.context.route(/\/ipc\/reclaimable_summary$/, async (route) => {
        n += 1;
        const total = n === 1 ? 11.2 * GiB : 0.5 * GiB;
        if (n === 1) await first;
        await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: {
          junk: total, trash: 0, snapshots: 0, total, free: 500 * GiB, disk_total: 1000 * GiB, snapshots_note: null } }) });
      });
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await sent(calls, 'reclaimable_summary', 1);
  await page.evaluate(() => window.keelbrix.viewApi('care').refreshFigures());
  await textOf(page, '#reclaim-banner-figure', '512.0 MB');
  const landed = page.waitForEvent('requestfinished', (r) => /reclaimable_summary$/.test(r.url()));
  releaseFirst();
  await landed;
  // The page has read the late answer once a few frames have passed.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));
  assert.equal(await textOf(page, '#reclaim-banner-figure'), '512.0 MB');
  assert.deepEqual(app.pageErrors, []);
});

/**
 * What overlaps on the dashboard as drawn: pairs of the status bar's parts,
 * the dock against every block of the view, and the card values or status
 * texts that run past their box. Each entry names the two elements.
 */
const overlaps = (page) => page.evaluate(() => {
  const box = (el) => el.getBoundingClientRect();
  const meets = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  const name = (el) => el.id || el.className;
  const found = [];
  const status = document.getElementById('care-status');
  const parts = [...status.children].filter((el) => el.checkVisibility());
  for (let i = 0; i < parts.length; i++) {
    for (let j = i + 1; j < parts.length; j++) if (meets(box(parts[i]), box(parts[j]))) found.push(`${name(parts[i])} × ${name(parts[j])}`);
  }
  // The dock is round: its square box with its 10 px ring is a fair stand-in at its size.
  const round = box(document.getElementById('smart-scan'));
  const dock = { left: round.left - 10, right: round.right + 10, top: round.top - 10, bottom: round.bottom + 10 };
  const blocks = ['.care-hero-text', '#care-orb', '.care-art', '#health-strip', '#reclaim-banner', '.care-card', '#care-status']
    .flatMap((s) => [...document.querySelectorAll(s)]).filter((el) => el.checkVisibility());
  for (const el of blocks) if (meets(dock, box(el))) found.push(`smart-scan × ${name(el)}`);
  // A text that runs past its own box or its card.
  for (const el of document.querySelectorAll('#view-care .care-card-value, #view-care .care-card h3, #care-status-title, #care-status-line, .disk-legend span')) {
    if (!el.checkVisibility()) continue;
    const holder = el.closest('.care-card, .care-status');
    const inner = box(el);
    const outer = box(holder);
    if (el.scrollWidth > el.clientWidth + 1 || inner.right > outer.right + 0.5 || inner.left < outer.left - 0.5) found.push(`${name(el) || el.textContent} past ${name(holder)}`);
  }
  // Squeezed: the status title on more than two lines.
  const title = document.getElementById('care-status-title');
  const lineH = parseFloat(getComputedStyle(title).lineHeight) || 18;
  if (box(title).height > 2 * lineH + 1) found.push('care-status-title squeezed');
  return found;
});

test('dashboard: whole at the smallest window and the default one, the dock over nothing', async (t) => {
  for (const viewport of [{ width: 960, height: 720 }, { width: 1430, height: 1000 }]) {
    const app = await startApp({
      viewport,
      beforeLoad: async (a) => {
        await a.context.addInitScript(() => localStorage.setItem('keelbrix.totalFreed', String(10.7 * 1024 ** 3)));
        await cannedCommands(a.context, {
          disk_usage: diskAt(60),
          scan_cleanup: { ok: { total: 2 * GiB, categories: [] } },
          memory_status: { ok: { total: 16 * GiB, used: 12 * GiB, free: 4 * GiB, swap_used: 1.5 * GiB, pressure: 'Elevated', ok: false } },
          reclaimable_summary: { ok: { junk: 2 * GiB, trash: 9.2 * GiB, snapshots: 3, total: 11.2 * GiB, free: 400 * GiB, disk_total: 1000 * GiB, snapshots_note: null } },
          health_score: { ok: { score: 76, grade: 'Good', factors: [
            { key: 'disk', label: 'Disk space', status: 'good', detail: '400.0 GB free (40% of 1000.0 GB)', go: 'space' },
            { key: 'memory', label: 'Memory pressure', status: 'warn', detail: 'Elevated · 1.5 GB swapped', go: 'monitor' },
            { key: 'startup', label: 'Startup load', status: 'good', detail: '2 items launch at login', go: 'startup' },
          ] } },
          cleanup_history: { ok: [{ ts: Math.floor(Date.now() / 1000) - 86400, bytes: 10.7 * GiB }] },
        });
      },
    });
    try {
      const { page } = app;
      await page.waitForSelector('#health-strip:not([hidden])');
      await page.waitForSelector('#reclaim-banner:not([hidden])');
      await page.waitForSelector('#freed-label:not([hidden])');
      await textOf(page, '#card-perf-value', 'Elevated');
      // The widest texts the cards take.
      await page.evaluate(() => {
        const care = window.keelbrix.viewApi('care');
        care.setCareCard('protection', 'Protected', 'Browser traces cleaned', 'good');
        care.setCareStatus('✨', 'Smart Care complete', '10.7 GB freed.');
      });
      const size = `${viewport.width}x${viewport.height}`;
      await app.screenshot(`care-dashboard-${size}`);
      assert.deepEqual(await overlaps(page), [], size);
      // Scrolled to the foot, the dock still covers nothing.
      await page.$eval('#main', (m) => { m.scrollTop = m.scrollHeight; });
      await app.screenshot(`care-dashboard-${size}-foot`);
      assert.deepEqual(await overlaps(page), [], `${size} scrolled`);
      assert.equal(await page.$eval('#main', (m) => m.scrollWidth <= m.clientWidth), true, `${size}: no sideways scroll`);
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  }
});
