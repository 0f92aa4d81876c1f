// The Activity Monitor (its polling, pause and rows, force quit) and Focus
// Boost (selection, the graceful close and the "Freed" check).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { watchCalls, answerQuestion, openView, textOf, toastShown, eventually } from './views-page.mjs';
import { cannedCommands, recordToasts, sent, GiB, hangTools } from './care-page.mjs';

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const MiB = 1024 ** 2;

const SNAPSHOT = { ok: {
  cpu: null, mem_used: 6 * GiB, mem_total: 16 * GiB, procs: [
    { name: 'Safari', icon: PNG, cpu: 12.34, mem: 800 * MiB, pids: [4711] },
    { name: 'kernel_task', icon: '', cpu: 0, mem: 2 * GiB, pids: Array.from({ length: 12 }, (_, i) => 100 + i) },
    { name: '<b>odd</b>', icon: '', cpu: 0.5, mem: 1024, pids: [9] },
  ],
} };

test('Monitor: its first open says it is reading until the first snapshot comes, a refused one too', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  // Each snapshot waits for its answer here: the first one a snapshot, then a refusal.
  const answers = [];
  await page.route(/\/ipc\/system_monitor$/, (route) => new Promise((resolve) => answers.push((envelope) => {
    resolve(route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(envelope) }));
  })));
  const loading = () => page.$eval('#mon-loading', (el) => [el.checkVisibility(), el.textContent]);
  await openView(page, 'monitor');
  await eventually(() => answers.length === 1);
  assert.deepEqual(await loading(), [true, 'Reading processes…']);
  await app.screenshot('monitor-loading');
  answers[0](SNAPSHOT);
  await page.waitForSelector('#mon-list .mon-row');
  assert.deepEqual(await loading(), [false, 'Reading processes…']);

  // A later refresh runs under the list it has: no reading line over it.
  await openView(page, 'care');
  await openView(page, 'monitor');
  await eventually(() => answers.length === 2);
  assert.equal((await loading())[0], false);
  answers[1]({ err: 'top failed' });
  assert.equal(await textOf(page, '#mon-note', "Couldn't check — top failed"), "Couldn't check — top failed");
  assert.deepEqual(app.pageErrors, []);
});

test('Monitor: a first snapshot refused ends the reading line with the reason', async (t) => {
  const app = await startApp({ beforeLoad: (a) => cannedCommands(a.context, { system_monitor: { err: 'top failed' } }) });
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'monitor');
  assert.equal(await textOf(page, '#mon-note', "Couldn't check — top failed"), "Couldn't check — top failed");
  assert.equal(await page.$eval('#mon-loading', (el) => el.checkVisibility()), false);
  assert.deepEqual(app.pageErrors, []);
});

