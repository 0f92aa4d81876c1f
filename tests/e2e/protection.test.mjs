// The Protection view's frame: the cards before, during and after a run, the
// score, failing audits, the report export and the proactive switches.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import { watchCalls, textOf, eventually } from './views-page.mjs';
import { toastShown } from './fda-page.mjs';
import {
  line, CLEAN, RUN_ORDER, CARD_IDS, fail, routeAnswers, gate, runScan, openProtection, scoreCard, card,
  savedReport, savedReports,
} from './protection-page.mjs';

const HOME_PATH = '/Users/me/Library/Application Support';

// One answer of every audit with something to show; their weights add up to 16.
const FILLED = {
  scan_threats: [{ name: 'MacKeeper', location: 'Support files', path: `${HOME_PATH}/MacKeeper Helper`, size: 5242880, signed: null }],
  security_checkup: [
    line('filevault', 'FileVault disk encryption', true), line('firewall', 'Application Firewall', false),
    line('gatekeeper', 'Gatekeeper', true), line('sip', 'System Integrity Protection', true),
    line('updates', 'Automatic update checks', false), line('screenlock', 'Require password after sleep', true),
  ],
  sharing_audit: [
    line('sharing', 'Remote Login (SSH)', false, 'On'), line('sharing', 'Screen Sharing', true, 'Off'),
    line('sharing', 'Remote Management (ARD)', true, 'Off'), line('login', 'Guest account', true, 'Off'),
    line('login', 'Automatic login', true, 'Off'),
  ],
  wifi_audit: [line('wifi', 'Wi-Fi: Home', true, 'WPA3 Personal'), line('vpn', 'VPN', true, 'Off')],
  system_hijacks: [
    line('hosts', 'Hosts file', false, 'Modified'), line('proxy', 'Network proxy', true, 'None'),
    line('dns', 'DNS servers', true, '2'), line('profiles', 'Configuration profiles', true, 'None'),
  ],
  persistence_audit: [
    { name: 'com.example.agent', path: '/Library/LaunchAgents/com.example.agent.plist', location: 'Global LaunchAgent', signing: 'unsigned', program: '/opt/example/agent', suspicious: false },
    { name: 'com.vendor.helper', path: '/Library/LaunchDaemons/com.vendor.helper.plist', location: 'Global LaunchDaemon', signing: 'ok', program: '/Applications/Vendor.app/Contents/MacOS/helper', suspicious: false },
  ],
  script_persistence: [{ source: 'crontab', detail: '0 3 * * * /usr/local/bin/backup.sh', path: '', suspicious: false }],
  system_extensions: [{ name: 'com.example.net', detail: 'System extension · team ABCDE12345 · activated enabled', kind: 'System Extension' }],
  integrity_audit: [line('certs', 'Custom trusted certificates', true, 'None'), line('search', 'Chrome default search', true, 'Google')],
  granted_permissions: [
    { client: 'us.zoom.xos', name: 'xos', services: ['Camera', 'Microphone'], sensitive: true },
    { client: 'com.example.Notes', name: 'Notes', services: ['Reminders'], sensitive: false },
  ],
  network_listeners: [
    { name: 'sshd', port: '22', pid: '101', service: 'SSH (remote login)', exposed: true, risky: true },
    { name: 'postgres', port: '5432', pid: '202', service: 'PostgreSQL', exposed: false, risky: false },
  ],
  browser_extensions: [
    { browser: 'Google Chrome', name: 'Tab Helper', id: 'a'.repeat(32), path: '/x/a', risk: 'high', reasons: ['Can intercept and modify network requests'], flagged: false },
    { browser: 'Brave', name: 'Dark Reader', id: 'b'.repeat(32), path: '/x/b', risk: 'low', reasons: [], flagged: false },
  ],
  recent_downloads: [{ name: 'Setup.dmg', path: '/Users/me/Downloads/Setup.dmg', source: 'Safari', origin: 'https://downloads.example.com/files/Setup.dmg', size: 73400320, kind: 'dmg', risky: true, days: 1 }],
  timemachine_audit: [line('backup', 'Time Machine', false, 'Off')],
  scan_privacy: {
    root: '', total_size: 12582912, file_count: 2, dir_count: 0, by_type: [],
    categories: [{ key: 'chrome', label: 'Google Chrome', size: 12582912, count: 2, files: [{ path: '/x/c1', name: 'c1', size: 1 }, { path: '/x/c2', name: 'c2', size: 1 }] }],
  },
  app_trust: [{ name: 'Old Tool', path: '/Applications/Old Tool.app', reason: 'Not code-signed at all — anyone could have tampered with it' }],
};

