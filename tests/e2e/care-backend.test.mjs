// The Smart Care views through the real back end, with fake macOS tools on
// PATH: memory and health on the dashboard, the report's uptime and busiest
// processes, the monitor's rows and force quit, Focus Boost's graceful close
// and a maintenance tool.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import { watchCalls, answerQuestion, openView, textOf, toastShown, hasCommand } from './views-page.mjs';
import { sent } from './care-page.mjs';

const GiB = 1024 ** 3;

/**
 * sysctl: 16 GiB installed, 16 KiB pages, 1.5 GiB of swap, up 5 hours.
 * vm_stat: 8 GiB free, inactive and speculative (ratio 0.5).
 */
function addProbes(app, bootSeconds = Math.floor(Date.now() / 1000) - 5 * 3600 - 60) {
  app.addTool('sysctl', `case "$2" in
  hw.memsize) echo ${16 * GiB};;
  hw.pagesize) echo 16384;;
  vm.swapusage) echo "total = 2048.00M  used = 1536.00M  free = 512.00M  (encrypted)";;
  kern.boottime) echo "{ sec = ${bootSeconds}, usec = 0 } Wed Dec 16 08:00:00 2026";;
esac`);
  app.addTool('vm_stat', `echo "Mach Virtual Memory Statistics: (page size of 16384 bytes)"
echo "Pages free:                              262144."
echo "Pages inactive:                          196608."
echo "Pages speculative:                        65536."`);
}

/** ps in its three option sets: the report's CPU and memory lists and the monitor's snapshot. */
function addPs(app, snapshotLines) {
  const snapshot = snapshotLines.map((l) => `echo '${l}'`).join('\n');
  app.addTool('ps', `case "$1 $2" in
  "-Aceo pid,pcpu,comm") echo "  PID  %CPU COMM"; echo "  812  85.0 mds_stores"; echo "  90   3.1 WindowServer";;
  "-Aceo pid,rss,comm") echo "  PID    RSS COMM"; echo "  501 1048575 Safari";;
  "-Ao pid=,pcpu=,rss=,comm=")
${snapshot};;
  "-o etime=,comm=") { :${snapshotLines.map((l) => `; echo '${l}'`).join('')}; } | while read -r pid cpu rss comm; do
    if [ "$pid" = "$4" ]; then echo "01:00 $comm"; fi; done;;
esac`);
  app.addTool('top', 'echo "CPU usage: 7.5% user, 4.2% sys, 88.3% idle"\necho "PhysMem: 6G used (2100M wired), 1200M unused."');
}

async function needs(t, app, ...names) {
  for (const n of names) {
    if (!(await hasCommand(app, n))) {
      t.skip(`${n} is not in this build yet`);
      return false;
    }
  }
  return true;
}

test('back end: dashboard memory card and health chips, report uptime and CPU badge', async (t) => {
  const app = await startApp({
    beforeLoad: (a) => {
      addProbes(a);
      addPs(a, []);
      a.file('Library/LaunchAgents/com.example.one.plist', 'x');
      a.file('Library/LaunchAgents/com.example.two.plist', 'x');
      a.addTool('launchctl', '[ "$1" = list ] && printf "PID\\tStatus\\tLabel\\n1\\t0\\tcom.example.one\\n2\\t0\\tcom.example.two\\n"\nexit 0');
      a.addTool('osascript', '');
    },
  });
  t.after(() => app.close());
  if (!(await needs(t, app, 'memory_status', 'health_score', 'uptime_info', 'top_processes'))) return;
  const { page } = app;
  await textOf(page, '#card-perf-value', 'Elevated');
  assert.equal(await textOf(page, '#card-perf-sub'), '1.5 GB swapped — review');
  await page.waitForSelector('#health-strip:not([hidden])');
  const chips = await page.$$eval('#health-strip .health-chip', (l) => l.map((c) => c.textContent));
  assert.equal(chips.length, 3);
  assert.deepEqual(chips.slice(1), ['Memory pressureElevated · 1.5 GB swapped', 'Startup load2 items launch at login']);

  await openView(page, 'performance');
  await page.click('#perf-run');
  await page.waitForSelector('#perf-run:not([disabled])');
  const badge = (id) => page.$eval(`#perf-${id} .perf-badge`, (b) => `${b.textContent} ${b.className}`);
  assert.equal(await badge('uptime'), '5h perf-badge good');
  assert.equal(await badge('cpu'), '85.0% perf-badge warn');
  assert.equal(await badge('memory'), 'Elevated perf-badge warn');
  assert.equal(await badge('login'), '2 perf-badge neutral');
  assert.match(await textOf(page, '#perf-memory .perf-body'), /Biggest memory users.*Safari.*PID 501.*1023 MB/);
  assert.deepEqual(app.pageErrors, []);
});