test('Monitor: rows, pause kept across views, a failed refresh keeps the list, force quit', async (t) => {
  let table;
  let calls;
  const app = await startApp({
    beforeLoad: async (a) => {
      await a.context.clock.install();
      calls = watchCalls(a.context);
      table = await cannedCommands(a.context, { system_monitor: SNAPSHOT, force_quit: { ok: null } });
    },
  });
  t.after(() => app.close());
  const { page } = app;
  const polls = () => calls.of('system_monitor').length;
  // The page clock stands still from here: only runFor moves the timers.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));

  await openView(page, 'monitor');
  await page.waitForSelector('#mon-list .mon-row');
  assert.equal(polls(), 1);
  const rows = await page.$$eval('#mon-list .mon-row', (l) => l.map((r) => [
    r.querySelector('.mon-icon').tagName === 'IMG' ? 'icon' : r.querySelector('.mon-icon').textContent,
    r.querySelector('b').textContent, r.querySelector('small').textContent,
    r.querySelector('.mon-cpu')?.textContent ?? null, r.querySelector('.mon-memv').textContent]));
  assert.deepEqual(rows, [
    ['icon', 'Safari', 'PID 4711', '12.3% CPU', '800.0 MB'],
    ['⚙️', 'kernel_task', '12 processes', null, '2.0 GB'],
    ['⚙️', '<b>odd</b>', 'PID 9', '0.5% CPU', '1.0 KB'],
  ]);
  assert.deepEqual([await textOf(page, '#mon-cpu'), await textOf(page, '#mon-mem'), await textOf(page, '#mon-mem-sub'), await textOf(page, '#mon-count')],
    ['—', '38%', '6.0 GB of 16.0 GB', 'All processes · 3']);
  await app.screenshot('monitor-live');

  await page.clock.runFor(2499);
  assert.equal(polls(), 1);
  await page.clock.runFor(1);
  await sent(calls, 'system_monitor', 2);

  // Paused: no polling, not even after leaving and coming back (one refresh on entry).
  await page.click('#mon-pause');
  assert.equal(await textOf(page, '#mon-pause'), '▶ Resume live');
  await page.clock.runFor(5000);
  assert.equal(polls(), 2);
  await openView(page, 'tools');
  await openView(page, 'monitor');
  await sent(calls, 'system_monitor', 3);
  await page.clock.runFor(5000);
  assert.equal(polls(), 3);
  assert.equal(await textOf(page, '#mon-pause'), '▶ Resume live');

  // Live again: a refresh at once, then every 2.5 s; a failed one keeps the rows.
  table.system_monitor = { err: 'top failed' };
  await page.click('#mon-pause');
  assert.equal(await textOf(page, '#mon-pause'), '⏸ Pause');
  await sent(calls, 'system_monitor', 4);
  await page.clock.runFor(2500);
  await sent(calls, 'system_monitor', 5);
  assert.equal(await page.$$eval('#mon-list .mon-row', (l) => l.length), 3);
  assert.equal(await textOf(page, '#mon-note'), "Couldn't check — top failed");
  // Leaving stops the polling.
  await openView(page, 'tools');
  await page.clock.runFor(5000);
  assert.equal(polls(), 5);

  table.system_monitor = SNAPSHOT;
  await openView(page, 'monitor');
  await sent(calls, 'system_monitor', 6);
  await page.waitForSelector('#mon-note', { state: 'hidden' });
  await page.click('#mon-list .mon-row:nth-child(2) button');
  assert.equal(await answerQuestion(page, true), 'Force quit "kernel_task"?\n\nUnsaved work in that app will be lost.');
  assert.equal(await toastShown(page), 'success: Force quit "kernel_task".');
  assert.deepEqual(calls.of('force_quit'), [{ pids: SNAPSHOT.ok.procs[1].pids }]);
  await sent(calls, 'system_monitor', 7);

  table.force_quit = { err: 'Couldn\'t quit — it may be a protected system process.' };
  await page.click('#mon-list .mon-row:nth-child(1) button');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page), 'error: Couldn\'t quit "Safari" — it may be a protected system process.');

  // A refresh draws the rows again: the focus stays on the Quit button of its
  // group, and a press on a Quit button held while one comes asks about the
  // group it was pressed on; the snapshot that came meanwhile is drawn after.
  const quits = calls.of('force_quit').length;
  const [safari, kernel, odd] = SNAPSHOT.ok.procs;
  const refresh = async (procs, cpu = null) => {
    table.system_monitor = { ok: { ...SNAPSHOT.ok, cpu, procs } };
    const n = polls();
    await page.clock.runFor(2500);
    await sent(calls, 'system_monitor', n + 1);
  };
  const focusedName = () => page.evaluate(() => document.activeElement.closest('.mon-row')?.querySelector('b').textContent ?? null);
  await page.focus('#mon-list .mon-row:nth-child(2) button');
  await refresh([kernel, safari, odd]);
  assert.equal(await textOf(page, '#mon-list .mon-row:nth-child(1) b', 'kernel_task'), 'kernel_task');
  assert.equal(await focusedName(), 'kernel_task');
  await page.hover('#mon-list .mon-row:nth-child(2) button');
  await page.mouse.down();
  await refresh([odd, kernel, safari], 55);
  assert.equal(await textOf(page, '#mon-cpu', '55%'), '55%');
  await page.mouse.up();
  assert.equal(await answerQuestion(page, false), 'Force quit "Safari"?\n\nUnsaved work in that app will be lost.');
  assert.equal(calls.of('force_quit').length, quits);
  await page.clock.runFor(1);
  assert.equal(await textOf(page, '#mon-list .mon-row:nth-child(1) b', '<b>odd</b>'), '<b>odd</b>');

  // No memory size read: the memory gauge shows "—", not 0% of 0 B.
  table.system_monitor = { ok: { ...SNAPSHOT.ok, cpu: 7.4, mem_total: null } };
  const before = polls();
  await page.clock.runFor(2500);
  await sent(calls, 'system_monitor', before + 1);
  assert.deepEqual([await textOf(page, '#mon-cpu', '7%'), await textOf(page, '#mon-mem'), await textOf(page, '#mon-mem-sub')],
    ['7%', '—', '—']);
  assert.deepEqual(app.pageErrors, []);
});

