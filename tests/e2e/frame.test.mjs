// The page frame: sidebar, view switch, themes, tray navigation, window
// buttons, the title bar's buttons, the boot with stored preferences.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import { call } from './page-services.mjs';
import { watchCalls, openView, eventually } from './views-page.mjs';

// The sidebar in its order: view id, label, theme, hidden at load.
const SIDEBAR = [
  ['care', 'Smart Care', 'care', false],
  ['cleanup', 'Cleanup', 'clean', false],
  ['protection', 'Protection', 'protection', false],
  ['privacy', 'Privacy', 'protection', false],
  ['performance', 'Performance', 'performance', false],
  ['monitor', 'Monitor', 'performance', false],
  ['focus', 'Focus', 'performance', false],
  ['apps', 'Applications', 'apps', false],
  ['updates', 'Updates', 'apps', false],
  ['winmaint', 'PC Care', 'apps', true],
  ['startup', 'Startup', 'performance', false],
  ['dupes', 'Duplicates', 'dupes', false],
  ['large', 'Large Files', 'large', false],
  ['mail', 'Mail', 'large', false],
  ['storage', 'Storage', 'space', false],
  ['space', 'Zarav Uvar', 'space', false],
  ['trash', 'Trash', 'trash', false],
  ['simulators', 'Simulators', 'apps', true],
  ['backups', 'iOS Backups', 'apps', true],
  ['tools', 'Tools', 'care', false],
  ['settings', 'Settings', 'care', false],
];
// Views whose heading is not their sidebar label.
const HEADINGS = Object.freeze({
  care: 'Faster. Cleaner. Safer.', monitor: 'Activity Monitor', focus: 'Focus Boost',
  mail: 'Mail Attachments', updates: 'Software Updates',
});

// The telling first accent colour of some themes.
const ACCENT = { care: '#19d3ff', clean: '#2fe0a0', protection: '#2fe0a0', performance: '#ffb24d', trash: '#9b6bff' };

function frameState(page) {
  return page.evaluate(() => {
    const app = document.getElementById('app');
    return {
      views: [...document.querySelectorAll('#main > .view.active')].map((s) => s.id),
      nav: [...document.querySelectorAll('#nav .nav-item.active')].map((b) => b.dataset.view),
      theme: app.dataset.theme,
      accent: getComputedStyle(app).getPropertyValue('--accent').trim(),
    };
  });
}

/** Enters a view the way a user does; a hidden entry is first revealed, as its probe would. */
async function enter(page, id) {
  const item = `#nav .nav-item[data-view="${id}"]`;
  await page.$eval(`${item}[hidden]`, (b) => { b.hidden = false; }).catch(() => {});
  await page.click(item);
}

function seedStorage(entries) {
  return async (app) => {
    await app.context.addInitScript((kv) => {
      if (!sessionStorage.getItem('kb-seeded')) {
        sessionStorage.setItem('kb-seeded', '1');
        for (const [k, v] of Object.entries(kv)) localStorage.setItem(k, v);
      }
    }, entries);
  };
}
const seedPrefs = (text) => seedStorage({ 'keelbrix.prefs': text });

test('the sidebar switches views, highlights and themes', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;

  const entries = await page.$$eval('#nav .nav-item', (items) => items.map((b) => [
    b.dataset.view, b.textContent.trim(), b.dataset.theme, b.hidden,
  ]));
  assert.deepEqual(entries, SIDEBAR);
  // The divider stands before the last two entries.
  assert.equal(await page.$eval('#nav .nav-divider', (d) => d.nextElementSibling.dataset.view), 'tools');

  const atLoad = await frameState(page);
  assert.deepEqual(atLoad, { views: ['view-care'], nav: ['care'], theme: 'care', accent: ACCENT.care });

  // Three themes as they look, before any hidden entry is revealed.
  for (const [theme, id] of [['care', 'care'], ['clean', 'cleanup'], ['trash', 'trash']]) {
    await enter(page, id);
    await page.mouse.move(700, 500);
    // The view's fade-in.
    await page.evaluate(() => Promise.all(document.querySelector('#main > .view.active').getAnimations()
      .map((a) => a.finished)));
    await app.screenshot(`page-theme-${theme}`);
  }

  for (const [id, label, theme] of SIDEBAR) {
    await enter(page, id);
    const s = await frameState(page);
    assert.deepEqual([s.views, s.nav, s.theme], [[`view-${id}`], [id], theme], id);
    if (ACCENT[theme]) {
      assert.equal(s.accent, ACCENT[theme], id);
      // The toast sits outside the app element and follows its theme too.
      assert.equal(await page.$eval('#toast', (e) => getComputedStyle(e).getPropertyValue('--accent').trim()), ACCENT[theme], id);
    }
    assert.equal(await page.textContent(`#view-${id} h1`), HEADINGS[id] ?? label);
  }

  // An unknown id: no view active, no entry highlighted, the theme kept.
  await enter(page, 'trash');
  await call(page, 'activateView', 'no-such-view');
  assert.deepEqual(await frameState(page), { views: [], nav: [], theme: 'trash', accent: ACCENT.trash });
  assert.deepEqual(app.pageErrors, []);

});

