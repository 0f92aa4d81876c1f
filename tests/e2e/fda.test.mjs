// Full Disk Access: the banner and its re-check, the guide, the first-start
// onboarding, and the helpers the scans of private folders use. The back end
// counts the access as held when ~/Library/Mail can be listed, so a fixture
// home with or without that folder stands for the two states.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import { pageScope, call } from './page-scope.mjs';

const SETTINGS_ADDRESS = 'x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles';
const ORANGE = {
  ok: false,
  icon: '🔒',
  title: 'Turn on Full Disk Access to stop the permission pop-ups',
  desc: 'Do it once and macOS never asks about Downloads, Desktop, Documents… again. 100% on-device.',
  buttons: ['Re-check', 'Grant access (1 min)', 'Got it ✓'],
};
const GREEN = {
  ok: true,
  icon: '🔓',
  title: 'Full Disk Access granted ✓',
  desc: 'Keelbrix can now scan every folder and empty the Trash. No more permission pop-ups.',
  buttons: ['Got it ✓'],
};
const RECHECK_MISSING = 'error: Almost there — if you already turned the switch ON, click “Reopen Keelbrix” to activate it.';
const RECHECK_HELD = 'success: Full Disk Access is on — no more folder pop-ups. 🎉';

/** The banner as the user sees it, or null when it is hidden. */
function banner(page) {
  return page.evaluate(() => {
    const b = document.getElementById('fda-banner');
    if (!b.checkVisibility()) return null;
    const text = (id) => document.getElementById(id).textContent;
    return {
      ok: b.classList.contains('ok'),
      icon: text('fda-ic'),
      title: text('fda-title'),
      desc: text('fda-desc'),
      buttons: [...b.querySelectorAll('button')].filter((x) => x.checkVisibility()).map((x) => x.textContent),
    };
  });
}

const visible = (page, id) => page.evaluate((i) => document.getElementById(i).checkVisibility(), id);

/** Waits for the banner to leave its hidden start state (the boot's check is not awaited). */
async function settledBanner(page) {
  await page.waitForFunction(() => document.getElementById('fda-banner').checkVisibility()).catch(() => {});
  return banner(page);
}

/** Waits for a toast and answers "kind: text". */
async function toastShown(page) {
  await page.waitForSelector('#toast.show');
  return page.evaluate(() => {
    const el = document.getElementById('toast');
    el.classList.remove('show'); // so the next wait sees the next toast
    const kind = ['success', 'error'].find((k) => el.classList.contains(k)) || '';
    return `${kind}: ${el.textContent}`;
  });
}

/** Reloads and waits until the boot's access check has had its answer. */
async function reload(page) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/access_status'));
  await page.reload();
  await answered;
  await page.waitForTimeout(150);
}

const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

test('the banner: orange without access, the loud re-check both ways, green until acknowledged', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;

  assert.deepEqual(await settledBanner(page), ORANGE);
  assert.equal(await visible(page, 'fda-overlay'), false);
  await app.screenshot('fda-banner-orange');

  // Still missing: the error toast points to the restart, and the guide opens.
  await page.click('#fda-recheck');
  assert.equal(await toastShown(page), RECHECK_MISSING);
  assert.equal(await visible(page, 'fda-overlay'), true);
  assert.deepEqual(await banner(page), ORANGE);

  // Granted meanwhile: the guide's re-check closes it and the banner turns green.
  app.dir('Library/Mail');
  await page.click('#fda-recheck2');
  assert.equal(await toastShown(page), RECHECK_HELD);
  assert.equal(await visible(page, 'fda-overlay'), false);
  assert.deepEqual(await banner(page), GREEN);
  await app.screenshot('fda-banner-green');

  // "Got it" hides it for good: neither colour comes back after a restart.
  await page.click('#fda-ack');
  assert.equal(await banner(page), null);
  assert.equal(await stored(page, 'keelbrix.fdaAck'), '1');
  await reload(page);
  assert.equal(await banner(page), null);
  fs.rmSync(path.join(app.home, 'Library/Mail'), { recursive: true });
  await reload(page);
  assert.equal(await banner(page), null);

  // An acknowledged banner stays away, but the re-check still tells the truth.
  // (The guide opened the way the Trash view opens it.)
  await page.evaluate(() => document.getElementById('fda-overlay').classList.remove('hidden'));
  await page.click('#fda-recheck2');
  assert.equal(await toastShown(page), RECHECK_MISSING);
  assert.equal(await banner(page), null);
  assert.equal(await visible(page, 'fda-overlay'), true);
  assert.deepEqual(app.pageErrors, []);
});