const app3 = (memUsed) => ({ ok: {
  cpu: 41.6, mem_used: memUsed, mem_total: 16 * GiB, apps: [
    { name: 'Chrome', icon: PNG, cpu: 20.4, mem: 3 * GiB, pids: [1, 2, 3] },
    { name: 'Slack', icon: PNG, cpu: 2, mem: GiB, pids: [4, 5] },
    { name: 'Music', icon: PNG, cpu: 0, mem: 512 * MiB, pids: [6] },
  ],
} });

test('Focus: the toast says what the close answered, and the list is read again', async (t) => {
  let table;
  let calls;
  const app = await startApp({
    beforeLoad: async (a) => {
      calls = watchCalls(a.context);
      table = await cannedCommands(a.context, { focus_state: app3(8 * GiB), focus_quit: { ok: 0 } });
    },
  });
  t.after(() => app.close());
  const { page } = app;
  const toasts = await recordToasts(page);
  await openView(page, 'focus');
  await page.click('#focus-scan');
  await page.waitForSelector('#focus-results:not([hidden])');
  const closeFirstTwo = async (n) => {
    await page.locator('#focus-list .focus-row:nth-child(1) input').check();
    await page.locator('#focus-list .focus-row:nth-child(2) input').check();
    await page.click('#focus-quit');
    await answerQuestion(page, true);
    await sent(calls, 'focus_state', n);
    await page.waitForSelector('#focus-results:not([hidden])');
  };
  // No process was asked: no "Asked 2 app(s)".
  await closeFirstTwo(2);
  assert.deepEqual(await toasts(), ['error: No app was asked to close — none of their processes could be reached.']);
  // Some were: the count the answer gave, of the processes sent.
  table.focus_quit = { ok: 3 };
  await closeFirstTwo(3);
  assert.deepEqual((await toasts()).slice(1), ['error: Asked 3 of 5 process(es) to quit; the others could not be reached.']);
  assert.deepEqual(app.pageErrors, []);
});

test('Focus: selection, close 2 apps with 5 pids, the Freed check, an empty and a failed scan', async (t) => {
  let table;
  let calls;
  const app = await startApp({
    beforeLoad: async (a) => {
      calls = watchCalls(a.context);
      table = await cannedCommands(a.context, { focus_state: app3(8 * GiB), focus_quit: { ok: 5 } });
    },
  });
  t.after(() => app.close());
  const { page } = app;
  const seen = () => page.evaluate(() => ({
    total: document.getElementById('focus-total').textContent,
    button: document.getElementById('focus-quit').textContent,
    disabled: document.getElementById('focus-quit').disabled,
  }));
  const box = (n) => page.locator(`#focus-list .focus-row:nth-child(${n}) input`);
  const toasts = await recordToasts(page);

  await openView(page, 'focus');
  await page.click('#focus-scan');
  await page.waitForSelector('#focus-results:not([hidden])');
  assert.deepEqual(await page.$$eval('#focus-list .focus-row small', (l) => l.map((s) => s.textContent)),
    ['3 process(es) · 20% CPU', '2 process(es) · 2% CPU', '1 process(es) · 0% CPU']);
  assert.deepEqual([await textOf(page, '#focus-cpu'), await textOf(page, '#focus-mem')], ['42%', '8.0 GB of 16.0 GB']);
  assert.deepEqual(await seen(), { total: '0', button: 'Close selected', disabled: true });

  for (const n of [1, 2, 3]) await box(n).check();
  assert.deepEqual(await seen(), { total: '3 · 4.5 GB', button: 'Close 3 · free ~4.5 GB', disabled: false });
  await app.screenshot('focus-list');
  for (const n of [1, 2, 3]) await box(n).uncheck();
  assert.deepEqual(await seen(), { total: '0', button: 'Close selected', disabled: true });

  // Memory not lower after the close: no "Freed".
  await box(1).check();
  await box(2).check();
  await page.click('#focus-quit');
  assert.equal(await answerQuestion(page, true), 'Close 2 app(s) to free memory?\n\nChrome, Slack\n\n' +
    'Keelbrix asks them to quit gracefully — if an app has unsaved work it will prompt you to save. Nothing is force-killed.');
  await sent(calls, 'focus_state', 2);
  await page.waitForSelector('#focus-results:not([hidden])');
  assert.deepEqual(await toasts(), ['success: Asked 2 app(s) to close.']);
  assert.deepEqual(calls.of('focus_quit'), [{ pids: [1, 2, 3, 4, 5] }]);
  assert.deepEqual(await seen(), { total: '0', button: 'Close selected', disabled: true }, 'the rescan drops the selection');

  // Memory lower after the close: "Freed" with the difference.
  table.focus_state = app3(7 * GiB);
  await box(3).check();
  await page.click('#focus-quit');
  await answerQuestion(page, true);
  await sent(calls, 'focus_state', 3);
  await page.waitForSelector('#focus-results:not([hidden])');
  assert.deepEqual(await toasts(), ['success: Asked 2 app(s) to close.', 'success: Asked 1 app(s) to close.', 'success: Freed 1.0 GB.']);

  // Memory in use unknown after the close: no "Freed" of the whole figure before.
  table.focus_state = app3(null);
  await box(3).check();
  await page.click('#focus-quit');
  await answerQuestion(page, true);
  await sent(calls, 'focus_state', 4);
  await page.waitForSelector('#focus-results:not([hidden])');
  await textOf(page, '#focus-mem', '—');
  assert.deepEqual((await toasts()).slice(3), ['success: Asked 1 app(s) to close.']);

  // An empty list from a snapshot whose probes read nothing: "—" for both gauges.
  table.focus_state = { ok: { cpu: null, mem_used: null, mem_total: 16 * GiB, apps: [] } };
  await page.click('#focus-rescan');
  await textOf(page, '#focus-list', 'No heavy background apps — your Mac is already lean. 🎉');
  assert.deepEqual([await textOf(page, '#focus-cpu'), await textOf(page, '#focus-mem')], ['—', '—']);
  assert.deepEqual(await seen(), { total: '0', button: 'Close selected', disabled: true });

  // The "Freed" toast may still be up: wait for the next one, not for any.
  table.focus_state = { err: 'snapshot failed' };
  await page.click('#focus-rescan');
  const shown = await eventually(async () => { const l = await toasts(); return l.length > 4 && l; });
  assert.equal(shown.at(-1), 'error: Could not read running apps: snapshot failed');
  assert.equal(await page.$eval('#focus-hero', (h) => h.hidden), false);
  assert.equal(await page.$eval('#focus-results', (h) => h.hidden), true);
  assert.deepEqual(app.pageErrors, []);
});

