// The Applications view: the list with its order, filters and badges, the
// leftovers panel of one app moved to the Trash, and the Leftovers tab freed
// for good; checked on the disk. The hidden PC Care view stays hidden.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import { call } from './page-services.mjs';
import {
  watchCalls, answerQuestion, questionOpen, openView, supportJson, exists, bytesFile, textOf, toastShown, eventually,
  namesShown,
} from './views-page.mjs';

const XSS_NAME = '<img src=x onerror=alert(1)>';
const MIB = 1024 * 1024;

/** The local date `days` days before today, as YYYY-MM-DD. */
function daysAgo(days) {
  const d = new Date();
  d.setDate(d.getDate() - days);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

function bundle(app, name, { id = '', icon = '', size = 0 } = {}) {
  const dir = path.join(app.sysroot, 'Applications', `${name}.app`);
  let plist = '<plist><dict>';
  if (id) plist += `<key>CFBundleIdentifier</key><string>${id}</string>`;
  if (icon) plist += `<key>CFBundleIconFile</key><string>${icon}</string>`;
  plist += '</dict></plist>';
  fs.mkdirSync(path.join(dir, 'Contents/Resources'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'Contents/Info.plist'), plist);
  if (icon) fs.writeFileSync(path.join(dir, `Contents/Resources/${icon}.icns`), 'icns');
  // Sizes count file lengths, so a sparse file stands for a big app.
  if (size) fs.truncateSync(fs.openSync(path.join(dir, 'Contents/payload'), 'w'), size);
  return dir;
}

const USED = {
  Mid: 800, Big: 120, Recent: 44, Fresh: 29, Today: 0,
};

/** Seven apps of known size and age, Notes with its Library files, and two orphans. */
function fillFixture(app) {
  bundle(app, 'Big', { id: 'com.big.app', icon: 'AppIcon', size: 600 * MIB });
  bundle(app, 'Mid', { id: 'com.mid.app', size: 400 * MIB });
  bundle(app, 'Recent', { size: 3000 });
  bundle(app, 'Fresh', { size: 2000 });
  bundle(app, 'Today', { size: 1000 });
  bundle(app, 'Unknown', { size: 5000 });
  bundle(app, XSS_NAME, { size: 10 });
  bundle(app, 'Notes', { id: 'com.example.notes' });
  bytesFile(app, 'Library/Caches/com.example.notes/db', 1000);
  bytesFile(app, 'Library/Preferences/com.example.notes.plist', 200);
  bytesFile(app, 'Library/Containers/com.apple.Notes/Data/x', 300);
  bytesFile(app, 'Library/Caches/com.mid.app/c', 700);
  bytesFile(app, 'Library/Preferences/com.vendor.gone.plist', 3000);
  bytesFile(app, 'Library/Caches/org.gone.app/a/b', 5000);
  const cases = Object.entries(USED).map(([n, d]) => `  */${n}.app) printf '%s 10:00:00 +0000\\n' ${daysAgo(d)};;`);
  app.addTool('mdls', `case "$4" in\n${cases.join('\n')}\n  *) printf '(null)\\n';;\nesac`);
  app.addTool('date', `printf '%s\\n' ${daysAgo(0)}`);
  // The start of a PNG (its signature and header chunk) for every conversion.
  app.addTool('sips', 'printf "\\211PNG\\r\\n\\032\\n\\000\\000\\000\\rIHDR" > "$8"');
}

const rowNames = (page) => page.$$eval('#apps-list .app-row .app-name', (l) => l.map((e) => e.textContent));

const rowOf = (page, name) => page.evaluateHandle((n) => [...document.querySelectorAll('#apps-list .app-row')]
  .find((r) => r.querySelector('.app-name').textContent === n), name);

async function rowInfo(page, name) {
  const row = await rowOf(page, name);
  return row.evaluate((r) => ({
    badges: [...r.querySelectorAll('.app-badge')].map((b) => b.textContent),
    top: r.classList.contains('top-pick'),
    sub: r.querySelector('.app-sub').textContent,
    img: r.querySelector('.app-ic img')?.getAttribute('src') ?? null,
    icon: r.querySelector('.app-ic').textContent,
  }));
}

async function listAll(page) {
  await openView(page, 'apps');
  await page.click('#apps-scan');
  await page.waitForSelector('#apps-results:not([hidden])');
}

async function chip(page, filter) {
  await page.click(`#apps-filters [data-filter="${filter}"]`);
}

test('the list: stalest first, filters, badges, icons and escaped names', async (t) => {
  const app = await startApp({ sysroot: true, beforeLoad: fillFixture });
  t.after(() => app.close());
  const { page } = app;
  const calls = watchCalls(page);
  // Entering loads nothing.
  await openView(page, 'apps');
  assert.deepEqual(calls.of('list_apps'), []);
  assert.equal(await page.$eval('#apps-hero', (e) => e.hidden), false);
  await page.click('#apps-scan');
  await page.waitForSelector('#apps-results:not([hidden])');
  assert.equal(calls.of('begin_scan').length, 1);

  // Known ages oldest first (age 0 after every older one, larger first among equals), then unknown ages by size.
  assert.deepEqual(await rowNames(page), ['Mid', 'Big', 'Recent', 'Fresh', 'Today', 'Notes', 'Unknown', XSS_NAME]);
  assert.equal(await textOf(page, '#apps-count'), '8 apps · stalest first');
  const big = await rowInfo(page, 'Big');
  assert.deepEqual(big.badges, ['Not used for 4 months', '🎯 top pick — big & unused']);
  assert.equal(big.top, true);
  assert.equal(big.sub, `com.big.app · last used ${daysAgo(120)}`);
  assert.equal(big.img, `data:image/png;base64,${Buffer.from('\x89PNG\r\n\x1a\n\0\0\0\rIHDR', 'latin1').toString('base64')}`);
  const mid = await rowInfo(page, 'Mid');
  assert.deepEqual(mid.badges, ['Not used for 2 years']);
  assert.equal(mid.top, false);
  assert.deepEqual((await rowInfo(page, 'Recent')).badges, ['Not used for 44 days']);
  assert.deepEqual((await rowInfo(page, 'Fresh')).badges, []);
  const unknown = await rowInfo(page, 'Unknown');
  assert.deepEqual(unknown.badges, []);
  assert.equal(unknown.img, null);
  assert.equal(unknown.icon, '📦');
  assert.equal(unknown.sub, `${path.join(app.sysroot, 'Applications/Unknown.app')} · usage unknown`);
  // A name that looks like markup is text.
  assert.equal(await page.$$eval('#apps-list .app-name img', (l) => l.length), 0);
  await app.screenshot('apps-list');

  // Age filters: oldest first; the count line carries what could be reclaimed.
  await chip(page, 'd90');
  assert.deepEqual(await rowNames(page), ['Mid', 'Big']);
  assert.equal(await textOf(page, '#apps-count'), '2 apps not used in 90+ days · 1000.0 MB reclaimable');
  assert.deepEqual(await page.$$eval('#apps-filters .chip.active', (l) => l.map((c) => c.dataset.filter)), ['d90']);
  await chip(page, 'd30');
  assert.deepEqual(await rowNames(page), ['Mid', 'Big', 'Recent']);
  await chip(page, 'unused');
  assert.deepEqual(await rowNames(page), ['Mid']);
  assert.equal(await textOf(page, '#apps-count'), '1 apps not used in 6+ months · 400.0 MB reclaimable');
  assert.deepEqual(app.pageErrors, []);
});

test('ages, badge texts and empty lists through the view api', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'apps');
  const api = (fn, ...args) => page.evaluate(([f, a]) => window.keelbrix.viewApi('apps')[f](...a), [fn, args]);
  const labels = [[0, 'Not used for 0 days'], [1, 'Not used for 1 day'], [44, 'Not used for 44 days'],
    [45, 'Not used for 1 month'], [60, 'Not used for 2 months'], [719, 'Not used for 23 months'],
    [720, 'Not used for 1 year'], [1100, 'Not used for 3 years']];
  for (const [days, label] of labels) assert.equal(await api('notUsedLabel', days), label, String(days));
  const ages = [['Usage unknown', null], ['', null], ['never', null], ['2024-3', null], ['2024-x-1', null],
    [daysAgo(10), 10], [daysAgo(-5), 0]];
  for (const [text, age] of ages) assert.equal(await api('daysSinceUsed', text), age, text);

  // Smart Scan's list is shown the same way.
  await api('renderApps', [{ name: 'A', path: '/Applications/A.app', size: 1, bundle_id: '', icon: '', last_used: daysAgo(10), unused: false }]);
  assert.equal(await page.$eval('#apps-results', (e) => e.hidden), false);
  assert.deepEqual(await rowNames(page), ['A']);
  // A long name without spaces stops short of the size, whole in its tooltip.
  const LONG = 'Z'.repeat(300);
  await api('renderApps', [{ name: LONG, path: '/Applications/Z.app', size: 1, bundle_id: '', icon: '', last_used: '', unused: false }]);
  assert.deepEqual(await namesShown(page, '#apps-list .app-row', '.app-name', '.app-size'),
    [{ name: LONG, title: LONG, bidi: 'isolate', clear: true, beside: await call(page, 'formatBytes', 1) }]);
  await chip(page, 'd90');
  assert.equal(await textOf(page, '#apps-list'), 'No apps unused for 90+ days — nice. 🎉');
  assert.equal(await textOf(page, '#apps-count'), '0 apps not used in 90+ days');
  await chip(page, 'all');
  await api('renderApps', []);
  assert.equal(await textOf(page, '#apps-list'), 'No apps found.');
  assert.equal(await textOf(page, '#apps-count'), '0 apps · stalest first');

  // PC Care stays hidden here: is_windows answered false.
  assert.equal(await page.$eval('#nav-winmaint', (b) => b.hidden), true);
  assert.deepEqual(app.pageErrors, []);
});