test('the banner: green at a start with access, and acknowledged from orange', async (t) => {
  const app = await startApp({ beforeLoad: (a) => { a.dir('Library/Mail'); } });
  t.after(() => app.close());
  const { page } = app;

  assert.deepEqual(await settledBanner(page), GREEN);
  await page.click('#fda-ack');
  assert.equal(await banner(page), null);

  // "Got it" on the orange banner hides it as well.
  fs.rmSync(path.join(app.home, 'Library/Mail'), { recursive: true });
  await page.evaluate(() => localStorage.removeItem('keelbrix.fdaAck'));
  await page.reload();
  assert.deepEqual(await settledBanner(page), ORANGE);
  await page.click('#fda-ack');
  assert.equal(await banner(page), null);
  assert.equal(await stored(page, 'keelbrix.fdaAck'), '1');
  assert.deepEqual(app.pageErrors, []);
});

test('a broken or irrelevant probe: no banner, and scans go ahead', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  let answer = null;
  await page.route('**/ipc/access_status', (route) => route.fulfill({
    status: 200, contentType: 'application/json', body: JSON.stringify(answer),
  }));

  for (const [label, envelope, held] of [
    ['the probe fails', { err: 'probe failed' }, true],
    ['the question does not apply', { ok: { full_disk: false, relevant: false } }, true],
    ['missing (the routed answer itself)', { ok: { full_disk: false, relevant: true } }, false],
  ]) {
    answer = envelope;
    await reload(page);
    await pageScope(page);
    assert.equal(await banner(page) === null, held, label);
    assert.equal(await call(page, 'hasFullDisk'), held, label);
    const notices = await page.evaluate(async () => {
      const box = document.createElement('div');
      document.getElementById('view-care').append(box);
      await window.__kbScope.applyFdaWarn(box, 'this list');
      return box.querySelectorAll('.fda-warn').length;
    });
    assert.equal(notices, held ? 0 : 1, label);
  }
  assert.deepEqual(app.pageErrors, []);
});