test('idle, running, done: the frame is built on entry and a run fills every card in run order', async (t) => {
  const app = await startApp({ sysroot: true });
  t.after(() => app.close());
  const { page } = app;
  const held = gate(FILLED.integrity_audit);
  await routeAnswers(page, { ...CLEAN, ...FILLED, integrity_audit: held.entry });
  const calls = watchCalls(page);

  // Entering builds the frame and never scans.
  await openProtection(page);
  assert.equal(await page.$$eval('#prot-modules .prot-card', (l) => l.map((c) => c.id.slice(5)).join()), CARD_IDS.join());
  assert.equal(await page.$eval('#prot-summary', (e) => e.hidden), true);
  assert.deepEqual(await card(page, 'threats'), { badge: '—', kind: '', body: 'Run a scan to check this.' });
  assert.equal(await textOf(page, '#prot-security .prot-card-title .prot-muted'), 'macOS protection settings');
  assert.equal(await textOf(page, '#prot-network .prot-card-title .prot-muted'), "What's listening on your Mac");
  await app.screenshot('protection-idle');
  await page.click('#nav .nav-item[data-view="care"]');
  await openProtection(page);
  assert.equal(await page.$$eval('#prot-modules .prot-card', (l) => l.length), 16);
  const audits = new Set(RUN_ORDER);
  assert.deepEqual(calls.filter((c) => audits.has(c.cmd)), []);

  // Running: held at the integrity audit, after eight cards; a second press does nothing.
  await page.dblclick('#prot-run');
  await held.reached;
  await page.waitForFunction(() => document.getElementById('prot-score-title').textContent === 'Scanning 8/16 · 50%');
  assert.equal(await textOf(page, '#prot-run'), 'Scanning…');
  assert.equal(await page.$eval('#prot-run', (b) => b.disabled), true);
  assert.equal(await textOf(page, '#prot-score-num'), '…');
  assert.equal(await textOf(page, '#prot-score-sub'), 'Running all protection checks locally.');
  assert.deepEqual(await card(page, 'integrity'), { badge: '…', kind: 'scanning', body: 'Checking…' });
  await page.click('#prot-run', { force: true });
  await app.screenshot('protection-running');
  held.release();
  await page.waitForFunction(() => document.getElementById('prot-run').textContent === 'Re-scan');

  assert.deepEqual(calls.filter((c) => audits.has(c.cmd)).map((c) => c.cmd),
    RUN_ORDER.filter((c) => c !== 'app_permissions'), 'one run, in run order, granted permissions shown');
  assert.deepEqual(await scoreCard(page), {
    num: '4', level: 'bad', title: '16 item(s) need your attention',
    sub: 'Review the cards below — nothing was changed automatically.',
  });
  assert.equal(await page.$eval('#prot-run', (b) => b.disabled), false);
  const badges = {};
  for (const id of CARD_IDS) {
    const c = await card(page, id);
    badges[id] = `${c.badge} (${c.kind})`;
  }
  assert.deepEqual(badges, {
    threats: '1 found (bad)', security: '2 to fix (warn)', sharing: '1 to review (warn)', wifi: 'All good (good)',
    hijacks: '1 to review (warn)', persistence: '1 to review (warn)', scripts: '1 (neutral)', appsafety: '1 flagged (warn)',
    sysext: '1 (neutral)', integrity: 'All good (good)', permissions: '1 sensitive (warn)', network: '1 exposed (warn)',
    extensions: '1 high-risk (warn)', downloads: '1 installer(s) (warn)', backup: '1 to review (warn)', privacy: '12.0 MB (warn)',
  });
  // A few lines in their exact wording.
  assert.match((await card(page, 'threats')).body, /Support files · \/Users\/me\/Library\/Application Support\/MacKeeper Helper\n5\.0 MB/);
  assert.match((await card(page, 'network')).body, /^⚠️ 1 service\(s\) are reachable from your network — make sure that's intentional\./);
  assert.match((await card(page, 'downloads')).body, /from downloads\.example\.com · via Safari\nyesterday · dmg/);
  assert.match((await card(page, 'privacy')).body, /Google Chrome\n2 location\(s\)\n12\.0 MB/);
  assert.deepEqual(await page.$$eval('#prot-permissions-body .prot-chip', (l) => l.map((c) => `${c.textContent}${c.classList.contains('danger') ? '!' : ''}`)),
    ['Camera!', 'Microphone!', 'Reminders']);
  assert.deepEqual(await page.$$eval('#prot-security-body button', (l) => l.map((b) => b.textContent)),
    ['🛡 Harden my Mac', 'Turn on for me', 'Turn on for me']);
  assert.deepEqual(await page.$$eval('#prot-sharing-body button', (l) => l.map((b) => b.textContent)), ['Open Settings']);
  await page.click('#prot-sharing-body .prot-settings');
  await eventually(() => calls.of('open_security_settings').length === 1);
  assert.deepEqual(calls.of('open_security_settings'), [{ pane: 'sharing' }]);
  await page.evaluate(() => document.getElementById('prot-summary').scrollIntoView());
  await app.screenshot('protection-done');
  assert.deepEqual(app.pageErrors, []);
});

test('the score: weighted sums, zero-weight cards, a failed audit, the declared permissions', async (t) => {
  const app = await startApp({ sysroot: true });
  t.after(() => app.close());
  const { page } = app;
  const table = { ...CLEAN };
  await routeAnswers(page, table);
  const calls = watchCalls(page);
  await openProtection(page);

  const threat = (n) => Array.from({ length: n }, (_, i) => ({ name: 'Adload', location: 'Startup agent', path: `/L/a${i}.plist`, size: 1, signed: null }));
  const ext = (risk, flagged) => ({ browser: 'Brave', name: 'X', id: 'x', path: '/x', risk, reasons: [], flagged });
  const cases = [
    ['0, whatever the zero-weight cards find', {
      system_extensions: FILLED.system_extensions, recent_downloads: FILLED.recent_downloads,
      granted_permissions: FILLED.granted_permissions, scan_privacy: FILLED.scan_privacy,
    }, ['100', 'good', 'Your Mac looks protected', 'No threats found and your security settings look good.']],
    ['2: one sharing line', { sharing_audit: [line('sharing', 'Screen Sharing', false)] }, ['88', 'good', '2 item(s) need your attention']],
    ['3: one threat', { scan_threats: threat(1) }, ['82', 'warn', '3 item(s) need your attention']],
    ['6: threat, unsigned item, risky listener', {
      scan_threats: threat(1), persistence_audit: FILLED.persistence_audit, network_listeners: FILLED.network_listeners,
    }, ['64', 'warn', '6 item(s) need your attention']],
    ['7: flagged and high-risk extensions, a hijack, a weak Wi-Fi', {
      browser_extensions: [ext('high', true), ext('high', false), ext('med', false)],
      system_hijacks: [line('proxy', 'Network proxy', false)], wifi_audit: [line('wifi', 'Wi-Fi: Cafe', false)],
    }, ['58', 'bad', '7 item(s) need your attention']],
    ['17: five threats and an untrusted app', { scan_threats: threat(5), app_trust: FILLED.app_trust }, ['0', 'bad', '17 item(s) need your attention']],
  ];
  for (const [name, answers, [num, level, title, sub]] of cases) {
    Object.assign(table, CLEAN, answers);
    await runScan(page);
    const s = await scoreCard(page);
    assert.deepEqual([s.num, s.level, s.title], [num, level, title], name);
    if (sub) assert.equal(s.sub, sub, name);
  }

  // A failing audit could not check its card: the reason there, counted apart; the run ends with the others' score.
  Object.assign(table, CLEAN, { scan_threats: threat(1), system_hijacks: fail('Could not <read> the hosts file.') });
  await runScan(page);
  assert.deepEqual(await card(page, 'hijacks'), { badge: 'Not checked', kind: 'unchecked', body: 'Couldn\'t check — Could not <read> the hosts file.' });
  assert.equal((await card(page, 'hijacks')).kind, 'unchecked');
  // The failed card counts as one issue of its weight: 3 + 2.
  assert.deepEqual(await scoreCard(page), {
    num: '70', level: 'warn', title: '3 item(s) need your attention',
    sub: 'Review the cards below — nothing was changed automatically. 1 check(s) could not run: each counts against the score as an issue.',
  });
  assert.equal(await textOf(page, '#prot-run'), 'Re-scan');

  // No granted permissions: the declared ones are asked for and shown; their failure is the card's error.
  Object.assign(table, CLEAN, { app_permissions: [{ name: 'Zoom', path: '/Applications/Zoom.app', perms: ['Camera', 'Microphone'] }] });
  const before = calls.length;
  await runScan(page);
  const order = calls.slice(before).map((c) => c.cmd);
  assert.equal(order.indexOf('app_permissions'), order.indexOf('granted_permissions') + 1);
  assert.deepEqual(await card(page, 'permissions'), { badge: '1 apps', kind: 'neutral', body: 'Zoom\nCamera\nMicrophone' });
  Object.assign(table, { granted_permissions: fail('no database'), app_permissions: fail('Could not list applications.') });
  await runScan(page);
  assert.deepEqual(await card(page, 'permissions'), { badge: 'Not checked', kind: 'unchecked', body: 'Couldn\'t check — Could not list applications.' });
  // The permissions card weighs nothing: the score stays, never drawn as good.
  assert.deepEqual(await scoreCard(page), {
    num: '100', level: 'unchecked', title: '1 check(s) could not run',
    sub: 'Nothing that was checked needs your attention, but the lines marked ? could not be checked: each counts against the score as an issue.',
  });

  // Empty answers: each card's own empty line; a checklist says all is good.
  Object.assign(table, CLEAN);
  await runScan(page);
  assert.deepEqual(await card(page, 'wifi'), { badge: 'All good', kind: 'good', body: '✓ Nothing to review here.' });
  assert.deepEqual(await card(page, 'hijacks'), { badge: 'Clean', kind: 'good', body: '✓ Nothing to review here.' });
  assert.deepEqual(await card(page, 'extensions'), { badge: '0', kind: 'neutral', body: 'No browser extensions found.' });
  assert.deepEqual(await card(page, 'privacy'), { badge: 'Clean', kind: 'good', body: '✓ No browser traces to clear.' });
  assert.deepEqual(app.pageErrors, []);
});

test('a check that could not run never makes the score better: it counts as the issue it may be', async (t) => {
  const app = await startApp({ sysroot: true });
  t.after(() => app.close());
  const { page } = app;
  const table = { ...CLEAN };
  await routeAnswers(page, table);
  await openProtection(page);
  const threat = { name: 'Adload', location: 'Startup agent', path: '/L/a.plist', size: 1, signed: null };
  const security = (ok) => FILLED.security_checkup.map((l) => (ok ? l
    : { ...l, ok: false, status: 'Not checked', detail: 'Couldn\'t check — `defaults` did not answer within 10 s.' }));
  const bad = FILLED.security_checkup.map((l) => ({ ...l, ok: false }));
  const cases = [
    // [name, answers, score with every check run and failing, score as shown]
    ['checklist lines not checked', { scan_threats: [threat], security_checkup: security(false) }, 46],
    ['the same lines all failing', { scan_threats: [threat], security_checkup: bad }, 46],
    ['a failed command counts as one line', { scan_threats: [threat], sharing_audit: fail('`lsof` did not answer.') }, 70],
    ['unsigned items not checked', { scan_threats: [threat],
      persistence_audit: FILLED.persistence_audit.map((x) => ({ ...x, signing: 'Not checked' })) }, 58],
  ];
  for (const [name, answers, num] of cases) {
    Object.assign(table, CLEAN, answers);
    await runScan(page);
    assert.equal((await scoreCard(page)).num, String(num), name);
  }
  // The report names the card and the check that did not run.
  Object.assign(table, CLEAN, { scan_threats: [threat], sharing_audit: fail('`lsof` did not answer.') });
  await runScan(page);
  const desktop = app.dir('Desktop');
  await page.click('#prot-export');
  const html = await savedReport(desktop);
  assert.match(html, /<h2>1 check\(s\) could not run — the score counts each as an issue<\/h2><pre>Sharing &amp; Remote Access · Couldn't check — lsof did not answer\.<\/pre>/);
  assert.deepEqual(app.pageErrors, []);
});

test('a hung lsof fails its stage with the deadline text; the scan goes on and finishes', async (t) => {
  const sleep = (process.env.PATH || '/usr/bin:/bin').split(':').map((d) => path.join(d, 'sleep')).find((p) => fs.existsSync(p));
  const app = await startApp({ sysroot: true, env: { KB_TEST_STANDARD_MS: '1000' } });
  t.after(() => app.close());
  const { page } = app;
  app.addTool('lsof', `${sleep} 100000`);
  const calls = watchCalls(page);
  await openProtection(page);
  await page.click('#prot-run');
  await page.waitForFunction(() => document.getElementById('prot-run').textContent === 'Re-scan');

  // The sharing audit's lsof hung first: the listeners' run of it is not started again.
  const network = await card(page, 'network');
  assert.deepEqual([network.badge, network.kind], ['Not checked', 'unchecked']);
  assert.match(network.body, /^Couldn't check — lsof did not answer (within 1 s|earlier in this scan)\.$/);
  assert.deepEqual(calls.filter((c) => RUN_ORDER.includes(c.cmd)).map((c) => c.cmd).slice(-5),
    ['browser_extensions', 'recent_downloads', 'timemachine_audit', 'scan_privacy', 'app_trust'], 'the later stages ran');
  assert.match((await scoreCard(page)).num, /^(\d+|\?)$/);
  assert.equal(await page.$eval('#prot-run', (b) => b.disabled), false);
  // The sharing audit ran it once; the network audit did not start it again, and no run is left behind.
  assert.equal(app.toolCalls('lsof').length, 1);
  const fake = path.join(app.toolsDir, 'lsof');
  const running = fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try { return fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(fake); } catch { return false; }
  });
  assert.deepEqual(running, []);
  assert.deepEqual(app.pageErrors, []);
});

test('hung checklist tools: every line they decide reads not checked, and the score does not read protected', async (t) => {
  const sleep = (process.env.PATH || '/usr/bin:/bin').split(':').map((d) => path.join(d, 'sleep')).find((p) => fs.existsSync(p));
  const app = await startApp({ sysroot: true, env: { KB_TEST_STANDARD_MS: '400' } });
  t.after(() => app.close());
  const { page } = app;
  for (const tool of ['fdesetup', 'defaults', 'spctl', 'csrutil', 'lsof', 'system_profiler', 'scutil', 'profiles', 'security', 'tmutil']) {
    app.addTool(tool, `${sleep} 100000`);
  }
  fs.mkdirSync(path.join(app.sysroot, 'etc'));
  fs.writeFileSync(path.join(app.sysroot, 'etc/hosts'), '127.0.0.1 localhost\n');
  app.addTool('open');
  // The list audits answer as a clean Mac would: only the checklists are at stake.
  const lists = { ...CLEAN };
  for (const c of ['security_checkup', 'sharing_audit', 'wifi_audit', 'system_hijacks', 'integrity_audit', 'timemachine_audit']) delete lists[c];
  await routeAnswers(page, lists);
  await openProtection(page);
  await runScan(page);

  const lines = (id) => page.$$eval(`#prot-${id}-body .prot-row`, (rows) => rows.map((r) => ({
    mark: r.querySelector('.prot-mark').textContent, status: r.querySelector('.prot-status').textContent,
    detail: r.querySelector('.prot-detail').textContent, buttons: r.querySelectorAll('button').length,
    code: [...r.querySelectorAll('.prot-detail code')].map((c) => c.textContent),
  })));
  const counts = { security: 6, sharing: 5, wifi: 2, hijacks: 3, integrity: 1, backup: 1 };
  for (const [id, n] of Object.entries(counts)) {
    const unchecked = (await lines(id)).filter((l) => l.status === 'Not checked');
    assert.equal(unchecked.length, n, id);
    for (const l of unchecked) {
      assert.deepEqual([l.mark, l.buttons], ['?', 0], id);
      // The first hung tool spends the audit's time; the tools after it are not started.
      // The program's name, between backticks in the back end's text, is shown as code.
      assert.equal(l.code.length, 1, id);
      assert.ok(l.detail.startsWith(`Couldn't check — ${l.code[0]} `), id);
      assert.match(l.detail, /^Couldn't check — [a-z_]+ (did not answer within 0\.4 s|did not answer earlier in this scan|was not started: the time allowed had already run out)\.$/, id);
    }
    assert.equal((await card(page, id)).badge, `${n} not checked`, id);
    assert.equal((await card(page, id)).kind, 'unchecked', id);
  }
  // The hosts file was read: that one line keeps its verdict.
  assert.deepEqual((await lines('hijacks')).filter((l) => l.status !== 'Not checked').map((l) => [l.mark, l.status]), [['✓', 'Clean']]);
  // Each line that could not be checked counts as a line to fix: 6×1 + 5×2 + 2×1 + 3×2 + 1×2 + 1×1.
  assert.deepEqual(await scoreCard(page), {
    num: '0', level: 'bad', title: '18 check(s) could not run',
    sub: 'Nothing that was checked needs your attention, but the lines marked ? could not be checked: each counts against the score as an issue.',
  });
  await app.screenshot('protection-hung-tools');

  // The report lists no such line as passed.
  const desktop = app.dir('Desktop');
  await page.click('#prot-export');
  const html = await savedReport(desktop);
  assert.match(html, /Protection score <span class="score">0<\/span>\/100 — 18 check\(s\) could not run/);
  // It names them, one a line, the program's name without its backticks.
  const missed = html.match(/<h2>18 check\(s\) could not run — the score counts each as an issue<\/h2><pre>([^<]*)<\/pre>/);
  assert.ok(missed, 'the checks that did not run are named');
  const named = missed[1].split('\n');
  assert.equal(named.length, 18);
  assert.match(named[0], /^Security Checkup · FileVault disk encryption: Couldn't check — fdesetup did not answer within 0\.4 s\.$/);
  assert.ok(named.some((l) => l.startsWith('Time Machine · ')));
  assert.match(html, /<h2>✅ Security Checkup <span class="badge unchecked">6 not checked<\/span><\/h2>\n?<pre>\?\nFileVault disk encryption\nCouldn't check — fdesetup did not answer within 0\.4 s\.\nNot checked/);
  assert.doesNotMatch(html, /✓\nFileVault/);
  assert.deepEqual(app.pageErrors, []);
});

test('records with missing or mistyped fields draw as empty text', async (t) => {
  const app = await startApp({ sysroot: true });
  t.after(() => app.close());
  const { page } = app;
  const odd = [{}, { name: 42, path: null, location: ['x'], signed: 'yes', size: 'big', risk: 'toString', signing: 'constructor', services: 'Camera' }];
  const table = {};
  for (const cmd of RUN_ORDER) table[cmd] = odd;
  table.scan_privacy = { categories: [{ key: 1, label: null, count: 'x', size: {} }, null] };
  table.granted_permissions = odd;
  await routeAnswers(page, table);
  await openProtection(page);
  await runScan(page);
  const text = await page.$eval('#prot-modules', (e) => e.innerText);
  assert.doesNotMatch(text, /undefined|null|\[object|NaN/);
  for (const id of CARD_IDS) assert.notEqual((await card(page, id)).badge, 'error', id);
  assert.deepEqual(app.pageErrors, []);
});

test('the report: exported once, in display order, escaped, as shown at that moment', async (t) => {
  const app = await startApp({ sysroot: true });
  t.after(() => app.close());
  const { page, home } = app;
  app.addTool('open');
  const desktop = app.dir('Desktop');
  const table = {
    ...CLEAN,
    scan_threats: [{ name: 'Genieo <b>&', location: 'Application', path: '/Applications/Genieo <b>&.app', size: 10, signed: false }],
  };
  await routeAnswers(page, table);
  await openProtection(page);
  assert.equal(await page.$$eval('#prot-export', (l) => l.length), 0);
  await runScan(page);
  await runScan(page);
  assert.equal(await page.$$eval('#prot-summary #prot-export', (l) => l.length), 1);
  assert.equal(await textOf(page, '#prot-export'), 'Export report');

  const reports = () => savedReports(desktop);
  await page.click('#prot-export');
  assert.equal(await toastShown(page), 'success: Report saved to Desktop — opening it now.');
  assert.equal(reports().length, 1);
  const file = path.join(desktop, reports()[0]);
  const html = fs.readFileSync(file, 'utf8');
  assert.match(html, /<title>Keelbrix Security Report<\/title>/);
  assert.match(html, /<h1>Keelbrix — Security &amp; Privacy Report<\/h1>/);
  assert.match(html, /· 100% on-device · Protection score <span class="score">82<\/span>\/100 — 3 item\(s\) need your attention<\/p>/);
  assert.match(html, /Genieo &lt;b&gt;&amp;/);
  assert.doesNotMatch(html, /Genieo <b>/);
  assert.doesNotMatch(html, /These match signatures/, 'the hidden reassurance stays out');
  const headings = [...html.matchAll(/<h2>(.*?) <span class="badge">(.*?)<\/span><\/h2>/g)].map((m) => m[1]);
  assert.equal(headings.length, 16);
  assert.deepEqual(headings.slice(0, 3), ['🛡️ Threat Scan', '✅ Security Checkup', '📡 Sharing &amp; Remote Access']);
  assert.equal(headings[7], '🔏 App Trust');
  assert.doesNotMatch(html, /Ad &amp; tracker blocker|Malware scan|Proactive protection/);
  assert.match(html, /Tip: use your browser's Print → “Save as PDF” to keep a PDF copy\./);
  assert.deepEqual(app.toolCalls('open'), [[file]]);

  const report = await app.context.newPage();
  await report.goto(`file://${file}`);
  await report.screenshot({ path: path.join(process.env.KB_ARTIFACTS || app.tmp, 'protection-report.png'), fullPage: true });
  await report.close();

  // During a run the report holds what the cards show then; without a Desktop it lands at home.
  fs.rmSync(desktop, { recursive: true });
  const held = gate([]);
  table.scan_threats = held.entry;
  const running = runScan(page);
  await held.reached;
  await page.click('#prot-export');
  assert.equal(await toastShown(page), 'success: Report saved to your home folder — opening it now.');
  const atHome = fs.readdirSync(home).find((f) => f.startsWith('Keelbrix-Security-Report-'));
  const during = fs.readFileSync(path.join(home, atHome), 'utf8');
  assert.match(during, /Protection score <span class="score">…<\/span>\/100 — Scanning 0\/16 · 0%/);
  assert.match(during, /<h2>🛡️ Threat Scan <span class="badge">…<\/span><\/h2>\n?<pre>Checking…<\/pre>/);
  held.release();
  await running;
});

test('the proactive switches: watch and weekly toasts, the weekly switch going back, the boot re-arming the watch', async (t) => {
  const seed = (value) => async (app) => {
    await app.context.addInitScript((v) => {
      if (!sessionStorage.getItem('kb-seeded')) {
        sessionStorage.setItem('kb-seeded', '1');
        localStorage.setItem('keelbrix.realtimeWatch', v);
      }
    }, value);
  };
  const app = await startApp({ sysroot: true, beforeLoad: seed('1') });
  t.after(() => app.close());
  const { page } = app;
  const table = { weekly_check_status: false, enable_weekly_check: null, disable_weekly_check: fail('launchctl refused to unload the agent.') };
  await routeAnswers(page, table);
  const calls = watchCalls(page);

  // Stored "1": the boot turned the watch on, and the view's switch shows it.
  assert.equal(await eventually(async () => (await app.invoke('realtime_monitor_status')).ok === true), true);
  await openProtection(page);
  await page.waitForFunction(() => document.getElementById('prot-watch').checked);
  assert.equal(await page.$eval('#prot-weekly', (s) => s.checked), false);

  await page.click('#prot-watch');
  assert.equal(await toastShown(page), 'success: Startup watch turned off.');
  assert.equal(await page.evaluate(() => localStorage.getItem('keelbrix.realtimeWatch')), '0');
  assert.deepEqual((await app.invoke('realtime_monitor_status')).ok, false);
  await page.click('#prot-watch');
  assert.equal(await toastShown(page), 'success: Watching for new startup items.');
  assert.equal(await page.evaluate(() => localStorage.getItem('keelbrix.realtimeWatch')), '1');

  // A failed watch call keeps the switch where the user put it, and the stored value.
  table.set_realtime_monitor = fail('The watch is not available.');
  await page.click('#prot-watch');
  assert.equal(await toastShown(page), 'error: The watch is not available.');
  assert.equal(await page.$eval('#prot-watch', (s) => s.checked), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('keelbrix.realtimeWatch')), '1');

  await page.click('#prot-weekly');
  assert.equal(await toastShown(page), 'success: Weekly background check scheduled.');
  assert.equal(await page.$eval('#prot-weekly', (s) => s.checked), true);
  table.weekly_check_status = true; // what the disk says now; a failed change reads it back
  await page.click('#prot-weekly');
  assert.equal(await toastShown(page), 'error: launchctl refused to unload the agent.');
  assert.equal(await page.$eval('#prot-weekly', (s) => s.checked), true, 'back to on');
  assert.deepEqual(calls.filter((c) => /weekly_check$/.test(c.cmd)).map((c) => c.cmd), ['enable_weekly_check', 'disable_weekly_check']);

  // While its call is out a switch is busy and keeps the keyboard focus; a
  // second flip moves nothing and sends nothing.
  for (const [id, cmd] of [['prot-watch', 'set_realtime_monitor'], ['prot-weekly', 'disable_weekly_check']]) {
    const held = gate(null);
    table[cmd] = held.entry;
    const sent = calls.filter((c) => c.cmd === cmd).length;
    await page.focus(`#${id}`);
    await page.keyboard.press('Space');
    await held.reached;
    const state = () => page.$eval(`#${id}`, (s) => ({ busy: s.getAttribute('aria-busy'), checked: s.checked, focused: document.activeElement === s }));
    const during = await state();
    assert.deepEqual([during.busy, during.focused], ['true', true], id);
    await page.keyboard.press('Space');
    assert.equal((await state()).checked, during.checked, id);
    held.release();
    await page.waitForFunction((x) => !document.getElementById(x).hasAttribute('aria-busy'), id);
    assert.equal((await state()).focused, true, id);
    assert.equal(calls.filter((c) => c.cmd === cmd).length, sent + 1, id);
  }

  // Stored "0": after a reload the watch is not turned on.
  await app.invoke('set_realtime_monitor', { enabled: false });
  await page.evaluate(() => localStorage.setItem('keelbrix.realtimeWatch', '0'));
  const sent = calls.length;
  await page.reload();
  await page.waitForSelector('#fda-banner[data-access]', { state: 'attached' });
  assert.deepEqual(await app.invoke('realtime_monitor_status'), { ok: false });
  assert.deepEqual(calls.slice(sent).filter((c) => c.cmd === 'set_realtime_monitor'), []);
  assert.deepEqual(app.pageErrors, []);
});
