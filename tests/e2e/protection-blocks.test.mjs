// The blocks above the Protection view's cards: the ad and tracker blocker,
// the malware scanner, and the view on another platform.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import { watchCalls, textOf, eventually } from './views-page.mjs';
import { toastShown } from './fda-page.mjs';
import { CLEAN, fail, routeAnswers, gate, runScan, openProtection, scoreCard, imagesInView } from './protection-page.mjs';

const OFF_TEXT = 'Block 159 ad, tracker & telemetry domains across every browser and app — no extension needed.';
const ON_TEXT = 'Blocking 159 ad/tracker domains system-wide.';

const blocker = (page) => page.evaluate(() => {
  const s = document.getElementById('adblock-toggle');
  return { on: s.checked, busy: s.getAttribute('aria-busy') === 'true', sub: document.getElementById('adblock-sub').textContent };
});

test('blocker: success, a cancelled prompt, a failure read back from the hosts file, an unreadable status', async (t) => {
  const app = await startApp({
    sysroot: true,
    beforeLoad: (a) => a.addTool('osascript', "echo '0:1: execution error: User canceled. (-128)' >&2\nexit 1"),
  });
  t.after(() => app.close());
  const { page } = app;
  let enabled = false;
  const table = {
    adblock_status: () => ({ enabled, count: 159 }),
    adblock_set: ({ enable }) => {
      enabled = enable;
      return 'Ad & tracker blocking is on — 159 domains blocked across every browser and app.';
    },
  };
  await routeAnswers(page, table);
  const calls = watchCalls(page);
  await openProtection(page);
  await page.waitForFunction((x) => document.getElementById('adblock-sub').textContent === x, OFF_TEXT);
  assert.deepEqual(await blocker(page), { on: false, busy: false, sub: OFF_TEXT });

  // Success: the message, then the status read again. No question is asked.
  await page.click('#adblock-toggle');
  assert.equal(await toastShown(page), 'success: Ad & tracker blocking is on — 159 domains blocked across every browser and app.');
  await page.waitForFunction(() => !document.getElementById('adblock-toggle').hasAttribute('aria-busy'));
  assert.deepEqual(await blocker(page), { on: true, busy: false, sub: ON_TEXT });
  assert.deepEqual(calls.of('adblock_set'), [{ enable: true }]);

  // The real command with the prompt cancelled: an information toast, the switch back.
  delete table.adblock_set;
  await page.click('#adblock-toggle');
  assert.equal(await toastShown(page), 'info: Cancelled — nothing changed.');
  await page.waitForFunction(() => !document.getElementById('adblock-toggle').hasAttribute('aria-busy'));
  assert.deepEqual(await blocker(page), { on: true, busy: false, sub: ON_TEXT });
  // The dashboard asks Finder and System Events through osascript as well.
  assert.match(app.toolCalls('osascript').find((c) => /^do shell script/.test(c[1]))[1], /^do shell script "cp '.*' \/etc\/hosts && dscacheutil -flushcache && killall -HUP mDNSResponder" with administrator privileges$/);

  // A failure after the copy went through: the hosts file says off, so the switch shows off.
  table.adblock_set = () => { enabled = false; return fail('killall: mDNSResponder: no process found'); };
  await page.click('#adblock-toggle');
  assert.equal(await toastShown(page), 'error: killall: mDNSResponder: no process found');
  await page.waitForFunction(() => !document.getElementById('adblock-toggle').hasAttribute('aria-busy'));
  assert.deepEqual(await blocker(page), { on: false, busy: false, sub: OFF_TEXT });

  // A failure with no status to read: back to where it was.
  table.adblock_set = fail('Operation not permitted');
  table.adblock_status = fail('unreadable');
  await page.click('#adblock-toggle');
  assert.equal(await toastShown(page), 'error: Operation not permitted');
  await page.waitForFunction(() => !document.getElementById('adblock-toggle').hasAttribute('aria-busy'));
  assert.equal((await blocker(page)).on, false);

  // While a change is out the switch is busy, keeps the keyboard focus, and
  // a second flip (by mouse or by Space) sends nothing and moves nothing.
  const held = gate('Ad & tracker blocking turned off.');
  table.adblock_set = held.entry;
  table.adblock_status = { enabled: true, count: 159 };
  const before = calls.of('adblock_set').length;
  await page.click('#adblock-toggle');
  await held.reached;
  assert.deepEqual(await page.evaluate(() => {
    const s = document.getElementById('adblock-toggle');
    return { busy: s.getAttribute('aria-busy'), off: s.getAttribute('aria-disabled'), disabled: s.disabled, focused: document.activeElement === s };
  }), { busy: 'true', off: 'true', disabled: false, focused: true });
  await page.click('#adblock-toggle', { force: true });
  await page.keyboard.press('Space');
  assert.equal((await blocker(page)).on, true, 'as the first flip left it');
  held.release();
  await page.waitForFunction(() => !document.getElementById('adblock-toggle').hasAttribute('aria-busy'));
  assert.equal(calls.of('adblock_set').length, before + 1);
  assert.deepEqual(app.pageErrors, []);
});