test('the guide: its texts, open settings, a missing open, restart, close', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;

  await page.click('#fda-open');
  assert.equal(await visible(page, 'fda-overlay'), true);
  const guide = await page.evaluate(() => {
    const o = document.getElementById('fda-overlay');
    const norm = (s) => s.replace(/\s+/g, ' ').trim();
    return {
      title: norm(o.querySelector('h2').textContent),
      lead: norm(o.querySelector('p').textContent),
      steps: [...o.querySelectorAll('ol > li')].map((li) => norm(li.textContent)),
      bold: [...o.querySelectorAll('b')].map((b) => b.textContent),
      buttons: [...o.querySelectorAll('button')].map((b) => `${b.id} ${b.textContent}`),
    };
  });
  assert.deepEqual(guide, {
    title: '🔓 Stop the permission pop-ups — one time',
    lead: 'macOS asks permission for each protected folder separately. Grant Full Disk Access once and Keelbrix can scan everything — Downloads, Desktop, Documents and more — without ever asking again.',
    steps: [
      'Click “Open Full Disk Access” below — System Settings opens right on the correct page.',
      "Find Keelbrix in the list and turn its switch ON. If it isn't listed yet, click the + button, choose Keelbrix, then turn it on.",
      "Click “Reopen Keelbrix” below. macOS only activates the access after a restart — this relaunches the app to finish. That's it, forever.",
    ],
    bold: [
      'Full Disk Access', 'Click “Open Full Disk Access” below', 'Find Keelbrix in the list and turn its switch ON.',
      '+', 'Keelbrix', 'Click “Reopen Keelbrix” below.',
    ],
    buttons: ['fda-close Close', 'fda-recheck2 Re-check', 'fda-restart Reopen Keelbrix', 'fda-open2 Open Full Disk Access'],
  });
  await app.screenshot('fda-guide');

  // The fake open receives exactly the settings address, as one argument.
  app.addTool('open');
  await page.click('#fda-open2');
  assert.equal(await toastShown(page), 'success: System Settings opened — turn ON the switch next to Keelbrix.');
  for (let i = 0; i < 100 && app.toolCalls('open').length === 0; i++) await page.waitForTimeout(20);
  assert.deepEqual(app.toolCalls('open'), [[SETTINGS_ADDRESS]]);

  // No open on the search path: the system's error text, and the guide stays.
  fs.rmSync(path.join(app.toolsDir, 'open'));
  await page.click('#fda-open2');
  assert.match(await toastShown(page), /^error: .*\(os error \d+\)$/);
  assert.equal(await visible(page, 'fda-overlay'), true);

  // Restart reaches the shell; the call is never answered and nothing shows.
  await app.clearWindowCalls();
  await page.click('#fda-restart');
  for (let i = 0; i < 100 && (await app.windowCalls()).length === 0; i++) await page.waitForTimeout(20);
  assert.deepEqual(await app.windowCalls(), ['restart']);

  await page.click('#fda-close');
  assert.equal(await visible(page, 'fda-overlay'), false);
  // Escape closes it as well.
  await page.click('#fda-open');
  await page.keyboard.press('Escape');
  assert.equal(await visible(page, 'fda-overlay'), false);
  assert.deepEqual(app.pageErrors, []);
});

test('the onboarding at a first start: over the banner, finished either way, once', async (t) => {
  const app = await startApp({ firstStart: true });
  t.after(() => app.close());
  const { page } = app;

  assert.equal(await visible(page, 'onboard-overlay'), true);
  assert.deepEqual(await settledBanner(page), ORANGE);
  // The onboarding lies over the banner: a press there reaches the onboarding.
  const onTop = await page.evaluate(() => {
    const r = document.getElementById('fda-banner').getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return document.getElementById('onboard-overlay').contains(hit);
  });
  assert.equal(onTop, true);
  const texts = await page.evaluate(() => {
    const o = document.getElementById('onboard-overlay');
    return {
      title: o.querySelector('h2').textContent,
      sub: o.querySelector('.onboard-sub').textContent,
      points: [...o.querySelectorAll('li')].map((li) => [...li.querySelectorAll('span, b, small')]
        .filter((e) => e.children.length === 0).map((e) => e.textContent)),
      buttons: [...o.querySelectorAll('button')].map((b) => `${b.id} ${b.textContent}`),
    };
  });
  assert.deepEqual(texts, {
    title: 'Welcome to Keelbrix',
    sub: 'Free up space and lock down your Mac — the safe way.',
    points: [
      ['🔒', '100% on-device', 'Nothing you scan ever leaves your Mac. No accounts, no uploads.'],
      ['↩️', 'Safe by default', "Junk is regenerable and space-freeing is opt-in; your files can go to the Trash so they're recoverable."],
      ['🔓', 'Grant Full Disk Access once', "So macOS stops asking permission for every folder. It's a one-time thing."],
    ],
    buttons: ['onboard-skip Skip for now', 'onboard-fda Grant Full Disk Access'],
  });
  await app.screenshot('fda-onboarding');

  // "Grant Full Disk Access" finishes it and opens the guide.
  await page.click('#onboard-fda');
  assert.equal(await visible(page, 'onboard-overlay'), false);
  assert.equal(await visible(page, 'fda-overlay'), true);
  assert.equal(await stored(page, 'keelbrix.onboarded'), '1');
  await reload(page);
  assert.equal(await visible(page, 'onboard-overlay'), false);
  assert.equal(await visible(page, 'fda-overlay'), false);

  // "Skip for now" finishes it too, without the guide.
  await page.evaluate(() => localStorage.removeItem('keelbrix.onboarded'));
  await page.reload();
  assert.equal(await visible(page, 'onboard-overlay'), true);
  await page.click('#onboard-skip');
  assert.equal(await visible(page, 'onboard-overlay'), false);
  assert.equal(await visible(page, 'fda-overlay'), false);
  assert.equal(await stored(page, 'keelbrix.onboarded'), '1');
  await reload(page);
  assert.equal(await visible(page, 'onboard-overlay'), false);
  assert.deepEqual(app.pageErrors, []);
});