test('back end: monitor rows from ps, Quit runs kill -9 with the pids', async (t) => {
  const app = await startApp({
    beforeLoad: (a) => {
      addProbes(a);
      const helpers = Array.from({ length: 12 }, (_, i) => `  ${200 + i}   0.0   2048 /usr/libexec/helperd`);
      addPs(a, ['  4711  12.5  409600 /usr/sbin/busyd', ...helpers]);
      a.addTool('kill', 'exit 0');
    },
  });
  t.after(() => app.close());
  if (!(await needs(t, app, 'system_monitor', 'force_quit'))) return;
  const { page } = app;
  await openView(page, 'monitor');
  await page.waitForSelector('#mon-list .mon-row');
  const rows = await page.$$eval('#mon-list .mon-row', (l) => l.map((r) => [
    r.querySelector('b').textContent, r.querySelector('small').textContent, r.querySelector('.mon-cpu')?.textContent ?? null]));
  assert.deepEqual(rows, [['busyd', 'PID 4711', '12.5% CPU'], ['helperd', '12 processes', null]]);
  assert.equal(await textOf(page, '#mon-cpu'), '12%');
  assert.equal(await textOf(page, '#mon-mem-sub'), '6.0 GB of 16.0 GB');

  await page.click('#mon-list .mon-row:nth-child(1) button');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page), 'success: Force quit "busyd".');
  assert.deepEqual(app.toolCalls('kill'), [['-9', '4711']]);
  assert.deepEqual(app.pageErrors, []);
});

test('back end: Focus closes two apps through kill, one pid at a time; a maintenance tool', async (t) => {
  const app = await startApp({
    sysroot: true,
    beforeLoad: (a) => {
      addProbes(a);
      const bundle = (name) => {
        const dir = path.join(a.sysroot, 'Applications', `${name}.app`);
        fs.mkdirSync(path.join(dir, 'Contents/Resources'), { recursive: true });
        fs.writeFileSync(path.join(dir, 'Contents/Resources/AppIcon.icns'), 'icns');
        return dir;
      };
      const chrome = bundle('Chrome');
      const notes = bundle('Notes');
      addPs(a, [
        `  11  20.0 2097152 ${chrome}/Contents/MacOS/Chrome`,
        `  12   1.0 1048576 ${chrome}/Contents/Frameworks/Helper.app/Contents/MacOS/Helper`,
        `  13   1.0 1048576 ${chrome}/Contents/Frameworks/Helper.app/Contents/MacOS/Helper`,
        `  21   0.5  524288 ${notes}/Contents/MacOS/Notes`,
        `  22   0.5  524288 ${notes}/Contents/MacOS/Notes`,
        '  31   0.1    1024 /usr/sbin/bare',
      ]);
      a.addTool('defaults', 'echo AppIcon');
      // The start of a PNG: its signature and the header chunk.
      a.addTool('sips', 'printf "\\211PNG\\r\\n\\032\\n\\000\\000\\000\\rIHDR" > "$8"');
      a.addTool('kill', 'exit 0');
      a.addTool('dscacheutil', 'exit 0');
    },
  });
  t.after(() => app.close());
  if (!(await needs(t, app, 'focus_state', 'focus_quit', 'run_tool'))) return;
  const { page } = app;
  const calls = watchCalls(page);
  await openView(page, 'focus');
  await page.click('#focus-scan');
  await page.waitForSelector('#focus-results:not([hidden])');
  assert.deepEqual(await page.$$eval('#focus-list .focus-row b', (l) => l.map((b) => b.textContent)), ['Chrome', 'Notes']);
  await page.check('#focus-list .focus-row:nth-child(1) input');
  await page.check('#focus-list .focus-row:nth-child(2) input');
  await page.click('#focus-quit');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page), 'success: Asked 2 app(s) to close.');
  assert.deepEqual(app.toolCalls('kill'), [['11'], ['12'], ['13'], ['21'], ['22']]);
  await sent(calls, 'focus_state', 2);

  await openView(page, 'tools');
  await page.click('#tool-flush_dns');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page), 'success: DNS cache flushed.');
  assert.deepEqual(app.toolCalls('dscacheutil'), [['-flushcache']]);
  assert.deepEqual(app.pageErrors, []);
});