test('malware scanner: install, then the scan buttons; hits shown as text; a dismissed picker scans nothing', async (t) => {
  const app = await startApp({
    sysroot: true,
    beforeLoad: (a) => {
      const marker = path.join(a.toolsDir, 'clamav.installed');
      a.addTool('brew', `if [ "$1" = install ]; then : > '${marker}'; fi\n` +
        'if [ "$1" = --prefix ]; then echo /nonexistent/brew; fi');
      a.addTool('freshclam', 'exit 0');
      a.addTool('clamscan', `if [ ! -f '${marker}' ]; then exit 127; fi\n` +
        'if [ "$1" = --version ]; then echo "ClamAV 1.4.1"; exit 0; fi\n' +
        `printf '%s: %s FOUND\\n' "$HOME/Downloads/<img src=x onerror=alert(1)>.exe" '<b>Win.Test.EICAR_HDB-1</b>'\n` +
        "printf '\\n----------- SCAN SUMMARY -----------\\nKnown viruses: 8693019\\nScanned files: 2\\nInfected files: 1\\n'");
    },
  });
  t.after(() => app.close());
  const { page, home } = app;
  const held = gate(undefined); // then the real command answers
  await routeAnswers(page, { install_clamav: held.entry });
  const calls = watchCalls(page);
  await openProtection(page);
  await page.waitForSelector('#malware-install');
  assert.equal(await textOf(page, '#malware-note'), 'Install the ClamAV engine (free, open-source) for signature-based malware scanning.');
  assert.equal(await page.$eval('#malware-badge', (b) => `${b.textContent} ${b.className}`), 'ClamAV prot-badge warn');

  // Install, pressed twice: one call; then the status again, with the scan buttons.
  await page.dblclick('#malware-install');
  await held.reached;
  assert.equal(await textOf(page, '#malware-install'), 'Installing… (downloads signatures, ~1 min)');
  assert.equal(await page.$eval('#malware-install', (b) => b.disabled), true);
  held.release();
  assert.equal(await toastShown(page), 'success: ClamAV installed and virus signatures updated.');
  await page.waitForSelector('#malware-scan-downloads');
  assert.equal(calls.of('install_clamav').length, 1);
  assert.deepEqual(app.toolCalls('brew').slice(0, 2), [['install', 'clamav'], ['--prefix']]);
  assert.equal(await textOf(page, '#malware-note'), 'Deep, signature-based on-demand scanning is ready.');
  assert.equal(await page.$eval('#malware-badge', (b) => `${b.textContent} ${b.className}`), 'ClamAV prot-badge good');
  assert.deepEqual(await page.$$eval('#malware-actions button', (l) => l.map((b) => b.textContent)), ['Scan Downloads', 'Scan a folder…']);

  await page.click('#malware-scan-downloads');
  await page.waitForSelector('#malware-results .prot-hits-head');
  assert.equal(await page.$eval('#malware-results', (e) => e.innerText),
    `1 threat(s) found\n!\n<b>Win.Test.EICAR_HDB-1</b>\n${home}/Downloads/<img src=x onerror=alert(1)>.exe`);
  assert.equal(await imagesInView(page), 0);
  assert.deepEqual(app.toolCalls('clamscan').at(-1), ['-r', '--infected', path.join(home, 'Downloads')]);

  await app.setFolderAnswer(null);
  await page.click('#malware-scan-folder');
  await app.settledWindowCalls();
  assert.deepEqual(calls.of('malware_scan'), [{ path: '' }]);

  const folder = app.dir('Projects');
  await app.setFolderAnswer(folder);
  await page.click('#malware-scan-folder');
  await eventually(() => calls.of('malware_scan').length === 2);
  assert.deepEqual(calls.of('malware_scan')[1], { path: folder });
  await page.waitForSelector('#malware-results .prot-hits-head');
  assert.deepEqual(app.toolCalls('clamscan').at(-1), ['-r', '--infected', folder]);
  assert.deepEqual(app.pageErrors, []);
});