test('pathIsProtected', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  await pageScope(page);

  for (const [p, expected] of [
    ['', true], // the home folder holds the private folders
    ['/Users/ann/Desktop', true],
    ['/Users/ann/Documents/', true],
    ['/Users/ann/downloads/', true],
    ['/Users/ann/DOWNLOADS', true],
    ['/Users/ann/Pictures', true],
    ['Pictures', true],
    ['/Users/ann/Downloads/setup', false],
    ['/Users/ann', false],
    ['/Users/ann/Music', false],
    ['/Users/ann/MyDocuments', false],
    ['/Users/ann/Pictures.old', false],
    ['/', false],
  ]) {
    assert.equal(await call(page, 'pathIsProtected', p), expected, JSON.stringify(p));
  }
});

test('applyFdaWarn: one notice, none with access, still one when acknowledged', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  await pageScope(page);
  await page.evaluate(() => {
    const box = document.createElement('div');
    box.id = 'results';
    box.innerHTML = '<p>first row</p><div><div class="fda-warn">a nested notice is not ours</div></div>';
    document.getElementById('view-care').append(box);
  });
  const warn = (what) => page.evaluate((w) => window.__kbScope.applyFdaWarn(document.getElementById('results'), w), what);
  const notices = () => page.evaluate(() => [...document.querySelectorAll('#results > .fda-warn')].map((n) => ({
    first: n === n.parentElement.firstElementChild,
    text: n.querySelector('span').textContent,
    bold: [...n.querySelectorAll('b')].map((b) => b.textContent),
    button: n.querySelector('button').textContent,
  })));
  const notice = (what) => ({
    first: true,
    text: `⚠️ Desktop, Documents, Downloads & Pictures are private — ${what} may be incomplete without Full Disk Access.`,
    bold: ['Full Disk Access'],
    button: 'Grant access',
  });

  // Twice in a row, and twice at once: one notice, the newest words.
  await warn('this list');
  await warn('these folder sizes');
  assert.deepEqual(await notices(), [notice('these folder sizes')]);
  await page.evaluate(() => {
    const box = document.getElementById('results');
    return Promise.all([window.__kbScope.applyFdaWarn(box, 'this list'), window.__kbScope.applyFdaWarn(box, 'this list')]);
  });
  assert.deepEqual(await notices(), [notice('this list')]);
  assert.equal(await page.locator('#results .fda-warn').count(), 2); // the nested one is left alone

  // The words are text, never markup.
  await warn('<img src=x>');
  assert.deepEqual(await notices(), [notice('<img src=x>')]);
  assert.equal(await page.locator('#results > .fda-warn img').count(), 0);

  // Its button opens the guide.
  await page.click('#results > .fda-warn button');
  assert.equal(await visible(page, 'fda-overlay'), true);
  await page.click('#fda-close');

  // An acknowledged banner does not silence the notice.
  await page.click('#fda-ack');
  await warn('this list');
  assert.deepEqual(await notices(), [notice('this list')]);

  // With the access held the old notice goes and none comes.
  app.dir('Library/Mail');
  await warn('this list');
  assert.deepEqual(await notices(), []);
  assert.deepEqual(app.pageErrors, []);
});
