// The Startup, Updates, Simulators and iOS Backups views, driven through the
// page with fake launchctl, osascript, brew, softwareupdate and xcrun.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import { watchCalls, answerQuestion, openView, supportJson, exists, bytesFile, textOf, toastShown, eventually, holdCommand } from './views-page.mjs';

// The login-item script's answer for one item, Mail, in the script's frame.
const LOGIN_MAIL = "printf 'login items:\\nitem: Mail\\nend of login items\\n'";

test('Startup: count, a switch answered no, a refused switch, the login-item question', async (t) => {
  const app = await startApp({
    sysroot: true,
    beforeLoad: (a) => {
      a.file('Library/LaunchAgents/com.example.sync.plist', 'x');
      a.file('Library/LaunchAgents/com.example.off.plist', 'x');
      a.addTool('launchctl', '[ "$1" = list ] && printf "PID\\tStatus\\tLabel\\n12\\t0\\tcom.example.sync\\n"\n[ "$1" = unload ] && { echo "Unload failed: 5" >&2; exit 5; }\nexit 0');
      a.addTool('osascript', `case "$2" in *"the name of every login item"*) ${LOGIN_MAIL};; esac\nexit 0`);
    },
  });
  t.after(() => app.close());
  const { page } = app;
  const calls = watchCalls(page);
  await openView(page, 'startup');
  assert.equal(await textOf(page, '#startup-count', '3 startup item(s) · 2 enabled'), '3 startup item(s) · 2 enabled');
  const names = await page.$$eval('#startup-list .si-row b', (l) => l.map((b) => b.textContent));
  assert.deepEqual(names, ['com.example.off', 'com.example.sync', 'Mail']);
  await app.screenshot('startup');

  const sync = page.locator('#startup-list .si-row', { hasText: 'com.example.sync' }).locator('input');
  await sync.click();
  assert.match(await answerQuestion(page, false), /^Turn off "com\.example\.sync" at startup\?/);
  assert.equal(await sync.isChecked(), true);
  assert.equal(calls.of('set_startup_enabled').length, 0);

  await sync.click();
  await answerQuestion(page, true);
  assert.equal(await toastShown(page), 'error: Unload failed: 5');
  assert.equal(await sync.isChecked(), true, 'a refused switch goes back');

  const off = page.locator('#startup-list .si-row', { hasText: 'com.example.off' }).locator('input');
  await off.click();
  assert.match(await toastShown(page), /^success: "com\.example\.off" will launch at startup\.$/);

  const mail = page.locator('#startup-list .si-row', { hasText: 'Mail' }).locator('input');
  await mail.click();
  assert.equal(await answerQuestion(page, true),
    'Remove "Mail" from login items?\n\nYou can re-add it from the app\'s own settings.');
  assert.equal(await toastShown(page), 'success: "Mail" won\'t launch at startup.');
});

// A fake that never answers: it sleeps until the deadline stops its group.
const SLEEP = (process.env.PATH || '/usr/bin:/bin').split(':').map((d) => path.join(d, 'sleep')).find((p) => fs.existsSync(p));

