// The first-start onboarding, and the helpers that scans of private folders
// use: pathIsProtected and the Full Disk Access notice of applyFdaWarn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { call } from './page-services.mjs';
import { ORANGE, settledBanner, visible, reload, stored } from './fda-page.mjs';
import { answerQuestion, watchCalls } from './views-page.mjs';

/** Whether a press on the middle of the scan dock's part outside the window surface lands in the element. */
const dockOuterHalfHits = (page, id) => page.evaluate((target) => {
  const dock = document.getElementById('smart-scan').getBoundingClientRect();
  const edge = document.getElementById('window-surface').getBoundingClientRect().right;
  const hit = document.elementFromPoint((edge + dock.right) / 2, dock.y + dock.height / 2);
  return document.getElementById(target).contains(hit);
}, id);

/** Whether the scan dock is drawn dimmed, as the surface under an open overlay is. */
const dockDimmed = (page) => page.$eval('#smart-dock', (d) => getComputedStyle(d).filter.includes('brightness'));

test('the onboarding at a first start: over the banner and the scan dock, finished either way, once', async (t) => {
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
  // So does a press on the scan dock's outer half, in the window's strip right of the surface.
  assert.equal(await dockOuterHalfHits(page, 'onboard-overlay'), true);
  assert.equal(await dockDimmed(page), true);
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

  // Without an overlay the dock takes the press and is bright; a yes/no question takes it and dims it as any modal does.
  assert.equal(await dockOuterHalfHits(page, 'smart-scan'), true);
  assert.equal(await dockDimmed(page), false);
  await page.evaluate(() => { window.keelbrix.askYesNo('Go on?'); });
  await page.waitForSelector('#question-overlay:not([hidden])');
  assert.equal(await dockOuterHalfHits(page, 'question-overlay'), true);
  assert.equal(await dockDimmed(page), true);
  assert.equal(await answerQuestion(page, false), 'Go on?');
  assert.equal(await dockDimmed(page), false);
  assert.deepEqual(app.pageErrors, []);
});

/** The ids of the elements that 40 presses of Tab focus, in first-seen order. */
async function tabStops(page) {
  const ids = [];
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    const id = await page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
    if (!ids.includes(id)) ids.push(id);
  }
  return ids;
}

test('an open overlay keeps the keyboard off the window behind it, the scan dock too', async (t) => {
  const app = await startApp({ firstStart: true });
  t.after(() => app.close());
  const { page } = app;
  const calls = watchCalls(page);
  assert.equal(await visible(page, 'onboard-overlay'), true);

  // Tab goes round the onboarding's two buttons; Enter on the dock starts no scan behind it.
  assert.deepEqual((await tabStops(page)).filter((id) => id !== 'BODY'), ['onboard-skip', 'onboard-fda']);
  await page.evaluate(() => {
    document.activeElement?.blur();
    document.getElementById('smart-scan').focus();
  });
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement?.id), '');
  await page.click('#onboard-skip');
  assert.deepEqual(calls.of('begin_scan'), []);

  // Without an overlay the dock is a Tab stop; a question takes the keys and gives the focus back.
  assert.ok((await tabStops(page)).includes('smart-scan'));
  await page.focus('#smart-scan');
  await page.evaluate(() => { window.keelbrix.askYesNo('Go on?'); });
  await page.waitForSelector('#question-overlay:not([hidden])');
  assert.deepEqual(await tabStops(page), ['question-yes', 'question-no']);
  assert.equal(await answerQuestion(page, false), 'Go on?');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'smart-scan');
  assert.deepEqual(calls.of('begin_scan'), []);
  assert.deepEqual(app.pageErrors, []);
});

test('the private-folder helpers: pathIsProtected, and applyFdaWarn with one notice at most', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;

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

  await page.evaluate(() => {
    const box = document.createElement('div');
    box.id = 'results';
    box.innerHTML = '<p>first row</p><div><div class="fda-warn">a nested notice is not ours</div></div>';
    document.getElementById('view-care').append(box);
  });
  const warn = (what) => page.evaluate((w) => window.keelbrix.applyFdaWarn(document.getElementById('results'), w), what);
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
    return Promise.all([window.keelbrix.applyFdaWarn(box, 'this list'), window.keelbrix.applyFdaWarn(box, 'this list')]);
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
