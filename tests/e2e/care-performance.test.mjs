// The Performance report: its penalties and score, badges, a failing module,
// disabling a launch agent and the quick speed-ups.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import { watchCalls, answerQuestion, openView, textOf, toastShown } from './views-page.mjs';
import { cannedCommands, diskAt, GiB, hangTools } from './care-page.mjs';

const memory = (pressure, swap = 0) => ({
  ok: { total: 16 * GiB, used: 10 * GiB, free: 6 * GiB, swap_used: swap, pressure, ok: pressure === 'Normal' },
});
const items = (n) => ({ ok: Array.from({ length: n }, (_, i) => ({ name: `com.example.a${i}`, path: `/x/a${i}.plist`, kind: 'agent' })) });
const top = (cpu) => ({ ok: { cpu, mem: [{ name: 'Safari', pid: '501', value: '812 MB' }] } });

/** Presses Run and answers what the report shows once it is done. */
async function runReport(page) {
  await page.click('#perf-run');
  await page.waitForSelector('#perf-run:not([disabled])');
  return page.evaluate(() => {
    const badge = (id) => {
      const b = document.querySelector(`#perf-${id} .perf-badge`);
      return `${b.textContent} ${[...b.classList].find((c) => c !== 'perf-badge')}`;
    };
    return {
      score: document.querySelector('#perf-ring .perf-ring-value').textContent,
      level: document.getElementById('perf-ring').dataset.level,
      title: document.getElementById('perf-title').textContent,
      badges: ['memory', 'cpu', 'login', 'disk', 'uptime'].map(badge),
      uptime: document.querySelector('#perf-uptime .perf-body').textContent.trim(),
      memory: document.querySelector('#perf-memory .perf-body > p')?.textContent ?? null,
      cpu: [...document.querySelectorAll('#perf-cpu .perf-row b')].map((b) => b.textContent),
      card: document.getElementById('card-perf-value').textContent,
      button: document.getElementById('perf-run').textContent,
      notes: [...document.querySelectorAll('#perf-cards .perf-note')].map((n) => n.textContent),
    };
  });
}

test('Performance report: penalties, score, badges, a failing module', async (t) => {
  let table;
  const app = await startApp({ beforeLoad: async (a) => { table = await cannedCommands(a.context, {}); } });
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'performance');
  assert.deepEqual(await page.$$eval('#perf-cards .perf-card', (l) => l.map((c) => `${c.id} ${c.querySelector('.perf-badge').textContent} ${c.querySelector('.perf-body').textContent.trim()}`)),
    ['memory', 'cpu', 'login', 'disk', 'uptime', 'speedup'].map((id) => `perf-${id} — Run a scan to check this.`));
  assert.equal(await page.$eval('#perf-summary', (s) => s.hidden), true);

  const rows = [
    ['the 70 example', { top: top([{ name: 'kernel_task', pid: '0', value: '85.0%' }]), mem: memory('Elevated'), login: items(11), disk: diskAt(85), up: { ok: { days: 8, hours: 3, ok: false } } },
      { score: '70', level: 'warn', title: 'A few things can speed it up',
        badges: ['Elevated warn', '85.0% warn', '11 warn', '15% free warn', '8d 3h warn'] }],
    ['the 0 example', { top: top([]), mem: memory('High', 3 * GiB), login: items(60), disk: diskAt(95), up: { ok: { days: 20, hours: 0, ok: false } } },
      { score: '0', level: 'bad', title: 'A few things can speed it up',
        badges: ['High bad', 'Idle neutral', '60 warn', '5% free bad', '20d 0h warn'],
        notes: ['⚠️ Heavy swapping slows things down — quitting big apps or restarting frees memory.',
          'Low free space can slow your Mac down. Use Cleanup, Large Files and Duplicates to recover room.',
          'Tip: restarting weekly keeps your Mac responsive.'] }],
    // A module that could not be read adds nothing, and no score rests on the rest.
    ['8 items, uptime failing', { top: top([{ name: 'mds', pid: '77', value: '80.0%' }]), mem: memory('Normal'), login: items(8), disk: diskAt(50), up: { err: 'boot time unreadable' } },
      { score: '—', level: 'unchecked', title: 'Not checked: Uptime', card: '—',
        badges: ['Normal good', '80.0% neutral', '8 neutral', '50% free good', 'Not checked unchecked'], uptime: "Couldn't check — boot time unreadable" }],
    ['probes that read nothing', { top: top([{ name: 'mds', pid: '77', value: 'nan%' }]), mem: { ok: { total: 0, used: 0, free: 0, swap_used: 0, pressure: 'Not checked', ok: false } },
      login: items(2), disk: { ok: { total: 0, free: 0, used: 0, percent: 0 } }, up: { ok: { days: null, hours: null, ok: false } } },
      { score: '—', level: 'unchecked', title: 'Not checked: Memory, Disk space, Uptime', card: '—',
        badges: ['Not checked unchecked', '— neutral', '2 neutral', 'Not checked unchecked', 'Not checked unchecked'],
        uptime: "Couldn't check — the start-up time could not be read.", memory: "Couldn't check — the memory figures could not be read.", cpu: ['—'] }],
    ['9 items, up 5 hours', { top: top([]), mem: memory('Normal'), login: items(9), disk: diskAt(50), up: { ok: { days: 0, hours: 5, ok: true } } },
      { score: '98', level: 'good', title: 'Your Mac is running well',
        badges: ['Normal good', 'Idle neutral', '9 warn', '50% free good', '5h good'], uptime: 'Up for 5hA recent restart keeps things snappy.' }],
  ];
  for (const [label, answers, want] of rows) {
    Object.assign(table, { top_processes: answers.top, memory_status: answers.mem, list_startup_items: answers.login, disk_usage: answers.disk, uptime_info: answers.up });
    const seen = await runReport(page);
    assert.deepEqual({ score: seen.score, level: seen.level, title: seen.title, badges: seen.badges }, { score: want.score, level: want.level, title: want.title, badges: want.badges }, label);
    if (want.uptime) assert.equal(seen.uptime, want.uptime, label);
    if (want.notes) assert.deepEqual(seen.notes, want.notes, label);
    if (want.memory) assert.equal(seen.memory, want.memory, label);
    if (want.cpu) assert.deepEqual(seen.cpu, want.cpu, label);
    assert.equal(seen.card, want.card ?? `${want.score}/100`, label);
    assert.equal(seen.button, 'Re-scan', label);
    if (label === 'the 70 example') await app.screenshot('performance-report');
  }
  assert.deepEqual(app.pageErrors, []);
});

