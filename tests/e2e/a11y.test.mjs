// What assistive tools read: axe-core over the frame and over every view with
// its lists filled (canned answers of a few hundred rows, so that the lists
// are windowed), failing on any critical or serious violation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { startApp } from './harness.mjs';
import { openView } from './views-page.mjs';
import { cannedCommands } from './care-page.mjs';
import {
  THUMB, dupeGroups, folderScan, mailScan, appList, startupEntries, monitorSnapshot, focusState,
  cleanupReport, devJunkList, trashItems, removals, folderSizes,
} from './long-lists-page.mjs';
import { CLEAN, line } from './protection-page.mjs';
import { quickStages, pressDock, intro } from './smart-scan-page.mjs';

const N = 300;
const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/** A privacy_traces answer: two browsers' traces found, one place that could not be looked into. */
const privacyTraces = {
  categories: [
    { key: 'chrome-history', label: 'Google Chrome — history', size: 4096, count: 1,
      files: [{ path: '/bench/Chrome/History', name: 'History', size: 4096 }] },
    { key: 'firefox-cookies', label: 'Firefox — cookies', size: 2048, count: 1,
      files: [{ path: '/bench/Firefox/cookies.sqlite', name: 'cookies.sqlite', size: 2048 }] },
    { key: 'safari-history', label: 'Safari — history', size: 0, count: 0, files: [] },
  ],
};

/** Simulators and iOS backups, so that their views are shown. */
const simulators = Array.from({ length: 30 }, (_, i) => ({
  udid: `SIM-${i}`, name: `iPhone ${i}`, os: 'iOS 17.0', state: 'Shutdown', size: (i + 1) * 1024 ** 2,
  available: i % 4 !== 0, last_booted: '',
}));
const backups = Array.from({ length: 30 }, (_, i) => ({
  path: `/bench/Backup/${i}`, device: `iPhone ${i}`, size: (i + 1) * 1024 ** 2, last_backup: '', encrypted: i % 2 === 0,
}));
/** The audits answering a few lines each where a card lists lines; the rest find nothing. */
const audits = Object.fromEntries(Object.entries(CLEAN).map(([name, answer]) => [name, { ok: answer }]));
audits.security_checkup = { ok: [line('fw', 'Firewall', false), line('fv', 'Disk encryption', true), line('gk', 'App checks', true)] };
audits.sharing_audit = { ok: [line('ssh', 'Remote Login', false), line('smb', 'File Sharing', true)] };

let app;
let page;

before(async () => {
  app = await startApp({
    beforeLoad: (a) => cannedCommands(a.context, {
      find_duplicates: { ok: dupeGroups(N) },
      find_similar_images: { ok: dupeGroups(N, { dir: 'Pictures', name: 'photo', ext: 'jpg' }) },
      image_thumb: { ok: THUMB },
      image_dims: { ok: [640, 480] },
      scan_folder: { ok: folderScan(N) },
      mail_attachments: { ok: mailScan(N) },
      list_apps: { ok: appList(N) },
      find_orphans: { ok: mailScan(N).files },
      startup_entries: { ok: startupEntries(N) },
      system_monitor: { ok: monitorSnapshot(N) },
      focus_state: { ok: focusState(N) },
      scan_cleanup: { ok: cleanupReport(N) },
      scan_dev_junk: { ok: devJunkList(N) },
      privacy_traces: { ok: privacyTraces },
      trash_info: { ok: { available: true, size: 123 * N, count: N } },
      trash_items: { ok: trashItems(N) },
      recent_removals: { ok: removals(N) },
      folder_sizes: (args) => ({ ok: folderSizes(N, args.path || '/bench') }),
      list_simulators: { ok: simulators },
      list_ios_backups: { ok: backups },
      ...audits,
    }),
  });
  page = app.page;
});
after(() => app?.close());

/** The critical and serious violations axe finds in the page's context (a selector, or axe's include and exclude), each with a few of its nodes. */
async function violations(context, on = page) {
  if (!(await on.evaluate(() => typeof window.axe === 'object'))) await on.evaluate(AXE);
  return on.evaluate(async (where) => {
    const found = await window.axe.run(where, { resultTypes: ['violations'] });
    return found.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious').map((v) => ({
      rule: v.id, impact: v.impact, nodes: v.nodes.length, some: v.nodes.slice(0, 3).map((n) => n.target.join(' ')),
    }));
  }, context);
}

const shown = (selector) => page.waitForSelector(selector);