test('"Skip to content": the first Tab stop, shown only while focused, moves the focus to the view shown', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  const skip = () => page.$eval('#skip-link', (a) => {
    const r = a.getBoundingClientRect();
    return { focused: document.activeElement === a, inSight: r.bottom > 0 && r.height > 0, text: a.textContent };
  });
  assert.deepEqual(await skip(), { focused: false, inSight: false, text: 'Skip to content' });
  await page.keyboard.press('Tab');
  assert.deepEqual(await skip(), { focused: true, inSight: true, text: 'Skip to content' });
  await app.screenshot('skip-link');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'view-care');

  // In another view the next Tab lands on that view's first control, past the sidebar.
  await openView(page, 'settings');
  await page.focus('#skip-link');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'view-settings');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'set-confirm');
  assert.deepEqual(app.pageErrors, []);
});

test('scan phases: one shown at a time, and hidden beats a display rule', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  // Each phase element of a view as [hidden]; null where the view has none.
  const phases = (prefix) => page.evaluate((p) => ['hero', 'loading', 'results', 'empty']
    .map((x) => document.getElementById(`${p}-${x}`)).map((el) => (el ? el.hidden : null)), prefix);

  const cases = [
    ['privacy', 'loading', [true, false, true, true]],
    ['privacy', 'empty', [true, true, false, false]],
    ['privacy', 'results', [true, true, false, true]],
    ['privacy', 'hero', [false, true, true, true]],
    // Large Files has no wait of its own and no empty note.
    ['large', 'results', [true, null, false, null]],
    ['large', 'loading', [true, null, true, null]],
  ];
  for (const [prefix, phase, expected] of cases) {
    await call(page, 'scanPhase', prefix, phase);
    assert.deepEqual(await phases(prefix), expected, `${prefix} ${phase}`);
  }
  // A misspelt phase changes nothing.
  await assert.rejects(call(page, 'scanPhase', 'privacy', 'result'), /unknown scan phase: result/);
  assert.deepEqual(await phases('privacy'), [false, true, true, true]);

  // The sidebar entry and the banner have display rules of their own.
  const seen = (id) => page.evaluate((i) => document.getElementById(i).checkVisibility(), id);
  assert.equal(await seen('nav-winmaint'), false);
  await call(page, 'show', 'nav-winmaint', true);
  assert.equal(await seen('nav-winmaint'), true);
  await call(page, 'show', 'nav-winmaint', false);
  assert.equal(await seen('nav-winmaint'), false);
  await call(page, 'show', 'no-such-element', true);
  assert.deepEqual(app.pageErrors, []);
});

test('the quick-scan folders are asked for once for both bars', async (t) => {
  const app = await startApp({ beforeLoad: (a) => { a.dir('Documents'); a.dir('Downloads'); } });
  t.after(() => app.close());
  const { page } = app;
  const calls = watchCalls(page);
  const chips = (id) => page.$$eval(`#${id} > *`, (l) => l.map((e) => e.textContent));

  await openView(page, 'dupes');
  await page.waitForSelector('#dupes-presets .chip.accent');
  await openView(page, 'large');
  await page.waitForSelector('#large-presets .chip');
  await openView(page, 'dupes');
  const dupes = await chips('dupes-presets');
  const large = await chips('large-presets');
  assert.deepEqual(calls.of('common_dirs'), [{}]);
  assert.deepEqual(dupes.slice(0, 2), ['Quick scan:', 'Personal folders']);
  assert.equal(dupes.at(-1), '🖼️ Similar images…');
  assert.deepEqual(large, ['Quick scan:', ...dupes.slice(2, -1)]);
  assert.ok(large.includes('Documents') && large.includes('Downloads'), large.join(', '));
  // Filled once: a second entry draws no second set of chips.
  assert.equal(await page.$$eval('#dupes-presets .quick-label', (l) => l.length), 1);
});