test('Performance report: with every tool hung, the modules read not checked and there is no score', async (t) => {
  let calls;
  const app = await startApp({
    env: { KB_TEST_STANDARD_MS: '500' },
    beforeLoad: async (a) => {
      hangTools(a);
      calls = watchCalls(a.context);
      // The login items are the startup list's own business.
      await cannedCommands(a.context, { list_startup_items: items(2) });
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'performance');
  const seen = await runReport(page);
  assert.deepEqual({ score: seen.score, level: seen.level, title: seen.title, card: seen.card }, {
    score: '—', level: 'unchecked', title: 'Not checked: Memory, CPU usage, Uptime', card: '—',
  });
  assert.deepEqual([seen.badges[0], seen.badges[1], seen.badges[2], seen.badges[4]],
    ['Not checked unchecked', 'Not checked unchecked', '2 neutral', 'Not checked unchecked']);
  assert.match(seen.badges[3], /^\d+% free (good|warn|bad)$/, 'the disk is read');
  const body = (id) => page.$eval(`#perf-${id} .perf-body`, (b) => b.textContent.trim());
  assert.equal(await body('cpu'), "Couldn't check — ps did not answer within 0.5 s.");
  assert.equal(await body('memory'), "Couldn't check — the memory figures could not be read.");
  assert.equal(await body('uptime'), "Couldn't check — Uptime unavailable — the start-up time could not be read.");
  const text = await page.$eval('#view-performance', (v) => v.innerText);
  assert.doesNotMatch(text, /✓|running well|Idle|Nothing is working hard|Normal/);
  assert.deepEqual(calls.of('top_processes').length, 1);
  await app.screenshot('performance-tools-hung');
  assert.deepEqual(app.pageErrors, []);
});

test('Performance report: Disable moves a launch agent to the Trash; speed-up toasts', async (t) => {
  let table;
  const app = await startApp({
    beforeLoad: async (a) => {
      a.file('Library/LaunchAgents/com.example.helper.plist', '<plist/>');
      a.addTool('launchctl', 'exit 0');
      a.addTool('osascript', '');
      table = await cannedCommands(a.context, {
        top_processes: { ok: { cpu: [], mem: [] } }, memory_status: memory('Normal'),
        disk_usage: diskAt(50), uptime_info: { ok: { days: 0, hours: 1, ok: true } },
      });
    },
  });
  t.after(() => app.close());
  const { page, home } = app;
  const calls = watchCalls(page);
  await openView(page, 'performance');
  await page.click('#perf-run');
  await page.waitForSelector('#perf-run:not([disabled])');
  const row = page.locator('#perf-login .perf-row', { hasText: 'com.example.helper' });
  assert.equal(await row.locator('small').textContent(), 'Background agent');

  await row.locator('button').click();
  assert.equal(await answerQuestion(page, true), 'Disable and move to Trash: “com.example.helper”?');
  assert.equal(await toastShown(page), 'success: “com.example.helper” disabled.');
  assert.equal(await row.count(), 0);
  assert.equal(fs.existsSync(path.join(home, '.Trash/com.example.helper.plist')), true);
  assert.equal(fs.existsSync(path.join(home, 'Library/LaunchAgents/com.example.helper.plist')), false);
  assert.deepEqual(calls.of('disable_startup_item'),
    [{ kind: 'agent', name: 'com.example.helper', path: path.join(home, 'Library/LaunchAgents/com.example.helper.plist') }]);

  const speedup = (id) => page.locator(`#perf-speedup .perf-row[data-tool="${id}"] button`);
  table.run_tool = ({ id }) => (id === 'flush_dns' ? { ok: 'DNS cache flushed.' } : { err: 'Unknown tool.' });
  await speedup('flush_dns').click();
  assert.equal(await toastShown(page), 'success: DNS cache flushed.');
  await speedup('quicklook').click();
  assert.equal(await toastShown(page), 'error: Unknown tool.');
  assert.equal(await textOf(page, '#perf-speedup .perf-row[data-tool="quicklook"] button', 'Run'), 'Run');
  assert.deepEqual(calls.of('run_tool'), [{ id: 'flush_dns' }, { id: 'quicklook' }]);
  assert.deepEqual(app.pageErrors, []);
});