test('malware scanner: signatures not updated, a scan that could not finish', async (t) => {
  const app = await startApp({
    sysroot: true,
    beforeLoad: (a) => {
      const marker = path.join(a.toolsDir, 'clamav.installed');
      a.addTool('brew', `if [ "$1" = install ]; then : > '${marker}'; fi`);
      a.addTool('freshclam', "echo \"ERROR: Can't download daily.cvd from database.clamav.net\" >&2; exit 52");
      a.addTool('clamscan', `if [ ! -f '${marker}' ]; then exit 127; fi\n` +
        'if [ "$1" = --version ]; then echo "ClamAV 1.4.1"; exit 0; fi\n' +
        'echo "LibClamAV Error: cli_loaddbdir(): No supported database files found in /opt/homebrew/var/lib/clamav" >&2\n' +
        'echo "ERROR: Can\'t open file or directory" >&2; exit 2');
    },
  });
  t.after(() => app.close());
  const { page } = app;
  await openProtection(page);
  await page.waitForSelector('#malware-install');

  // The engine is there, its signatures are not: the error says so, and the card offers the scan.
  await page.click('#malware-install');
  assert.equal(await toastShown(page), 'error: ClamAV is installed, but its virus signatures were not updated: ' +
    "`freshclam` failed: ERROR: Can't download daily.cvd from database.clamav.net");
  await page.waitForSelector('#malware-scan-downloads');

  // Without signatures the scan ends in an error: its words, never "No malware found".
  await page.click('#malware-scan-downloads');
  await page.waitForFunction(() => !/^Scanning/.test(document.getElementById('malware-results').innerText));
  // The program's name, between backticks in the back end's text, is shown as code.
  assert.equal(await page.$eval('#malware-results', (e) => e.innerText), "Couldn't check — clamscan failed: " +
    'LibClamAV Error: cli_loaddbdir(): No supported database files found in /opt/homebrew/var/lib/clamav');
  assert.equal(await page.$eval('#malware-results code', (e) => e.textContent), 'clamscan');
  assert.deepEqual(app.pageErrors, []);
});

test('malware scanner: an engine whose probe hung or answered junk is not offered for install', async (t) => {
  const sleep = (process.env.PATH || '/usr/bin:/bin').split(':').map((d) => path.join(d, 'sleep')).find((p) => fs.existsSync(p));
  const cases = [
    ['junk', 'echo "hello there"', /^Couldn't check — clamscan gave an answer that could not be read\.$/],
    ['hung', `${sleep} 100000`, /^Couldn't check — clamscan did not answer within 0\.4 s\.$/],
  ];
  for (const [name, body, note] of cases) {
    const app = await startApp({ sysroot: true, env: { KB_TEST_STANDARD_MS: '400' }, beforeLoad: (a) => a.addTool('clamscan', body) });
    try {
      const { page } = app;
      await openProtection(page);
      await page.waitForFunction(() => document.getElementById('malware-note').textContent !== 'Checking engine…');
      // The note's program name shows as code, never with its backticks.
      assert.match(await textOf(page, '#malware-note'), note, name);
      assert.equal(await page.$eval('#malware-note code', (e) => e.textContent), 'clamscan', name);
      assert.equal(await page.$eval('#malware-badge', (b) => b.className), 'prot-badge unchecked', name);
      assert.deepEqual(await page.$$eval('#malware-actions button', (l) => l.map((b) => b.textContent)), [], name);
      assert.deepEqual(app.pageErrors, [], name);
    } finally {
      await app.close();
    }
  }
});

test('on another platform: Windows words, "Open Windows Security", the PC in the titles', async (t) => {
  const app = await startApp({
    sysroot: true,
    beforeLoad: (a) => a.context.addInitScript(() => {
      Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'Win32', configurable: true });
    }),
  });
  t.after(() => app.close());
  const { page } = app;
  await routeAnswers(page, { ...CLEAN, malware_status: { engine: 'ClamAV', available: false, realtime: false, note: 'Install the ClamAV engine (free, open-source) for signature-based malware scanning.' } });
  const calls = watchCalls(page);
  await openProtection(page);
  await page.waitForSelector('#malware-winsec');
  assert.equal(await textOf(page, '#malware-winsec'), 'Open Windows Security');
  assert.equal(await page.$$eval('#malware-install', (l) => l.length), 0);
  assert.equal(await textOf(page, '#prot-security .prot-card-title .prot-muted'), 'Windows protection settings');
  assert.equal(await textOf(page, '#prot-network .prot-card-title .prot-muted'), "What's listening on your PC");
  await page.click('#malware-winsec');
  await eventually(() => calls.of('open_security_settings').length === 1);
  assert.deepEqual(calls.of('open_security_settings'), [{ pane: 'firewall' }]);
  await runScan(page);
  assert.equal((await scoreCard(page)).title, 'Your PC looks protected');
  await app.screenshot('protection-nonmac');
  assert.deepEqual(app.pageErrors, []);
});