test('with the accent preference off every view shows the care theme', async (t) => {
  const app = await startApp({ beforeLoad: seedPrefs('{"accent":false}') });
  t.after(() => app.close());
  const { page } = app;

  for (const [id] of SIDEBAR) {
    await enter(page, id);
    assert.equal((await frameState(page)).theme, 'care', id);
  }
  // Turning the switch on re-colours the current view at once.
  await enter(page, 'cleanup');
  await page.evaluate(() => document.getElementById('set-accent').click());
  assert.equal((await frameState(page)).theme, 'clean');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('keelbrix.prefs'))),
    { confirm: true, notify: true, accent: true });
});

test('the menu-bar entries, the window buttons and the title bar reach the shell', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;

  await app.fireTray('tray_clean');
  await page.waitForSelector('#view-cleanup.active');
  assert.deepEqual((await frameState(page)).nav, ['cleanup']);
  await app.fireTray('tray_protect');
  await page.waitForSelector('#view-protection.active');
  assert.equal((await frameState(page)).theme, 'protection');

  // Each press is its own call to the shell: the next one waits for it, since
  // two calls in flight may arrive in either order. Close is a close request,
  // which the program turns into hiding.
  for (const [sel, calls] of [['#win-min', ['minimize']], ['#win-max', ['toggle_maximize']], ['#win-close', ['close', 'hide']]]) {
    await app.clearWindowCalls();
    await page.click(sel);
    await expectCalls(app, calls);
  }
  // A press on the bar itself, or on its title text, drags the window.
  for (const sel of ['#titlebar', '.title-brand']) {
    await app.clearWindowCalls();
    const box = await page.locator(sel).boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await expectCalls(app, ['start_drag']);
  }

  // The bell toasts; the account button opens Settings with its About line.
  await page.click('#title-icon');
  assert.equal(await page.textContent('#toast.show.success'), "You're all caught up — no new notifications.");
  await page.click('#avatar');
  await page.waitForSelector('#view-settings.active');
  await page.waitForFunction(() => document.getElementById('set-about').textContent !== '—');
  assert.equal(await page.textContent('#set-about'), 'Keelbrix v1.0.0 · macos · 100% on-device');
});

async function expectCalls(app, expected) {
  const calls = await eventually(async () => {
    const now = await app.windowCalls();
    return now.length >= expected.length && now;
  });
  assert.deepEqual(calls || await app.windowCalls(), expected);
}

test('stored preferences: anything unreadable gives the defaults', async (t) => {
  const app = await startApp({
    beforeLoad: seedStorage({ 'keelbrix.prefs': '{not json', 'keelbrix.realtimeWatch': '1' }),
  });
  t.after(() => app.close());
  const { page } = app;

  // The page still boots with the defaults, and re-arms the startup-item watch
  // (a call of its boot, which may still be on its way)...
  let watch;
  for (const deadline = Date.now() + 10000; Date.now() < deadline;) {
    watch = await app.invoke('realtime_monitor_status');
    if (watch.ok === true) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.deepEqual(watch, { ok: true });
  await enter(page, 'cleanup');
  assert.equal((await frameState(page)).theme, 'clean');
  await enter(page, 'settings');
  assert.deepEqual(await page.$$eval('#set-confirm, #set-notify, #set-accent', (s) => s.map((x) => x.checked)), [true, true, true]);
  // ...and the next change overwrites the stored text.
  await page.click('label[for="set-notify"]');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('keelbrix.prefs'))),
    { confirm: true, notify: false, accent: true });

  const DEFAULTS = { confirm: true, notify: true, accent: true };
  const cases = [
    ['{not json', DEFAULTS],
    ['null', DEFAULTS],
    ['"text"', DEFAULTS],
    ['[false, false]', DEFAULTS],
    ['{"notify":false}', { ...DEFAULTS, notify: false }],
    ['{"accent":0,"confirm":null}', { confirm: null, notify: true, accent: 0 }],
  ];
  for (const [stored, expected] of cases) {
    await page.evaluate((s) => localStorage.setItem('keelbrix.prefs', s), stored);
    await page.reload();
    assert.deepEqual(await call(page, 'prefs'), expected, stored);
  }
});