// A hung ps, and one that prints lines shaped like its rows whose fields are
// no process's (id 0), with exit status 0.
const NO_LISTING = [
  ['a hung ps', (a) => hangTools(a, ['ps', 'top', 'sysctl']), '`ps` did not answer within 0.5 s.'],
  ['a ps printing junk', (a) => a.addTool('ps', 'printf "0 0 0 x\\n0 0 0 x\\n"'),
    '`ps` gave an answer that could not be read.'],
];

for (const [label, tools, why] of NO_LISTING) {
  test(`${label}: the monitor says why it lists nothing, Focus shows the error, not a lean Mac, the report no CPU`, async (t) => {
    const app = await startApp({ env: { KB_TEST_STANDARD_MS: '500' }, beforeLoad: async (a) => { tools(a); } });
    t.after(() => app.close());
    const { page } = app;
    await openView(page, 'monitor');
    await page.waitForSelector('#mon-note:not([hidden])');
    // On screen the program's name is code, without its backticks.
    const shown = `Couldn't check — ${why.replaceAll('`', '')}`;
    assert.equal(await textOf(page, '#mon-note'), shown);
    assert.deepEqual([await textOf(page, '#mon-cpu'), await page.$$eval('#mon-list .mon-row', (l) => l.length)], ['—', 0]);
    assert.doesNotMatch(await textOf(page, '#mon-count'), /All processes · \d/);

    await openView(page, 'focus');
    await page.click('#focus-scan');
    assert.equal(await toastShown(page), `error: Could not read running apps: ${why}`);
    assert.equal(await page.$eval('#focus-hero', (h) => h.hidden), false);
    assert.equal(await page.$eval('#focus-results', (h) => h.hidden), true);
    assert.doesNotMatch(await page.$eval('#view-focus', (v) => v.textContent), /already lean/);

    await openView(page, 'performance');
    await page.click('#perf-run');
    await page.waitForSelector('#perf-run:not([disabled])');
    assert.equal(await page.$eval('#perf-cpu .perf-body', (b) => b.textContent.trim()), shown);
    assert.equal(await page.$eval('#perf-cpu .perf-badge', (b) => b.textContent), 'Not checked');
    assert.deepEqual(app.pageErrors, []);
  });
}
