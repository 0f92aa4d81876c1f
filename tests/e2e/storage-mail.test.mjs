// The Storage and Mail views: the overview's bar, legend and buttons; Mail
// attachments listed, selected, moved (checked on the disk) and scanned again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import {
  watchCalls, answerQuestion, openView, supportJson, exists, bytesFile, textOf, toastShown, eventually,
  hasCommand, MARKUP_NAME,
} from './views-page.mjs';

const MiB = 1024 * 1024;
const ACCOUNT = '0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9';
const MESSAGE = 'FFFFFFFF-0000-1111-2222-333333333333';

/** Answers the page's next calls of a command with a canned envelope. */
function cannedAnswer(page, name, envelope) {
  return page.route(new RegExp(`/ipc/${name}$`), (route) => route.fulfill({
    status: 200, contentType: 'application/json', body: JSON.stringify(envelope),
  }));
}

const storageSeen = (page) => page.evaluate(() => ({
  free: document.getElementById('storage-free').textContent,
  of: document.getElementById('storage-of').textContent,
  segments: [...document.querySelectorAll('#storage-bar .storage-seg')].map((s) => parseFloat(s.style.width)),
  legend: [...document.querySelectorAll('#storage-legend .legend-item')].map((e) => e.textContent),
  rows: [...document.querySelectorAll('#storage-list .storage-row')].map((r) => ({
    label: r.querySelector('b').textContent,
    hint: r.querySelector('.storage-hint')?.textContent ?? null,
    button: r.querySelector('button')?.textContent ?? null,
  })),
}));

test('Storage: only the system row, every action label, a zero total, a failure', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  const cat = (key, label, size, action, hint = '') => ({ key, label, size, action, hint });
  const zeros = ['apps', 'developer', 'documents', 'downloads', 'photos', 'music', 'mail', 'caches', 'trash']
    .map((k) => cat(k, k, 0, k === 'mail' ? '' : 'cleanup'));
  await cannedAnswer(page, 'storage_breakdown', {
    ok: { total: 1000 * 1024 ** 3, free: 400 * 1024 ** 3, used: 600 * 1024 ** 3, categories: [cat('system', 'System & other', 600 * 1024 ** 3, 'tools', 'macOS, swap and everything else'), ...zeros] },
  });
  await openView(page, 'storage');
  await page.waitForFunction(() => document.getElementById('storage-free').textContent.endsWith(' free'));
  assert.deepEqual(await storageSeen(page), {
    free: '400.0 GB free', of: 'of 1000.0 GB', segments: [60, 40], legend: ['System & other', 'Free'],
    rows: [{ label: 'System & other', hint: 'macOS, swap and everything else', button: 'Reclaim →' }],
  });
  await page.click('#storage-list .storage-go');
  await page.waitForSelector('#view-tools.active');

  // Each action's label, none for the empty action; a zero total draws no segment.
  await page.unroute(/\/ipc\/storage_breakdown$/);
  const actions = ['apps', 'cleanup', 'space', 'large', 'dupes', 'trash', 'tools', 'elsewhere', ''];
  await cannedAnswer(page, 'storage_breakdown', {
    ok: { total: 0, free: 0, used: 0, categories: actions.map((a, i) => cat(`k${i}`, `<b>${a}</b>`, 10 - i, a)) },
  });
  await openView(page, 'storage');
  await page.waitForFunction(() => document.querySelectorAll('#storage-list .storage-row').length === 9);
  const seen = await storageSeen(page);
  assert.deepEqual(seen.rows.map((r) => r.button),
    ['Uninstall →', 'Clean →', 'Explore →', 'Big files →', 'Find copies →', 'Empty →', 'Reclaim →', 'Open →', null]);
  assert.equal(seen.rows[0].label, '<b>apps</b>');
  assert.deepEqual(seen.segments, []);
  assert.equal(seen.legend.length, 10);
  await page.click('#storage-list .storage-row:nth-child(5) .storage-go');
  await page.waitForSelector('#view-dupes.active');

  await page.unroute(/\/ipc\/storage_breakdown$/);
  await cannedAnswer(page, 'storage_breakdown', { err: 'boom' });
  await openView(page, 'storage');
  await page.waitForFunction(() => document.getElementById('storage-free').textContent === 'Storage info unavailable');
  assert.equal(await textOf(page, '#storage-list'), '');
  assert.deepEqual(app.pageErrors, []);
});

test('Storage: the real overview of the fixture machine', async (t) => {
  const app = await startApp({
    sysroot: true,
    beforeLoad: (a) => {
      bytesFile(a, 'Documents/report.pdf', 3 * MiB);
      bytesFile(a, 'Downloads/setup.dmg', 2 * MiB);
    },
  });
  t.after(() => app.close());
  const { page } = app;
  if (!(await hasCommand(app, 'storage_breakdown', { probe: true }))) {
    t.skip('storage_breakdown is not in this build yet');
    return;
  }
  const calls = watchCalls(page);
  await openView(page, 'storage');
  await page.waitForFunction(() => document.getElementById('storage-free').textContent !== 'Measuring…');
  assert.equal(calls.of('storage_breakdown').length, 1);
  assert.deepEqual(calls.of('begin_scan'), []);
  const labels = (await storageSeen(page)).rows.map((r) => r.label);
  assert.equal(labels.length >= 2, true, String(labels));
  await app.screenshot('storage');
  assert.deepEqual(app.pageErrors, []);
});

