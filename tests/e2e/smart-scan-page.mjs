// What the Smart Scan tests share: the fixture home, the dock button, the
// experience's cards and texts as the user sees them, canned or held answers
// of the stage commands, and the scan history in web storage.
import fs from 'node:fs';
import path from 'node:path';
import { bytesFile, picture } from './views-page.mjs';

export const STAGE_IDS = ['cleanup', 'protection', 'performance', 'applications', 'clutter', 'lookalikes'];
export const STAGE_COMMANDS = {
  cleanup: 'scan_system_junk',
  protection: 'scan_privacy',
  performance: 'list_startup_items',
  applications: 'list_apps',
  clutter: 'scan_personal_duplicates',
  lookalikes: 'scan_personal_similar',
};
export const HISTORY_KEY = 'keelbrix.history';

/**
 * A small home: caches and logs, one browser cache below Application Support,
 * a launch agent, one app under the system root, a group of three identical
 * files and one unique file in Documents, two look-alike pictures in Pictures.
 * With access, ~/Library/Mail exists (that is what grants Full Disk Access here).
 */
export function fillHome(app, { access = true } = {}) {
  bytesFile(app, 'Library/Caches/com.example.editor/cache.db', 4000);
  bytesFile(app, 'Library/Caches/com.example.editor/blobs/b1', 2000);
  bytesFile(app, 'Library/Logs/example.log', 1000);
  bytesFile(app, 'Library/Application Support/Google/Chrome/Default/Cache/data_0', 3000);
  app.file('Library/LaunchAgents/com.example.helper.plist', '<plist><dict></dict></plist>');
  app.addTool('osascript', '');  // no login items
  const bundle = path.join(app.sysroot, 'Applications', 'Editor.app', 'Contents');
  fs.mkdirSync(bundle, { recursive: true });
  fs.writeFileSync(path.join(bundle, 'Info.plist'), '<plist><dict><key>CFBundleIdentifier</key><string>com.example.editor</string></dict></plist>');
  fs.writeFileSync(path.join(bundle, 'payload'), Buffer.alloc(5000, 0x70));
  for (const name of ['report.pdf', 'report copy.pdf', 'report (2).pdf']) {
    app.file(`Documents/${name}`, Buffer.alloc(1500, 0x64));
  }
  app.file('Documents/notes.txt', 'only one of these');
  picture(app, 'Pictures/beach.png', ['-size', '96x64', 'plasma:', '-seed', '7']);
  // A resized copy: the same picture to the eye, other bytes.
  picture(app, 'Pictures/beach-small.png', [path.join(app.home, 'Pictures/beach.png'), '-resize', '48x32']);
  if (access) app.dir('Library/Mail');
}

/** Presses the dashboard's Smart Scan dock button. */
export const pressDock = (page) => page.click('#smart-scan');

/** The dock button as the user sees it. */
export const dock = (page) => page.$eval('#smart-scan', (b) => ({
  mode: b.dataset.mode,
  label: b.querySelector('.dock-label')?.textContent,
  sign: b.querySelector('.dock-sign')?.textContent,
  tip: b.title,
  disabled: b.disabled,
}));

/** The cards in the order shown. */
export const cards = (page) => page.$$eval('#ss-cards .ss-card', (list) => list.map((c) => {
  const review = c.querySelector('.ss-review');
  return {
    id: c.id.replace('ss-card-', ''),
    num: c.querySelector('.ss-num').textContent,
    state: c.querySelector('.ss-state').textContent,
    metric: c.querySelector('.ss-metric').textContent,
    detail: c.querySelector('.ss-detail').textContent,
    review: review.hidden ? null : (review.disabled ? 'disabled' : 'enabled'),
  };
}));

/** One card by stage id. */
export async function cardOf(page, id) {
  return (await cards(page)).find((c) => c.id === id);
}

/** The intro and footer texts and the progress bar. */
export const intro = (page) => page.evaluate(() => {
  const text = (id) => document.getElementById(id).textContent;
  const bar = document.getElementById('ss-progress');
  return {
    kicker: text('ss-kicker'),
    title: text('ss-title'),
    subtitle: text('ss-subtitle'),
    footnote: text('ss-footnote'),
    progress: Number(bar.getAttribute('aria-valuenow')),
  };
});

/** Whether the experience is shown. */
export const experienceOpen = (page) => page.$eval('#smart-scan-experience', (e) => e.checkVisibility());