// A view of the test's own, added to the page's script after the views that
// are there: it registers at load as every view does, and the boot runs its hooks.
const TEST_VIEW = `
{
  const { registerView, onBoot } = window.keelbrix;
  const ran = (window.__ran = []);
  for (const id of ['kbtest-one', 'kbtest-two']) {
    const section = document.createElement('section');
    section.id = 'view-' + id;
    section.className = 'view';
    document.getElementById('main').append(section);
  }
  registerView('kbtest-one', {
    enter: () => ran.push('enter one'),
    leave: () => ran.push('leave one'),
    api: { greet: (name) => 'hello ' + name },
  });
  registerView('kbtest-two', { enter: () => { throw new Error('kb-enter-failed'); } });
  onBoot('wire', () => { throw new Error('kb-wire-failed'); });
  onBoot('wire', () => ran.push('second hook'));
}
`;

test('views hook into the frame; one view\'s error stops nothing', async (t) => {
  const app = await startApp({
    beforeLoad: (a) => a.context.route('**/main.js', async (route) => {
      const response = await route.fetch();
      await route.fulfill({ response, body: (await response.text()) + TEST_VIEW });
    }),
  });
  t.after(() => app.close());
  const { page } = app;
  const log = path.join(app.home, 'Library', 'Logs', 'Keelbrix', 'errors.log');

  // The boot ran the second wire hook after the first one threw.
  assert.deepEqual(await page.evaluate(() => window.__ran), ['second hook']);
  const ran = await page.evaluate(() => {
    const kb = window.keelbrix;
    const ran = window.__ran;
    ran.length = 0;
    kb.activateView('kbtest-one');
    kb.activateView('kbtest-two');  // its load throws; the switch is done all the same
    ran.push(document.querySelector('#main > .view.active').id);
    kb.activateView('no-such-view');
    // A guard that answers false keeps the current view.
    kb.activateView('trash');
    kb.onBeforeSwitch((id) => id !== 'settings');
    kb.activateView('settings');
    ran.push(document.querySelector('#main > .view.active').id);
    return ran;
  });
  assert.deepEqual(ran, ['enter one', 'leave one', 'view-kbtest-two', 'leave one', 'leave one', 'view-trash']);

  // What a view offers the others, through the registry.
  const offered = await page.evaluate(() => {
    const kb = window.keelbrix;
    const api = kb.viewApi('kbtest-one');
    const tryIt = (fn) => { try { fn(); return 'ok'; } catch (e) { return e.message; } };
    return {
      greeting: api.greet('Ann'),
      frozen: Object.isFrozen(api) && Object.isFrozen(kb),
      none: [kb.viewApi('kbtest-two'), kb.viewApi('no-such-view')],
      twice: tryIt(() => kb.registerView('kbtest-one', {})),
      late: tryIt(() => kb.onBoot('wire', () => {})),
      kept: (() => { try { window.keelbrix = {}; } catch {} return window.keelbrix === kb; })(),
    };
  });
  assert.deepEqual(offered, {
    greeting: 'hello Ann',
    frozen: true,
    none: [null, null],
    twice: 'view registered twice: kbtest-one',
    late: 'boot stage already ran: wire',
    kept: true,
  });

  // Both errors reach the error log as uncaught errors.
  const deadline = Date.now() + 10000;
  const text = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '');
  while (!(text().includes('kb-enter-failed') && text().includes('kb-wire-failed')) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.match(text(), /^\[v1\.0\.0\] \[window\.error\] .*kb-wire-failed @ /m);
  assert.match(text(), /^\[v1\.0\.0\] \[window\.error\] .*kb-enter-failed @ /m);
  assert.deepEqual(app.pageErrors.sort(), ['kb-enter-failed', 'kb-wire-failed']);
});