/** Mail attachments of 1 MiB and more (sparse), one named like markup, one too small. */
function fillMail(app, n) {
  const base = path.join(app.home, `Library/Mail/V10/${ACCOUNT}/INBOX.mbox/${MESSAGE}/Attachments`);
  for (let i = 0; i < n; i++) {
    const dir = path.join(base, String(i));
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, i === 0 ? MARKUP_NAME : `file${i}.pdf`);
    fs.writeFileSync(file, '');
    fs.truncateSync(file, MiB + (n - i) * 1024);
  }
  fs.writeFileSync(path.join(base, 'small.txt'), 'tiny');
}

test('Mail: scan, select, move, rescan; a failed move rescans too', async (t) => {
  const app = await startApp({ beforeLoad: (a) => fillMail(a, 3) });
  t.after(() => app.close());
  const { page, home } = app;
  if (!(await hasCommand(app, 'mail_attachments'))) {
    t.skip('mail_attachments is not in this build yet');
    return;
  }
  const calls = watchCalls(page);
  await openView(page, 'mail');
  await page.click('#mail-scan');
  await page.waitForSelector('#mail-results:not([hidden])');
  const rows = await page.$$eval('#mail-list .mail-row', (l) => l.map((r) => ({
    name: r.querySelector('b').textContent, path: r.querySelector('.mail-path').textContent, title: r.querySelector('.mail-path').title,
  })));
  const first = path.join(home, `Library/Mail/V10/${ACCOUNT}/INBOX.mbox/${MESSAGE}/Attachments/0`, MARKUP_NAME);
  assert.equal(rows.length, 3);
  // Not below /Users here, so only the identifier folders are shortened.
  assert.deepEqual(rows[0], { name: MARKUP_NAME, path: `${home}/Library/Mail/V10/…/INBOX.mbox/…/Attachments/0/${MARKUP_NAME}`, title: first });
  assert.equal(await page.$$eval('#view-mail img', (l) => l.length), 0);
  assert.equal(await page.$$eval('#mail-list .mail-more', (l) => l.length), 0);
  assert.equal(await textOf(page, '#mail-total'), '0');
  assert.equal(await page.$eval('#mail-clear', (b) => b.disabled), true);

  await page.click('#mail-selall');
  assert.equal(await textOf(page, '#mail-selall'), 'Select none');
  assert.equal(await textOf(page, '#mail-total'), '3 · 3.0 MB');
  await page.click('#mail-selall');
  assert.equal(await textOf(page, '#mail-total'), '0');
  await page.check('#mail-list .mail-row:nth-child(1) .mail-chk');
  await page.check('#mail-list .mail-row:nth-child(3) .mail-chk');
  assert.equal(await textOf(page, '#mail-clear'), 'Move 2 · 2.0 MB to Trash');
  await app.screenshot('mail-results');
  await page.click('#mail-clear');
  assert.equal(await answerQuestion(page, true),
    'Move 2 Mail attachment(s) — 2.0 MB — to the Trash?\n\nQuit Mail first. Only the local cached copies are removed; IMAP accounts re-download them on demand. Everything stays recoverable in the Trash.');
  assert.equal(await toastShown(page), 'success: Moved 2 attachment(s) to the Trash.');
  assert.equal(exists(first), false);
  assert.equal(exists(path.join(home, '.Trash', MARKUP_NAME)), true);
  assert.equal(supportJson(app, 'removals.json').length, 2);
  await page.waitForFunction(() => document.querySelectorAll('#mail-list .mail-row').length === 1);
  assert.equal(calls.of('mail_attachments').length, 2);

  // A failed move: its error toast, and the list is scanned again all the same.
  await cannedAnswer(page, 'move_to_trash', { err: 'disk on fire' });
  await page.check('#mail-list .mail-chk');
  await page.click('#mail-clear');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page), 'error: Could not move attachments: disk on fire');
  await eventually(() => calls.of('mail_attachments').length === 3);
  await page.waitForSelector('#mail-results:not([hidden])');
  assert.equal(await page.$$eval('#mail-list .mail-row', (l) => l.length), 1);

  // The attachment is gone by the time it is moved: 0 moved is an error, not a success.
  await page.unroute(/\/ipc\/move_to_trash$/);
  const left = await page.$eval('#mail-list .mail-path', (p) => p.title);
  fs.rmSync(left);
  await page.check('#mail-list .mail-chk');
  await page.click('#mail-clear');
  await answerQuestion(page, true);
  assert.equal(await toastShown(page), 'error: 0 of 1 moved to Trash — they were skipped (already gone, protected, a link, or not yours).');
  assert.deepEqual(app.pageErrors, []);
});