test('the leftovers panel: own files ticked, similar names not; moves, partial and zero outcomes', async (t) => {
  const app = await startApp({ sysroot: true, beforeLoad: fillFixture });
  t.after(() => app.close());
  const { page, home } = app;
  const calls = watchCalls(page);
  await listAll(page);
  const notes = path.join(app.sysroot, 'Applications/Notes.app');
  assert.equal(await textOf(page, '#apps-count'), '8 apps · stalest first');

  await (await rowOf(page, 'Notes')).evaluate((r) => r.querySelector('.app-uninstall').click());
  const panel = '#apps-list .app-panel:not([hidden])';
  await page.waitForSelector(`${panel} .lo-chk`);
  assert.deepEqual(calls.of('app_leftovers'), [{ appPath: notes, bundleId: 'com.example.notes', name: 'Notes' }]);
  const rows = await page.$$eval(`${panel} .lo-row`, (l) => l.map((r) => ({
    name: r.querySelector('.lo-name').textContent,
    ticked: r.querySelector('input').checked,
    tag: r.querySelector('.lo-tag')?.textContent ?? null,
  })));
  assert.deepEqual(rows, [
    { name: 'Notes (aplicativo)', ticked: true, tag: null },
    { name: 'com.example.notes', ticked: true, tag: null },
    { name: 'com.example.notes.plist', ticked: true, tag: null },
    { name: 'com.apple.Notes', ticked: false, tag: 'similar name — check' },
  ]);
  assert.match(await textOf(page, `${panel} .lo-head`), /^4 item\(s\) · .* — review and confirm$/);
  await app.screenshot('apps-leftovers-panel');

  await page.click(`${panel} .lo-trash`);
  assert.equal(await answerQuestion(page, true), 'Move 3 item(s) to the Trash?');
  assert.equal(await toastShown(page), 'success: App removed — 3 item(s) to Trash. Empty the Trash to reclaim the space.');
  assert.deepEqual(await rowNames(page).then((n) => n.includes('Notes')), false);
  // The count line follows the list.
  assert.equal(await textOf(page, '#apps-count'), '7 apps · stalest first');
  assert.equal(exists(path.join(home, '.Trash/Notes.app/Contents/Info.plist')), true);
  assert.equal(exists(path.join(home, '.Trash/com.example.notes.plist')), true);
  assert.equal(exists(path.join(home, 'Library/Containers/com.apple.Notes')), true);
  assert.equal(supportJson(app, 'removals.json').length, 3);

  // Nothing ticked: the panel says so and sends nothing.
  await (await rowOf(page, 'Recent')).evaluate((r) => r.querySelector('.app-uninstall').click());
  await page.waitForSelector(`${panel} .lo-chk`);
  await page.click(`${panel} .lo-row`);
  await page.click(`${panel} .lo-trash`);
  assert.equal(await toastShown(page), 'error: Select at least one item.');
  assert.equal(await questionOpen(page), false);
  assert.equal(calls.of('move_to_trash').length, 1);
  await (await rowOf(page, 'Recent')).evaluate((r) => r.querySelector('.app-uninstall').click());
  assert.equal(await page.$$eval('#apps-list .app-panel:not([hidden])', (l) => l.length), 0);

  // A protected bundle stays: a partial move keeps the row and searches again; then nothing moves at all.
  const mid = path.join(app.sysroot, 'Applications/Mid.app');
  assert.deepEqual(await app.invoke('add_exclusion', { path: mid }), { ok: [mid] });
  await openView(page, 'settings');
  await page.click('#set-confirm'); // confirmations off from here on
  await openView(page, 'apps');
  await (await rowOf(page, 'Mid')).evaluate((r) => r.querySelector('.app-uninstall').click());
  await page.waitForFunction(() => document.querySelectorAll('#apps-list .app-panel:not([hidden]) .lo-chk').length === 2);
  await page.click(`${panel} .lo-trash`);
  assert.equal(await questionOpen(page), false);
  assert.equal(await toastShown(page), 'error: Moved 1 of 2 item(s) to the Trash; the others belong to another user or are protected.');
  await page.waitForFunction(() => document.querySelectorAll('#apps-list .app-panel:not([hidden]) .lo-chk').length === 1);
  assert.equal(exists(path.join(home, '.Trash/com.mid.app/c')), true);
  await page.click(`${panel} .lo-trash`);
  assert.equal(await toastShown(page), 'error: Nothing was moved to the Trash; the items belong to another user or are protected.');
  assert.equal(await textOf(page, `${panel} .lo-trash`), 'Move to Trash');
  assert.ok((await rowNames(page)).includes('Mid'));
  assert.equal(exists(mid), true);
  assert.deepEqual(app.pageErrors, []);
});

