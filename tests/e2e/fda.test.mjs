// Full Disk Access: the banner and its re-check, and the guide. The back end
// counts the access as held when ~/Library/Mail can be listed, so a fixture
// home with or without that folder stands for the two states.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import { call } from './page-services.mjs';
import { eventually } from './views-page.mjs';
import { ORANGE, GREEN, RECHECK_MISSING, RECHECK_HELD, banner, visible, settledBanner, toastShown, reload, stored } from './fda-page.mjs';

const SETTINGS_ADDRESS = 'x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles';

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
  await page.evaluate(() => document.getElementById('fda-overlay').hidden = false);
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

  for (const [label, envelope, held, access] of [
    ['the probe fails', { err: 'probe failed' }, true, 'unknown'],
    ['the question does not apply', { ok: { full_disk: false, relevant: false } }, true, 'unknown'],
    ['missing (the routed answer itself)', { ok: { full_disk: false, relevant: true } }, false, 'missing'],
  ]) {
    answer = envelope;
    await reload(page);
    assert.equal(await banner(page) === null, held, label);
    assert.equal(await page.getAttribute('#fda-banner', 'data-access'), access, label);
    assert.equal(await call(page, 'hasFullDisk'), held, label);
    const notices = await page.evaluate(async () => {
      const box = document.createElement('div');
      document.getElementById('view-care').append(box);
      await window.keelbrix.applyFdaWarn(box, 'this list');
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
  // The back end starts open and answers without waiting for it.
  await eventually(() => app.toolCalls('open').length > 0, Infinity);
  assert.deepEqual(app.toolCalls('open'), [[SETTINGS_ADDRESS]]);

  // No open on the search path: the system's error text, and the guide stays.
  fs.rmSync(path.join(app.toolsDir, 'open'));
  await page.click('#fda-open2');
  assert.match(await toastShown(page), /^error: .*\(os error \d+\)$/);
  assert.equal(await visible(page, 'fda-overlay'), true);

  // Restart reaches the shell; the call is never answered and nothing shows.
  await app.clearWindowCalls();
  await page.click('#fda-restart');
  await eventually(async () => (await app.windowCalls()).length > 0, Infinity);
  assert.deepEqual(await app.windowCalls(), ['restart']);

  await page.click('#fda-close');
  assert.equal(await visible(page, 'fda-overlay'), false);
  // Escape closes it as well.
  await page.click('#fda-open');
  await page.keyboard.press('Escape');
  assert.equal(await visible(page, 'fda-overlay'), false);
  assert.deepEqual(app.pageErrors, []);
});