test('Mail: 250 attachments show the 200 biggest under their line; none found; the short paths', async (t) => {
  const app = await startApp({ beforeLoad: (a) => fillMail(a, 250) });
  t.after(() => app.close());
  const { page, home } = app;
  if (!(await hasCommand(app, 'mail_attachments'))) {
    t.skip('mail_attachments is not in this build yet');
    return;
  }
  await openView(page, 'mail');
  await page.click('#mail-scan');
  await page.waitForSelector('#mail-results:not([hidden])');
  assert.equal(await page.$eval('#mail-list .mail-row', (r) => r.getAttribute('aria-setsize')), '200');
  const total = await page.evaluate(() => window.keelbrix.formatBytes(250 * 1024 * 1024 + (250 * 251 / 2) * 1024));
  assert.equal(await textOf(page, '#mail-list .mail-more'), `Showing the 200 biggest of 250 attachments · ${total} total.`);

  // Without attachments: the empty notice, 0, both buttons off.
  fs.rmSync(path.join(home, 'Library/Mail/V10'), { recursive: true });
  await page.click('#mail-rescan');
  await page.waitForSelector('#mail-empty:not([hidden])');
  assert.equal(await textOf(page, '#mail-empty'), '✓ No large Mail attachments found.');
  assert.equal(await textOf(page, '#mail-total'), '0');
  assert.deepEqual(await page.$$eval('#mail-clear, #mail-selall', (l) => l.map((b) => b.disabled)), [true, true]);

  const short = (p) => page.evaluate((x) => window.keelbrix.viewApi('mail').shortMailPath(x), p);
  assert.equal(await short(`/Users/anna/Library/Mail/V10/${ACCOUNT}/INBOX.mbox/x.pdf`), '~/Library/Mail/V10/…/INBOX.mbox/x.pdf');
  assert.equal(await short(`/Users/anna/Library/Mail/V10/${ACCOUNT}/${MESSAGE}/x.pdf`), `~/Library/Mail/V10/…/${MESSAGE}/x.pdf`);
  assert.equal(await short(`/Users/anna/Mail/${ACCOUNT.toLowerCase()}/x`), `~/Mail/${ACCOUNT.toLowerCase()}/x`);
  assert.deepEqual(app.pageErrors, []);
});

test('Mail: a failing scan returns to the start screen with its message', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  await openView(page, 'mail');
  await cannedAnswer(page, 'mail_attachments', { err: 'no Mail folder' });
  await page.click('#mail-scan');
  assert.equal(await toastShown(page), 'error: Could not read Mail attachments: no Mail folder');
  assert.equal(await page.$eval('#mail-hero', (e) => e.hidden), false);
  assert.equal(await page.$eval('#mail-results', (e) => e.hidden), true);
  assert.deepEqual(app.pageErrors, []);
});

test('Mail: a shut folder below is said beside the list, the empty notice only once all was read; a shut Mail folder fails', { skip: process.getuid?.() === 0 }, async (t) => {
  // chmod 000 stands for a folder macOS keeps shut without Full Disk Access.
  const shut = (a) => path.join(a.home, 'Library/Mail/V9');
  const app = await startApp({
    beforeLoad: (a) => {
      fillMail(a, 1);
      fs.mkdirSync(path.join(shut(a), 'Attachments'), { recursive: true });
      fs.chmodSync(shut(a), 0);
    },
  });
  const mail = path.join(app.home, 'Library/Mail');
  t.after(async () => {
    fs.chmodSync(mail, 0o755);
    fs.chmodSync(shut(app), 0o755);
    await app.close();
  });
  const { page } = app;
  if (!(await hasCommand(app, 'mail_attachments'))) {
    t.skip('mail_attachments is not in this build yet');
    return;
  }
  const seen = () => page.evaluate(() => ({
    rows: document.querySelectorAll('#mail-list .mail-row').length,
    note: document.getElementById('mail-skipped').hidden ? null : document.getElementById('mail-skipped').textContent,
    empty: !document.getElementById('mail-empty').hidden,
  }));
  await openView(page, 'mail');
  await page.click('#mail-scan');
  await page.waitForSelector('#mail-results:not([hidden])');
  assert.deepEqual(await seen(), { rows: 1, note: '1 folder couldn\'t be read', empty: false });

  // Nothing found, but not everything read: no ✓.
  fs.rmSync(path.join(mail, 'V10'), { recursive: true });
  await page.click('#mail-rescan');
  await page.waitForFunction(() => document.querySelectorAll('#mail-list .mail-row').length === 0);
  await page.waitForSelector('#mail-results:not([hidden])');
  assert.deepEqual(await seen(), { rows: 0, note: '1 folder couldn\'t be read', empty: false });

  fs.chmodSync(shut(app), 0o755);
  await page.click('#mail-rescan');
  await page.waitForSelector('#mail-empty:not([hidden])');
  assert.deepEqual(await seen(), { rows: 0, note: null, empty: true });

  fs.chmodSync(mail, 0);
  await page.click('#mail-rescan');
  assert.equal(await toastShown(page),
    'error: Could not read Mail attachments: Couldn\'t read ~/Library/Mail — Keelbrix isn\'t allowed to look inside it.');
  assert.equal(await page.$eval('#mail-hero', (e) => e.hidden), false);
  assert.deepEqual(app.pageErrors, []);
});