/** Waits until the kicker reads the text. */
export function waitKicker(page, text, timeout = 30000) {
  return page.waitForFunction((t) => document.getElementById('ss-kicker')?.textContent === t, text, { timeout });
}

/** Waits until a card's state reads the text. */
export function waitCardState(page, id, state, timeout = 30000) {
  return page.waitForFunction(([i, s]) => document.querySelector(`#ss-card-${i} .ss-state`)?.textContent === s,
    [id, state], { timeout });
}

/** Answers every later call of the command with this value (or a message, with {err}). */
export function answerWith(page, command, envelope) {
  return page.route(new RegExp(`/ipc/${command}$`), (route) => route.fulfill({
    status: 200, contentType: 'application/json', body: JSON.stringify(envelope),
  }));
}

/** Canned answers for all six stages, with Full Disk Access held: a quick scan that touches nothing. */
export async function quickStages(page, over = {}) {
  const answers = {
    access_status: { ok: { full_disk: true, relevant: true } },
    scan_system_junk: { ok: { root: '', total_size: 0, file_count: 0, dir_count: 0, by_type: [], categories: [] } },
    scan_privacy: { ok: { root: '', total_size: 0, file_count: 0, dir_count: 0, by_type: [], categories: [] } },
    list_startup_items: { ok: [] },
    list_apps: { ok: [] },
    scan_personal_duplicates: { ok: { root: 'Documents', groups: [] } },
    scan_personal_similar: { ok: { root: 'Pictures', groups: [] } },
    ...over,
  };
  for (const [cmd, envelope] of Object.entries(answers)) await answerWith(page, cmd, envelope);
}

/** The stored history, parsed (null when nothing is stored). */
export const history = (page) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), HISTORY_KEY);

/** A history entry as the page stores one. */
export function historyEntry(i, over = {}) {
  return {
    at: new Date(Date.UTC(2026, 0, 1 + i, 9, 30)).toISOString(),
    stopped: false,
    opportunity: 0,
    cleanup: `${i} B`,
    protection: 'Protected',
    performance: 'Optimized',
    applications: '0 apps',
    clutter: 'No copies',
    ...over,
  };
}

/** Every file below a folder, relative to it, sorted (for the fixture tree). */
export function tree(dir) {
  const out = [];
  const walk = (d, rel) => {
    let names;
    try { names = fs.readdirSync(d, { withFileTypes: true }); } catch { return; }
    for (const e of names) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) walk(path.join(d, e.name), r);
      else out.push(r);
    }
  };
  walk(dir, '');
  return out.sort();
}

/** Holds the page's next call of the command until release(), then answers it with the envelope. */
export async function holdAnswer(page, command, envelope) {
  let release;
  const gate = new Promise((r) => { release = r; });
  let arrive;
  const arrived = new Promise((r) => { arrive = r; });
  await page.route(new RegExp(`/ipc/${command}$`), async (route) => {
    arrive();
    await gate;
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(envelope) });
  }, { times: 1 });
  return { arrived, release: () => release() };
}

/** A clutter answer: a group of three, a group of one, and a group whose copy has no path. */
export const CLUTTER = {
  root: 'Desktop · Documents',
  groups: [
    { size: 1000, wasted: 2000, files: [
      { path: '/u/Documents/a.txt', name: 'a.txt', size: 1000 },
      { path: '/u/Documents/a copy.txt', name: 'a copy.txt', size: 1000 },
      { path: '/u/Desktop/a.txt', name: 'a.txt', size: 1000 }] },
    { size: 500, wasted: 0, files: [{ path: '/u/Documents/alone.txt', name: 'alone.txt', size: 500 }] },
    { size: 300, wasted: 300, files: [
      { path: '/u/Documents/b.txt', name: 'b.txt', size: 300 },
      { path: '', name: '', size: 300 }] },
  ],
};

/** The dashboard's three cards the Smart Scan writes, and its status bar. */
export const dashboard = (page) => page.evaluate(() => {
  const text = (id) => document.getElementById(id)?.textContent ?? null;
  return {
    junk: [text('card-junk-value'), text('card-junk-sub')],
    protection: [text('card-protection-value'), text('card-protection-sub'), document.getElementById('card-protection-value')?.className ?? null],
    perf: text('card-perf-value'),
    status: [text('care-status-icon'), text('care-status-title'), text('care-status-line')],
  };
});

/** Waits until the dashboard's own first figures are in, so they cannot land over the scan's. */
export const dashboardSettled = (page) => page.waitForFunction(() => {
  const v = document.getElementById('card-junk-value');
  return !v || v.textContent !== '—';
});