test('Startup: a hung launchctl shows why, never a count with every switch off', async (t) => {
  const app = await startApp({
    env: { KB_TEST_STANDARD_MS: '300' },
    beforeLoad: (a) => {
      for (const n of ['com.example.sync', 'com.example.off']) a.file(`Library/LaunchAgents/${n}.plist`, 'x');
      a.addTool('launchctl', `${SLEEP} 100000`);
      a.addTool('osascript', LOGIN_MAIL);
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'startup');
  // The dashboard's health score may have run the hung launchctl first: then
  // this run of it is not started again.
  await page.waitForFunction(() => /Couldn't check/.test(document.querySelector('#startup-count')?.textContent || ''));
  assert.match(await textOf(page, '#startup-count'),
    /^Couldn't check — launchctl did not answer (within 0\.3 s|earlier in this scan)\.$/);
  assert.equal(await page.$eval('#startup-count code', (c) => c.textContent), 'launchctl');
  assert.equal(await page.$eval('#startup-count', (el) => el.classList.contains('unchecked')), true);
  assert.equal(await page.$$eval('#startup-list .si-switch', (l) => l.length), 0, 'no switches');
  assert.doesNotMatch(await page.$eval('#view-startup', (el) => el.textContent), /enabled|startup item\(s\)/);
  assert.deepEqual(app.pageErrors, []);
});

test('Updates: a hung softwareupdate or brew never reads as up to date', async (t) => {
  const empty = JSON.stringify({ formulae: [], casks: [] });
  const app = await startApp({
    env: { KB_TEST_STANDARD_MS: '300' },
    beforeLoad: (a) => {
      a.addTool('brew', `printf '%s' '${empty}'`);
      a.addTool('softwareupdate', `${SLEEP} 100000`);
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'updates');
  // brew answered: nothing outdated is its true answer; the system check did not run.
  assert.equal(await textOf(page, '#updates-count', 'Everything is up to date 🎉'), 'Everything is up to date 🎉');
  assert.equal(await textOf(page, '#sysupd-count', 'System update check unavailable.'), 'System update check unavailable.');
  assert.equal(await page.$eval('#sysupd-list', (el) => el.innerHTML),
    '<p class="si-center unchecked">Couldn\'t check — <code>softwareupdate</code> did not answer within 0.3 s.</p>');
  assert.equal(await page.$eval('#sysupd-count', (el) => el.classList.contains('unchecked')), true);

  app.addTool('brew', `${SLEEP} 100000`);
  await page.click('#updates-rescan');
  const reason = 'Couldn\'t check — brew did not answer within 0.3 s.';
  assert.equal(await textOf(page, '#updates-count', reason), reason);
  assert.equal(await page.$eval('#updates-all', (b) => b.disabled), true);
  assert.doesNotMatch(await page.$eval('#view-updates', (el) => el.textContent), /up to date/);
  await app.screenshot('updates-unchecked');
  assert.deepEqual(app.pageErrors, []);
});

test('Updates: without Homebrew the line says so, never "up to date"', async (t) => {
  const app = await startApp({
    beforeLoad: (a) => a.addTool('softwareupdate', 'echo "No new software available."'),
  });
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'updates');
  assert.equal(await textOf(page, '#updates-count', 'Homebrew is not installed.'), 'Homebrew is not installed.');
  assert.equal(await page.$eval('#updates-count', (el) => el.classList.contains('unchecked')), true);
  assert.equal(await page.$eval('#updates-all', (b) => b.disabled), true);
  assert.doesNotMatch(await page.$eval('#updates-list', (el) => el.textContent), /outdated|up to date/);
  assert.deepEqual(app.pageErrors, []);
});

test('Updates: a failing brew and the system check are asked each on its own, each with its reason', async (t) => {
  const app = await startApp({
    beforeLoad: (a) => {
      a.addTool('brew', 'echo "Error: no tap" >&2\nexit 1');
      a.addTool('softwareupdate', 'printf "* Label: Tools-1.0\\n\\tTitle: Tools, Version: 1.0, Size: 2048KiB\\n"');
    },
  });
  t.after(() => app.close());
  const { page } = app;
  const calls = watchCalls(page);
  await openView(page, 'updates');
  assert.equal(await textOf(page, '#sysupd-count', '1 system update'), '1 system update');
  assert.match(await textOf(page, '#updates-count'), /^Couldn't check — .*no tap/);
  assert.equal(await page.$eval('#updates-count', (el) => el.classList.contains('unchecked')), true);

  // Rescan asks both again: a brew that now answers leaves the system line its answer.
  app.addTool('brew', `printf '%s' '${JSON.stringify({ formulae: [], casks: [] })}'`);
  app.addTool('softwareupdate', 'echo "softwareupdate: no catalog" >&2\nexit 1');
  await page.click('#updates-rescan');
  assert.equal(await textOf(page, '#updates-count', 'Everything is up to date 🎉'), 'Everything is up to date 🎉');
  assert.equal(await textOf(page, '#sysupd-count', 'System update check unavailable.'), 'System update check unavailable.');
  assert.match(await page.$eval('#sysupd-list', (el) => el.textContent), /^Couldn't check — .*no catalog/);
  assert.deepEqual([calls.of('software_updates').length, calls.of('system_updates').length], [2, 2]);
  assert.deepEqual(app.pageErrors, []);
});

test('Updates: Update all with one of three failing, then the last one by its button', async (t) => {
  const outdated = JSON.stringify({
    formulae: [
      { name: 'wget', installed_versions: ['1.0'], current_version: '1.1' },
      { name: 'bad', installed_versions: ['2.0'], current_version: '2.1' },
    ],
    casks: [{ name: 'firefox', installed_versions: ['100'], current_version: '101' }],
  });
  const app = await startApp({
    beforeLoad: (a) => {
      a.addTool('brew', `[ "$1" = outdated ] && { printf '%s' '${outdated}'; exit 0; }\n[ "$3" = bad ] && [ ! -e "$HOME/fixed" ] && { echo "Error: bad failed" >&2; exit 1; }\nexit 0`);
      a.addTool('softwareupdate', 'printf "* Label: Tools-1.0\\n\\tTitle: Tools, Version: 1.0, Size: 2048KiB\\n* Label: Bare\\n"');
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'updates');
  assert.equal(await textOf(page, '#updates-count', '3 updates available'), '3 updates available');
  assert.equal(await textOf(page, '#sysupd-count', '2 system updates'), '2 system updates');
  assert.deepEqual(await page.$$eval('#sysupd-list small', (l) => l.map((s) => s.textContent)),
    ['Version: 1.0 · Size: 2048KiB', 'System']);
  await app.screenshot('updates');

  await page.click('#updates-all');
  assert.equal(await answerQuestion(page, true), 'Update all 3 app(s) now?');
  // One failed: the toast is an error naming the first failure.
  assert.equal(await toastShown(page), 'error: Updated 2 of 3 app(s) — the others failed (bad: Error: bad failed).');
  assert.equal(await textOf(page, '#updates-count'), '1 update available');
  assert.equal(await page.$eval('#updates-all', (b) => b.disabled), false);
  assert.deepEqual(await page.$$eval('#updates-list .si-main > b', (l) => l.map((b) => b.textContent)), ['bad']);

  app.file('fixed', '');
  await page.click('#updates-list .si-row button');
  assert.equal(await toastShown(page), 'success: Updated bad.');
  assert.equal(await textOf(page, '#updates-count'), 'Everything is up to date 🎉');
  assert.equal(await page.$eval('#updates-all', (b) => b.disabled), true);
});

test('Updates: one update by its button: the status line counts the rows left', async (t) => {
  const outdated = JSON.stringify({
    formulae: [{ name: 'wget', installed_versions: ['1.0'], current_version: '1.1' }],
    casks: [{ name: 'firefox', installed_versions: ['100'], current_version: '101' }],
  });
  const app = await startApp({
    beforeLoad: (a) => {
      a.addTool('brew', `[ "$1" = outdated ] && { printf '%s' '${outdated}'; exit 0; }\nexit 0`);
      a.addTool('softwareupdate', 'echo "No new software available." >&2');
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'updates');
  assert.equal(await textOf(page, '#updates-count', '2 updates available'), '2 updates available');
  await page.locator('#updates-list .si-row', { hasText: 'firefox' }).locator('button').click();
  assert.equal(await toastShown(page), 'success: Updated firefox.');
  assert.deepEqual(await page.$$eval('#updates-list .si-main > b', (l) => l.map((b) => b.textContent)), ['wget']);
  assert.equal(await textOf(page, '#updates-count'), '1 update available');
});

test('Simulators: hidden without any', async (t) => {
  const app = await startApp({
    beforeLoad: async (a) => {
      a.addTool('xcrun', 'printf \'{"devices":{}}\'');
      // The page marks each start-up probe's answer one task after reading
      // it: by then the code that awaited the answer has run.
      await a.context.addInitScript(() => {
        window.__probed = new Set();
        const realFetch = window.fetch;
        window.fetch = async function (url, ...rest) {
          const res = await realFetch.call(this, url, ...rest);
          const probe = /\/(list_simulators|list_ios_backups)$/.exec(String(url));
          if (probe) {
            const text = res.text.bind(res);
            res.text = () => text().then((body) => {
              setTimeout(() => window.__probed.add(probe[1]));
              return body;
            });
          }
          return res;
        };
      });
    },
  });
  t.after(() => app.close());
  await app.page.waitForFunction(() => window.__probed.size === 2);
  assert.equal(await app.page.$eval('#nav-simulators', (b) => b.hidden), true);
  assert.equal(await app.page.$eval('#nav-backups', (b) => b.hidden), true);
});

test('Simulators: a failing or hung xcrun keeps the entry and says why, a later scan lists them', async (t) => {
  for (const [label, tool, reason] of [
    ['failing', 'echo "CoreSimulatorService connection refused" >&2\nexit 1', /^Couldn't check — .*xcrun/],
    ['hung', `${SLEEP} 100000`, /^Couldn't check — xcrun did not answer within 0\.3 s\.$/],
  ]) {
    const app = await startApp({ env: { KB_TEST_STANDARD_MS: '300' }, beforeLoad: (a) => a.addTool('xcrun', tool) });
    try {
      const { page } = app;
      await page.waitForSelector('#nav-simulators:not([hidden])');
      await openView(page, 'simulators');
      assert.match(await textOf(page, '#sim-note'), reason, label);
      assert.equal(await page.$eval('#sim-note', (el) => el.checkVisibility()), true, label);
      if (label === 'failing') {
        await app.screenshot('simulators-unchecked');
        app.addTool('xcrun', `printf '%s' '${JSON.stringify({ devices: { 'com.apple.CoreSimulator.SimRuntime.iOS-17-2': [
          { udid: 'AAAAAAAA-0000-4000-8000-000000000001', name: 'iPhone A', state: 'Shutdown', dataPathSize: 1024, isAvailable: true }] } })}'`);
        await page.click('#sim-scan');
        await page.waitForSelector('#sim-results:not([hidden])');
        assert.deepEqual(await page.$$eval('#sim-list .si-row b', (l) => l.map((b) => b.textContent)), ['iPhone A']);
        assert.equal(await page.$eval('#sim-note', (el) => el.hidden), true);
      }
      assert.deepEqual(app.pageErrors, [], label);
    } finally {
      await app.close();
    }
  }
});

test('Simulators: booted row untickable, the total, a partial deletion', async (t) => {
  const gb = 1024 ** 3;
  const devices = JSON.stringify({ devices: {
    'com.apple.CoreSimulator.SimRuntime.iOS-17-2': [
      { udid: 'AAAAAAAA-0000-4000-8000-000000000001', name: 'iPhone A', state: 'Shutdown', dataPathSize: 1.5 * gb, isAvailable: true,
        lastBootedAt: new Date(Date.now() - 45 * 86400000).toISOString() },
      { udid: 'BBBBBBBB-0000-4000-8000-000000000002', name: 'iPhone B', state: 'Shutdown', dataPathSize: 500 * 1024 ** 2, isAvailable: false },
      { udid: 'CCCCCCCC-0000-4000-8000-000000000003', name: 'iPhone C', state: 'Booted', dataPathSize: 100, isAvailable: true },
    ] } });
  const app = await startApp({
    beforeLoad: (a) => a.addTool('xcrun', `[ "$2" = delete ] && { [ "$3" = AAAAAAAA-0000-4000-8000-000000000001 ] && exit 0; exit 1; }\nprintf '%s' '${devices}'`),
  });
  t.after(() => app.close());
  const { page } = app;
  await page.waitForSelector('#nav-simulators:not([hidden])');
  await openView(page, 'simulators');
  await page.click('#sim-scan');
  await page.waitForSelector('#sim-results:not([hidden])');
  const subs = await page.$$eval('#sim-list small', (l) => l.map((s) => s.textContent));
  assert.deepEqual(subs, ['iOS 17.2 · used 1mo ago', 'iOS 17.2 · never used · unavailable', 'iOS 17.2 · never used · running']);
  assert.equal(await page.$eval('#sim-list .si-row:nth-child(3) input', (c) => c.disabled), true);
  await page.click('#sim-list .si-row:nth-child(1) input');
  await page.click('#sim-list .si-row:nth-child(2) input');
  assert.equal(await textOf(page, '#sim-total'), '2 · 2.0 GB');
  assert.equal(await textOf(page, '#sim-delete'), 'Delete 2 · free 2.0 GB');
  await app.screenshot('simulators');
  await page.click('#sim-delete');
  assert.match(await answerQuestion(page, true), /^Permanently delete 2 Simulator\(s\) — 2\.0 GB\?\n\niPhone A \(iOS 17\.2\), iPhone B \(iOS 17\.2\)\n\n/);
  assert.equal(await toastShown(page), 'error: Deleted 1 of 2 Simulator(s); the others could not be deleted.');
});

test('iOS Backups: moved into the Trash with the undo journal', async (t) => {
  const root = 'Library/Application Support/MobileSync/Backup';
  const app = await startApp({
    beforeLoad: (a) => {
      a.file(`${root}/aaa/Info.plist`, '<plist><dict><key>Device Name</key><string>Anna\'s iPhone</string></dict></plist>');
      bytesFile(a, `${root}/aaa/data.bin`, 4096);
      a.file(`${root}/bbb/Manifest.plist`, '<plist><dict><key>IsEncrypted</key><true/></dict></plist>');
      bytesFile(a, `${root}/bbb/data.bin`, 1024);
    },
  });
  t.after(() => app.close());
  const { page, home } = app;
  await page.waitForSelector('#nav-backups:not([hidden])');
  await openView(page, 'backups');
  await page.click('#bk-scan');
  await page.waitForSelector('#bk-results:not([hidden])');
  assert.deepEqual(await page.$$eval('#bk-list small', (l) => l.map((s) => s.textContent)),
    ['Last backup date unknown', 'Last backup date unknown · 🔒 encrypted']);
  await app.screenshot('backups');
  await page.click('#bk-list .si-row:nth-child(1) input');
  await page.click('#bk-clear');
  assert.match(await answerQuestion(page, true), /^Move 1 iOS backup\(s\) — .* — to the Trash\?\n\nAnna's iPhone \(date unknown\)\n\n/);
  assert.equal(await toastShown(page), 'success: Moved 1 backup(s) to the Trash.');
  assert.equal(exists(path.join(home, root, 'aaa')), false);
  assert.equal(exists(path.join(home, '.Trash/aaa')), true);
  const journal = await eventually(() => supportJson(app, 'removals.json'));
  assert.equal(journal[0].original, path.join(home, root, 'aaa'));
});

test('iOS Backups: junk from plutil is shown as no name and no date', async (t) => {
  const root = 'Library/Application Support/MobileSync/Backup';
  const app = await startApp({
    beforeLoad: (a) => {
      // A binary property list, which only plutil reads; it answers junk.
      a.file(`${root}/ccc/Info.plist`, Buffer.from([0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xff, 0x01]));
      bytesFile(a, `${root}/ccc/data.bin`, 1024);
      a.addTool('plutil', 'printf "\\001\\377 garbage {[<\\n"\nexit 0');
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await page.waitForSelector('#nav-backups:not([hidden])');
  await openView(page, 'backups');
  await page.click('#bk-scan');
  await page.waitForSelector('#bk-results:not([hidden])');
  assert.deepEqual(await page.$$eval('#bk-list .si-row b', (l) => l.map((b) => b.textContent)), ['iOS device']);
  assert.deepEqual(await page.$$eval('#bk-list small', (l) => l.map((s) => s.textContent)),
    ['Last backup Couldn\'t check — `plutil` gave an answer that could not be read.']);
});

test('iOS Backups: a date that is no date shows its direction marks, and the question isolates it', async (t) => {
  const app = await startApp({
    beforeLoad: async (a) => {
      await a.context.route(/\/ipc\/list_ios_backups$/, (route) => route.fulfill({
        status: 200, contentType: 'application/json',
        body: JSON.stringify({ ok: [{ path: '/nowhere/Backup/x', device: 'Pad', size: 1024, last_backup: 'gpj.\u202Eexe', encrypted: false }] }),
      }));
      await a.context.route(/\/ipc\/move_to_trash$/, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":1}' }));
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await page.waitForSelector('#nav-backups:not([hidden])');
  await openView(page, 'backups');
  await page.click('#bk-scan');
  await page.waitForSelector('#bk-results:not([hidden])');
  assert.deepEqual(await page.$$eval('#bk-list small', (l) => l.map((s) => s.textContent)), ['Last backup gpj.[U+202E]exe']);
  await page.click('#bk-list .si-row:nth-child(1) input');
  await page.click('#bk-clear');
  await page.waitForSelector('#question-overlay:not([hidden])');
  const asked = await page.$eval('#question-text', (el) => el.textContent);
  assert.equal(asked.includes('\u2068Pad\u2069 (\u2068gpj.[U+202E]exe\u2069)'), true, asked);
  await answerQuestion(page, false);
  assert.deepEqual(app.pageErrors, []);
});

/** Per row: whether its name stays inside its column, left of what follows it. */
const namesInside = (page, rows) => page.$$eval(rows, (l) => l.map((r) => {
  const name = r.querySelector('.si-main > b');
  const next = r.querySelector('.si-main').nextElementSibling;
  return name.scrollWidth <= name.clientWidth && name.getBoundingClientRect().right <= next.getBoundingClientRect().left;
}));
const mainScrollsSideways = (page) => page.$eval('#main', (m) => m.scrollWidth > m.clientWidth);

test('Startup and iOS Backups at 960×720: a long name wraps left of the switch; a login item says its kind once; a busy switch keeps the focus', async (t) => {
  const long = 'Unbroken'.repeat(25);
  const root = 'Library/Application Support/MobileSync/Backup';
  const app = await startApp({
    viewport: { width: 960, height: 720 },
    beforeLoad: (a) => {
      a.file(`Library/LaunchAgents/${long}.plist`, 'x');
      a.file('Library/LaunchAgents/com.example.off.plist', 'x');
      a.addTool('launchctl', `[ "$1" = list ] && printf "PID\\tStatus\\tLabel\\n12\\t0\\t${long}\\n"\nexit 0`);
      a.addTool('osascript', `case "$2" in *"the name of every login item"*) ${LOGIN_MAIL};; esac\nexit 0`);
      a.file(`${root}/aaa/Info.plist`, `<plist><dict><key>Device Name</key><string>${long}</string></dict></plist>`);
      bytesFile(a, `${root}/aaa/data.bin`, 4096);
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'startup');
  await textOf(page, '#startup-count', '3 startup item(s) · 2 enabled');
  assert.deepEqual(await page.$$eval('#startup-list .si-row', (l) => l.map((r) => r.querySelector('b').textContent)),
    ['com.example.off', 'Mail', long]);
  assert.equal(await textOf(page, '#startup-list .si-row:nth-child(2) small'), 'Login item');
  assert.deepEqual(await namesInside(page, '#startup-list .si-row'), [true, true, true]);
  assert.equal(await mainScrollsSideways(page), false);
  await app.screenshot('startup-960');

  // Switched on by Space: no question; while the change is sent the switch
  // keeps the focus and does not turn again.
  const calls = watchCalls(page);
  const held = await holdCommand(page, 'set_startup_enabled');
  const sw = '#startup-list .si-row:nth-child(1) .si-switch';
  await page.focus(sw);
  await page.keyboard.press('Space');
  await held.arrived;
  const state = () => page.$eval(sw, (s) => ({ focused: document.activeElement === s, busy: s.getAttribute('aria-disabled'), checked: s.checked }));
  assert.deepEqual(await state(), { focused: true, busy: 'true', checked: true });
  await page.keyboard.press('Space');
  assert.deepEqual(await state(), { focused: true, busy: 'true', checked: true });
  held.release();
  assert.equal(await toastShown(page), 'success: "com.example.off" will launch at startup.');
  assert.deepEqual(await state(), { focused: true, busy: null, checked: true });
  assert.equal(calls.of('set_startup_enabled').length, 1);

  await page.waitForSelector('#nav-backups:not([hidden])');
  await openView(page, 'backups');
  await page.click('#bk-scan');
  await page.waitForSelector('#bk-results:not([hidden])');
  assert.equal(await textOf(page, '#bk-list .si-row b'), long);
  assert.deepEqual(await namesInside(page, '#bk-list .si-row'), [true]);
  assert.equal(await mainScrollsSideways(page), false);
  await app.screenshot('backups-960');
  assert.deepEqual(app.pageErrors, []);
});

test('the sidebar at 960×720: it scrolls with its foot faded; Tab brings Settings clear of the fade', async (t) => {
  const app = await startApp({ viewport: { width: 960, height: 720 } });
  t.after(() => app.close());
  const { page } = app;
  const bar = await page.$eval('#sidebar', (s) => {
    const css = getComputedStyle(s);
    return { overflows: s.scrollHeight > s.clientHeight, fade: css.maskImage || css.webkitMaskImage };
  });
  // Headless Chromium draws no scrollbar at all: the fade is the cue seen here.
  assert.equal(bar.overflows, true, 'this window is short enough to need the scroll');
  assert.match(bar.fade, /^linear-gradient\(.*, rgba\(0, 0, 0, 0\)\)$/, 'the foot fades out');
  await app.screenshot('sidebar-960');
  await page.focus('#nav [data-view="trash"]');
  for (let i = 0; i < 2; i += 1) await page.keyboard.press('Tab');
  const settings = await page.$eval('#nav [data-view="settings"]', (b) => {
    const s = document.getElementById('sidebar').getBoundingClientRect();
    return { focused: document.activeElement === b, clear: b.getBoundingClientRect().bottom <= s.bottom - 40 };
  });
  assert.deepEqual(settings, { focused: true, clear: true });
  await page.keyboard.press('Enter');
  await page.waitForSelector('#view-settings.active');
  await app.screenshot('sidebar-960-end');
});