// Each view (a part of one after its comma), and what fills its lists: the scan it starts, the results it waits for.
const VIEWS = [
  ['care', () => shown('#view-care.active')],
  ['cleanup', async () => { await page.click('#cleanup-scan'); await shown('#cleanup-devjunk .devjunk-row'); }],
  ['privacy', async () => { await page.click('#privacy-scan'); await shown('#privacy-cats .chk-priv'); }],
  ['monitor', () => shown('#mon-list .mon-row')],
  ['focus', async () => { await page.click('#focus-scan'); await shown('#focus-list .focus-row'); }],
  ['apps', async () => { await page.click('#apps-scan'); await shown('#apps-results:not([hidden]) .app-row'); }],
  ['apps, leftovers', async () => { await page.click('#apps-filters [data-filter="leftovers"]'); await shown('#apps-orphans .orph-row'); }],
  ['startup', () => shown('#startup-list .si-row')],
  ['dupes', async () => {
    await app.setFolderAnswer('/bench/Documents');
    await page.click('#dupes-pick');
    await shown('#dupes-list .dupe-row');
  }],
  ['large', async () => {
    await app.setFolderAnswer('/bench/Downloads');
    await page.click('#large-scan');
    await shown('#large-cats .scan-cat-head');
    for (const key of ['junk', 'large', 'old']) await page.click(`#large-cats [data-key="${key}"] .scan-cat-head`);
    await shown('#large-cats .scan-row');
  }],
  ['mail', async () => { await page.click('#mail-scan'); await shown('#mail-list .mail-row'); }],
  ['space', async () => { await page.click('#space-scan'); await shown('#space-list .space-row'); }],
  ['trash', async () => { await shown('#trash-items .trash-row'); await shown('#undo-list .undo-row'); }],
  ['protection', async () => {
    await page.click('#prot-run');
    await page.waitForFunction(() => !document.getElementById('prot-run').disabled);
    await shown('#view-protection [role="listitem"]');
  }],
  ['performance', () => shown('#view-performance.active')],
  ['updates', () => shown('#view-updates.active')],
  ['storage', () => shown('#view-storage.active')],
  ['simulators', async () => { await page.click('#sim-scan'); await shown('#sim-results:not([hidden])'); }],
  ['backups', async () => { await page.click('#bk-scan'); await shown('#bk-results:not([hidden])'); }],
  ['tools', () => shown('#view-tools.active')],
  ['settings', () => shown('#view-settings.active')],
];

test('the frame: no critical or serious violation', async () => {
  assert.deepEqual(await violations({ include: [['body']], exclude: [['#main']] }), []);
});

for (const [name, fill] of VIEWS) {
  const id = name.split(',')[0];
  test(`${name}: no critical or serious violation with its lists filled`, async () => {
    await openView(page, id);
    await fill();
    assert.deepEqual(await violations(`#view-${id}`), []);
  });
}

test('look-alikes and the comparison: no critical or serious violation', async () => {
  await openView(page, 'dupes');
  await page.click('#dupes-rescan');
  await app.setFolderAnswer('/bench/Pictures');
  await page.click('#dupes-presets .chip.accent');
  await shown('#dupes-list .dupe-compare');
  assert.deepEqual(await violations('#view-dupes'), []);
  await page.click('#dupes-list .dupe-compare');
  await shown('#cmp-grid .cmp-card');
  assert.deepEqual(await violations('#cmp-overlay'), []);
  await page.keyboard.press('Escape');
  assert.deepEqual(app.pageErrors, []);
});

test('PC Care, where the system is Windows, and the Smart Scan at its end: no critical or serious violation', async (t) => {
  const other = await startApp({
    beforeLoad: async (a) => {
      await a.context.clock.install();
      await cannedCommands(a.context, { is_windows: { ok: true } });
    },
  });
  t.after(() => other.close());
  const { page: p } = other;
  await openView(p, 'winmaint');
  assert.deepEqual(await violations('#view-winmaint', p), []);

  await openView(p, 'care');
  await quickStages(p);
  await pressDock(p);
  for (let i = 0; i < 60 && (await intro(p)).kicker !== 'SMART SCAN COMPLETE'; i++) await p.clock.runFor(750);
  assert.equal((await intro(p)).kicker, 'SMART SCAN COMPLETE');
  assert.deepEqual(await violations('#smart-scan-experience', p), []);
  assert.deepEqual(other.pageErrors, []);
});