test('the Leftovers tab: buttons wait for a tick, Free up deletes for good and records the space', async (t) => {
  const app = await startApp({ sysroot: true, beforeLoad: fillFixture });
  t.after(() => app.close());
  const { page, home } = app;
  const calls = watchCalls(page);
  await listAll(page);
  await chip(page, 'leftovers');
  await page.waitForSelector('#apps-orphans .orph-row');
  assert.equal(await page.$eval('#apps-list', (e) => e.hidden), true);
  const gone = path.join(home, 'Library/Caches/org.gone.app');
  const plist = path.join(home, 'Library/Preferences/com.vendor.gone.plist');
  assert.deepEqual(await page.$$eval('#apps-orphans .orph-chk', (l) => l.map((c) => c.dataset.path)), [gone, plist]);
  // Each row shows the folder it is in beside its name.
  assert.deepEqual(await page.$$eval('#apps-orphans .orph-row', (l) => l.map((r) => [r.querySelector('.orph-name').textContent, r.querySelector('.orph-folder').textContent])),
    [['org.gone.app', path.join(home, 'Library/Caches')], ['com.vendor.gone.plist', path.join(home, 'Library/Preferences')]]);
  assert.equal(await textOf(page, '#apps-orphans .orph-summary'),
    '2 leftover item(s) from apps you no longer have · 7.8 KB. Review before removing.');
  const buttons = () => page.$$eval('#apps-orphans .orph-trash, #apps-orphans .orph-free', (l) => l.map((b) => [b.disabled, b.textContent]));
  assert.deepEqual(await buttons(), [[true, 'Move to Trash'], [true, 'Free up space']]);
  await page.click('#apps-orphans .orph-row');
  assert.deepEqual(await buttons(), [[false, 'Move to Trash'], [false, 'Free up 4.9 KB']]);
  await page.click('#apps-orphans .orph-all');
  assert.deepEqual(await buttons(), [[false, 'Move to Trash'], [false, 'Free up 7.8 KB']]);
  await page.click('#apps-orphans .why-safe');
  assert.equal(await textOf(page, '#apps-orphans .why-safe'), 'Hide');
  await app.screenshot('apps-orphans');

  await page.click('#apps-orphans .orph-free');
  // The question names what goes for good, one path a line.
  assert.equal(await answerQuestion(page, true),
    `Permanently remove 2 leftover item(s) from apps you no longer have?\n\n${gone}\n${plist}\n\nThis frees the space now (doesn't go to the Trash).`);
  assert.equal(await toastShown(page), 'success: Freed 7.8 KB — removed 2 leftover(s).');
  assert.deepEqual(calls.of('delete_paths'), [{ paths: [gone, plist] }]);
  assert.equal(exists(gone), false);
  assert.equal(exists(plist), false);
  assert.equal(exists(path.join(home, '.Trash')), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('keelbrix.totalFreed')), '8000');
  const history = await eventually(() => supportJson(app, 'cleanups.json'));
  assert.equal(history[0].bytes, 8000);
  // The tab searches again at once.
  await textOf(page, '#apps-orphans', '✓ No orphaned app files found.');
  assert.equal(await textOf(page, '#apps-orphans'), '✓ No orphaned app files found.');
  assert.equal(calls.of('find_orphans').length, 2);
  assert.deepEqual(app.pageErrors, []);
});

test('the Leftovers tab: Move to Trash without a question when confirmations are off', async (t) => {
  const app = await startApp({ sysroot: true, beforeLoad: fillFixture });
  t.after(() => app.close());
  const { page, home } = app;
  await openView(page, 'settings');
  await page.click('#set-confirm');
  await listAll(page);
  await chip(page, 'leftovers');
  await page.waitForSelector('#apps-orphans .orph-row');
  await page.click('#apps-orphans .orph-row >> nth=1');
  await page.click('#apps-orphans .orph-trash');
  assert.equal(await questionOpen(page), false);
  assert.equal(await toastShown(page), 'success: 1 item(s) moved to Trash.');
  assert.equal(exists(path.join(home, '.Trash/com.vendor.gone.plist')), true);
  await page.waitForFunction(() => document.querySelectorAll('#apps-orphans .orph-row').length === 1);
  assert.equal(supportJson(app, 'removals.json').length, 1);
  assert.deepEqual(app.pageErrors, []);
});
