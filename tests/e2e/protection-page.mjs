// What the Protection view's tests share: crafted answers for the sixteen
// audits, a run of the whole scan, and the score card and cards as the user
// sees them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually } from './views-page.mjs';

/** A SecurityItem line. */
export const line = (key, label, ok, status = ok ? 'On' : 'Off', detail = `${label} detail`) =>
  ({ key, label, status, ok, detail });

export const EMPTY_PRIVACY = { root: '', total_size: 0, file_count: 0, dir_count: 0, by_type: [], categories: [] };

/** Every audit answering "nothing found": the issue sum is 0. */
export const CLEAN = Object.freeze({
  scan_threats: [],
  security_checkup: [],
  sharing_audit: [],
  wifi_audit: [],
  system_hijacks: [],
  persistence_audit: [],
  script_persistence: [],
  system_extensions: [],
  integrity_audit: [],
  granted_permissions: [],
  app_permissions: [],
  network_listeners: [],
  browser_extensions: [],
  recent_downloads: [],
  timemachine_audit: [],
  scan_privacy: EMPTY_PRIVACY,
  app_trust: [],
});

/** The run order of the sixteen audits (the permissions card's two calls in place 10). */
export const RUN_ORDER = [
  'scan_threats', 'security_checkup', 'sharing_audit', 'wifi_audit', 'system_hijacks', 'persistence_audit',
  'script_persistence', 'system_extensions', 'integrity_audit', 'granted_permissions', 'app_permissions',
  'network_listeners', 'browser_extensions', 'recent_downloads', 'timemachine_audit', 'scan_privacy', 'app_trust',
];

/** The display order of the cards. */
export const CARD_IDS = [
  'threats', 'security', 'sharing', 'wifi', 'hijacks', 'persistence', 'scripts', 'appsafety', 'sysext',
  'integrity', 'permissions', 'network', 'extensions', 'downloads', 'backup', 'privacy',
];

export const fail = (message) => ({ err: message });

/**
 * Answers the page's commands named in table instead of the back end. An entry
 * is the answer itself, fail(message), or a function of the arguments giving
 * one of these (undefined: the back end answers). The table can be changed
 * between calls; commands not in it reach the back end.
 */
export async function routeAnswers(page, table) {
  await page.route('**/ipc/*', async (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    if (!Object.hasOwn(table, name)) return route.continue();
    let entry = table[name];
    if (typeof entry === 'function') {
      let args = {};
      try { args = JSON.parse(route.request().postData() || '{}'); } catch {}
      entry = await entry(args);
      if (entry === undefined) return route.continue();
    }
    const body = entry && typeof entry === 'object' && !Array.isArray(entry) && 'err' in entry && Object.keys(entry).length === 1
      ? entry : { ok: entry };
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
  });
}

/** A gate: hold() as a table entry keeps the answer back until release(). */
export function gate(answer) {
  let open;
  const opened = new Promise((r) => { open = r; });
  let arrived;
  const reached = new Promise((r) => { arrived = r; });
  return {
    entry: async () => { arrived(); await opened; return answer; },
    reached,
    release: () => open(),
  };
}

/** Runs the whole scan through the view's own entry and waits for its end. */
export const runScan = (page) => page.evaluate(() => window.keelbrix.viewApi('protection').runProtection());

/** Opens the Protection view. */
export async function openProtection(page) {
  await page.click('#nav .nav-item[data-view="protection"]');
  await page.waitForSelector('#view-protection.active #prot-threats');
}

/** The score card as shown. */
export const scoreCard = (page) => page.evaluate(() => {
  const t = (id) => document.getElementById(id).textContent;
  return {
    num: t('prot-score-num'), level: document.getElementById('prot-score').dataset.level,
    title: t('prot-score-title'), sub: t('prot-score-sub'),
  };
});

/** One card: its badge text and kind, and its body's text. */
export const card = (page, id) => page.evaluate((i) => {
  const badge = document.getElementById(`prot-${i}-badge`);
  const kind = ['scanning', 'good', 'warn', 'bad', 'neutral', 'unchecked'].find((k) => badge.classList.contains(k)) || '';
  return { badge: badge.textContent, kind, body: document.getElementById(`prot-${i}-body`).innerText };
}, id);

/** Every <img> element inside the Protection view (injected markup would make one). */
export const imagesInView = (page) => page.$$eval('#view-protection img', (l) => l.length);

const REPORT_NAME = /^Keelbrix-Security-Report-\d+\.html$/;

/** The saved security reports in `folder`, by name (the write's temporary file is not one of them). */
export const savedReports = (folder) => fs.readdirSync(folder).filter((f) => REPORT_NAME.test(f));

/** The text of the one report saved in `folder`, once it is there. */
export async function savedReport(folder) {
  const [name] = await eventually(() => { const l = savedReports(folder); return l.length === 1 && l; }) || [];
  assert.ok(name, `one saved report in ${folder}, found ${fs.readdirSync(folder).join(', ')}`);
  return fs.readFileSync(path.join(folder, name), 'utf8');
}
