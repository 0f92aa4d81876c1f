// The page services: formatters, progress texts and the poller, toasts,
// long lists, questions, the folder picker, and the error hooks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import { call } from './page-services.mjs';
import { eventually, openView } from './views-page.mjs';
import { routeAnswers } from './protection-page.mjs';

const KiB = 1024;
const MiB = 1024 ** 2;
const EiB = 1024 ** 6;

test('formatters', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  const cdp = await app.context.newCDPSession(page);
  await cdp.send('Emulation.setTimezoneOverride', { timezoneId: 'America/New_York' });
  // Tuesday 5 March 2024, 12:00 UTC.
  const now = Date.UTC(2024, 2, 5, 12, 0, 0) / 1000;
  await page.clock.setFixedTime(now * 1000);

  const cases = [
    ['formatBytes', [0], '0 B'],
    ['formatBytes', [undefined], '0 B'],
    ['formatBytes', [512], '512 B'],
    ['formatBytes', [1023], '1023 B'],
    ['formatBytes', [1024], '1.0 KB'],
    ['formatBytes', [1.5 * KiB], '1.5 KB'],
    ['formatBytes', [MiB], '1.0 MB'],
    ['formatBytes', [1.5 * MiB], '1.5 MB'],
    ['formatBytes', [3 * 1024 ** 3], '3.0 GB'],
    ['formatBytes', [1024 ** 5], '1.0 PB'],
    // Past the largest unit the count stays in PB.
    ['formatBytes', [EiB], '1024.0 PB'],
    ['formatBytes', [4 * EiB], '4096.0 PB'],
    ['formatNumber', [12345], '12,345'],
    ['formatNumber', [1234567.5], '1,234,567.5'],
    ['formatNumber', [undefined], '0'],
    ['formatDuration', [8000], '8s'],
    ['formatDuration', [59400], '59s'],
    ['formatDuration', [59600], '1m 0s'],
    ['formatDuration', [125000], '2m 5s'],
    ['timeAgo', [0], ''],
    ['timeAgo', [undefined], ''],
    ['timeAgo', [now + 500], 'just now'], // a time ahead of the clock counts as 0 s
    ['timeAgo', [now - 59], 'just now'],
    ['timeAgo', [now - 60], '1 min ago'],
    ['timeAgo', [now - 3599], '59 min ago'],
    ['timeAgo', [now - 3600], '1 h ago'],
    ['timeAgo', [now - 86399], '23 h ago'],
    ['timeAgo', [now - 86400], 'yesterday'],
    ['timeAgo', [now - 47 * 3600], 'yesterday'],
    ['timeAgo', [now - 48 * 3600], '2 days ago'],
    ['timeAgo', [now - 29 * 86400], '29 days ago'],
    // 30 days back is 4 February 2024, 12:00 UTC: 07:00 in New York.
    ['timeAgo', [now - 30 * 86400], '2/4/2024'],
    // 31 January 2024, 02:00 UTC is still 30 January in New York.
    ['timeAgo', [Date.UTC(2024, 0, 31, 2, 0, 0) / 1000], '1/30/2024'],
    ['escapeHtml', ['a & b < c > d "e" \'f\''], 'a &amp; b &lt; c &gt; d &quot;e&quot; \'f\''],
    ['escapeHtml', ['&amp;'], '&amp;amp;'],
    ['escapeHtml', [undefined], ''],
    ['DEVICE_NAME', [], 'Mac'],
    ['isMac', [], true],
  ];
  for (const [fn, args, expected] of cases) {
    assert.equal(await call(page, fn, ...args), expected, `${fn}(${args.map(String).join(', ')})`);
  }
});

test('progress texts from samples', async (t) => {
  const app = await startApp({ beforeLoad: (a) => a.context.clock.install() });
  t.after(() => app.close());
  const { page } = app;
  await page.evaluate(() => {
    localStorage.setItem('prog.cleanup', '29000'); // the last run's count
    localStorage.setItem('prog.small', '100');
  });
  const s = (done, total, elapsed) => ({ done, total, elapsed_ms: elapsed });

  const texts = [
    [['Measuring caches & logs', s(12345, 0, 5930), 'cleanup', 'files'], 'Measuring caches & logs 42% · 12,345 files · ~8s left'],
    // More than the estimate: 99 % at most, and nothing left to estimate.
    [['Scanning', s(150, 0, 9000), 'small'], 'Scanning 99% · 150 scanned'],
    // A total of the sample's own may reach 100 %.
    [['Apps', s(120, 100, 9000), 'apps', 'apps'], 'Apps 100% · 120 apps'],
    [['Apps', s(50, 200, 30000), 'apps', 'apps'], 'Apps 25% · 50 apps · ~1m 30s left'],
    // An estimate of 1200 ms or less, or 400 ms or less elapsed, shows no tail.
    [['Apps', s(50, 100, 1200), 'apps', 'apps'], 'Apps 50% · 50 apps'],
    [['Apps', s(10, 100, 400), 'apps', 'apps'], 'Apps 10% · 10 apps'],
    // The first run without a total: counts only, the elapsed time after 2.5 s.
    [['Scanning', s(5, 0, 2500), 'never-run'], 'Scanning · 5 scanned'],
    [['Scanning', s(5, 0, 2600), 'never-run'], 'Scanning · 5 scanned · 3s'],
    [['Scanning', s(0, 0, 61000)], 'Scanning · 0 scanned · 1m 1s'],
    [['Scanning', s(0, 100, 3000), 'apps'], 'Scanning · 0 scanned · 3s'],
  ];
  for (const [args, expected] of texts) {
    assert.equal(await call(page, 'progressText', ...args), expected, JSON.stringify(args));
  }

  const compact = [
    [[s(0, 0, 0), 'never-run'], '…'],
    [[s(999, 0, 0), 'never-run'], '999'],
    [[s(1499, 0, 0), 'never-run'], '1k'],
    [[s(1500, 0, 0), 'never-run'], '2k'],
    [[s(50, 200, 0), 'apps'], '25%'],
    [[s(250, 200, 0), 'apps'], '100%'],
    [[s(150, 0, 0), 'small'], '99%'],
    [[s(0, 0, 0), 'small'], '…'],
  ];
  for (const [args, expected] of compact) {
    assert.equal(await call(page, 'progressCompact', ...args), expected, JSON.stringify(args));
  }

  // Stage progress: badges that no longer carry "scanning" are done. The page
  // clock moves the ticks.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await page.evaluate(() => {
    const box = document.createElement('div');
    box.id = 'kb-stages';
    box.innerHTML = '<h2></h2><i class="badge scanning"></i><i class="badge scanning"></i><i class="badge scanning"></i>';
    document.body.append(box);
    window.keelbrix.startStageProgress('#kb-stages .badge', box.querySelector('h2'), 'Checking');
  });
  const title = () => page.textContent('#kb-stages h2');
  assert.equal(await title(), 'Checking 0/3 · 0%');
  await page.evaluate(() => document.querySelector('#kb-stages .badge').classList.remove('scanning'));
  await page.clock.runFor(249);
  assert.equal(await title(), 'Checking 0/3 · 0%');
  await page.clock.runFor(1);
  assert.equal(await title(), 'Checking 1/3 · 33%');
  await call(page, 'stopStageProgress');
  await page.evaluate(() => document.querySelectorAll('#kb-stages .badge').forEach((b) => b.classList.remove('scanning')));
  await page.clock.runFor(1000);
  assert.equal(await title(), 'Checking 1/3 · 33%');
});

test('the one poller: takeover and stop against the back end', async (t) => {
  // The page clock runs as the real one until the stop.
  const app = await startApp({ beforeLoad: (a) => a.context.clock.install() });
  t.after(() => app.close());
  const { page } = app;
  const counts = () => page.evaluate(() => [window.__first.length, window.__second.length]);

  await call(page, 'beginScan');
  await page.evaluate(() => {
    window.__first = [];
    window.__second = [];
    window.keelbrix.startProgress((sample) => window.__first.push(sample));
  });
  await page.waitForFunction(() => window.__first.length >= 2);
  const sample = await page.evaluate(() => window.__first[1]);
  assert.deepEqual(Object.keys(sample), ['done', 'total', 'elapsed_ms', 'skipped', 'skipped_note']);
  assert.ok(sample.elapsed_ms >= 250 && sample.elapsed_ms < 60000, JSON.stringify(sample));

  // A second operation takes the poller over: the first display stops changing.
  await page.evaluate(() => window.keelbrix.startProgress((sample) => window.__second.push(sample)));
  const [firstAtTakeover] = await counts();
  await page.waitForFunction(() => window.__second.length >= 3);
  assert.equal((await counts())[0], firstAtTakeover);

  // Stopped: with the page clock held, two seconds of it send no further poll.
  // Each poll is a fetch, sent as the tick runs.
  await page.evaluate(() => {
    window.__polls = 0;
    const realFetch = window.fetch;
    window.fetch = function (url, ...rest) {
      if (String(url).endsWith('/scan_progress')) window.__polls++;
      return realFetch.call(this, url, ...rest);
    };
  });
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await call(page, 'stopProgress');
  const [, secondAtStop] = await counts();
  const pollsAtStop = await page.evaluate(() => window.__polls);
  await page.clock.runFor(2000);
  assert.equal(await page.evaluate(() => window.__polls), pollsAtStop);
  // A poll still out at the stop shows nothing either when it comes back.
  await call(page, 'invoke', 'scan_progress', {});
  assert.deepEqual(await counts(), [firstAtTakeover, secondAtStop]);
  // Nothing counted, so nothing is kept as the next run's estimate.
  await call(page, 'cacheProgress', 'cleanup');
  assert.equal(await page.evaluate(() => localStorage.getItem('prog.cleanup')), null);
});

test('toasts: timing, kinds, and notifications off', async (t) => {
  const app = await startApp({ beforeLoad: (a) => a.context.clock.install() });
  t.after(() => app.close());
  const { page } = app;
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  const shown = () => page.evaluate(() => {
    const el = document.getElementById('toast');
    const kind = ['success', 'error'].filter((k) => el.classList.contains(k)).join(' ');
    return el.classList.contains('show') ? `${kind}: ${el.textContent}` : null;
  });

  await page.click('#title-icon');
  const bell = "success: You're all caught up — no new notifications.";
  assert.equal(await shown(), bell);
  await page.clock.runFor(3399);
  assert.equal(await shown(), bell);
  await page.clock.runFor(2);
  assert.equal(await shown(), null);

  // A newer toast restarts the timer.
  await page.click('#title-icon');
  await page.clock.runFor(2000);
  await page.click('#title-icon');
  await page.clock.runFor(3000);
  assert.equal(await shown(), bell);
  await page.clock.runFor(401);
  assert.equal(await shown(), null);

  await call(page, 'toast', 'Plain line');
  assert.equal(await shown(), ': Plain line');
  await page.clock.runFor(3400);
  assert.equal(await shown(), null);

  // Notifications off: success toasts stay hidden, error toasts show.
  await page.evaluate(() => { window.keelbrix.prefs.notify = false; });
  await call(page, 'toast', 'Done.', 'success');
  await call(page, 'toast', 'Also done.');
  assert.equal(await shown(), null);
  await call(page, 'toast', 'It failed.', 'error');
  assert.equal(await shown(), 'error: It failed.');
  // Markup in a message is text.
  await call(page, 'toast', '<img src=x>', 'error');
  assert.equal(await page.$$eval('#toast *', (e) => e.length), 0);

  // A tool's 60 lines of output: the toast keeps the text but shows a few lines.
  const long = Array.from({ length: 60 }, (_, i) => `line ${i + 1} of the tool's output`).join('\n');
  await call(page, 'toast', long, 'error');
  const box = await page.$eval('#toast', (el) => ({ text: el.textContent, height: el.getBoundingClientRect().height }));
  assert.equal(box.text, long);
  assert.ok(box.height < 120, `toast ${box.height} px high`);
});

test('windowed lists: a few screens of rows in the document, the rest spacers; reveal, set, redraw, focus, a stop', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  const seen = await page.evaluate(async () => {
    const { windowList } = window.keelbrix;
    const main = document.getElementById('main');
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const host = document.createElement('div');
    main.append(host);
    const box = document.createElement('div');
    host.append(box);
    const items = (n) => Array.from({ length: n }, (_, i) => i);
    // Rows of two heights, so that estimates and measures differ.
    const row = (i) => `<p class="r" style="margin:0;height:${i % 3 ? 20 : 50}px"><button>${i}</button></p>`;
    const rows = () => [...box.querySelectorAll('.r')].map((r) => Number(r.textContent));
    const wired = [];
    const out = {};

    const list = windowList(box, items(5000), row, { head: '<h2>head</h2>', wire: (root, from, to) => wired.push([from, to, root.querySelectorAll('.r').length]) });
    await frames();
    let shown = rows();
    out.start = [shown[0], shown.length < 400, box.firstElementChild.tagName, wired.every(([from, to, n]) => n === to - from),
      box.querySelector('.r').getAttribute('aria-posinset'), box.querySelector('.r').getAttribute('aria-setsize'), list.element(4999)];
    // The whole list's height is there: the end of the scroll is the end of the list.
    for (let i = 0; i < 5; i++) {
      main.scrollTop = main.scrollHeight;
      await frames();
    }
    shown = rows();
    out.end = [shown.at(-1), shown.length < 400, box.lastElementChild.getBoundingClientRect().bottom <= main.getBoundingClientRect().bottom + 1];
    // The rows in sight stay put when the list is drawn again at its end.
    const before = [main.scrollTop, list.element(4990)?.getBoundingClientRect().top];
    list.redraw();
    out.redrawnAtEnd = [main.scrollTop === before[0], list.element(4990)?.getBoundingClientRect().top === before[1]];
    // Tab from the last row drawn goes on into the next block, and the focus
    // on a row that leaves the document stays in the list.
    main.scrollTop = 0;
    await frames();
    out.reveal = list.reveal(2500)?.textContent;
    await frames();
    const inView = (el) => {
      const r = el.getBoundingClientRect();
      const v = main.getBoundingClientRect();
      return r.bottom > v.top && r.top < v.bottom;
    };
    out.revealed = inView(list.element(2500));
    list.element(2500).querySelector('button').focus();
    main.scrollTop = 0;
    await frames();
    out.focusLeft = [list.element(2500), document.activeElement === box];
    // A set of other items; a smaller one.
    list.set(items(10).map((i) => i + 100));
    await frames();
    out.set = [rows(), main.scrollTop <= main.scrollHeight];
    // A new list in the box stops the one before; so does replacing the content.
    windowList(box, items(3), row);
    main.scrollTop = 0;
    await frames();
    out.replaced = rows();
    box.innerHTML = '<i>other</i>';
    main.dispatchEvent(new Event('scroll'));
    await frames();
    out.gone = box.innerHTML;
    host.remove();
    return out;
  });
  assert.deepEqual(seen, {
    start: [0, true, 'H2', true, '1', '5000', null],
    end: [4999, true, true],
    redrawnAtEnd: [true, true],
    reveal: '2500',
    revealed: true,
    focusLeft: [null, true],
    set: [[100, 101, 102, 103, 104, 105, 106, 107, 108, 109], true],
    replaced: [0, 1, 2],
    gone: '<i>other</i>',
  });
  assert.deepEqual(app.pageErrors, []);
});

test('windowed lists: Tab walks on past the last row drawn, Shift+Tab back past the first', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  await page.evaluate(() => {
    const host = document.createElement('div');
    host.id = 'wl-host';
    document.getElementById('main').append(host);
    window.keelbrix.windowList(host, Array.from({ length: 3000 }, (_, i) => i), (i) => `<p class="r"><button id="b${i}">${i}</button></p>`);
  });
  const last = await page.$$eval('#wl-host button', (l) => l.at(-1).id);
  await page.focus(`#${last}`);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), `b${Number(last.slice(1)) + 1}`);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), last);
  assert.deepEqual(app.pageErrors, []);
});

test('an error toast longer than four rows goes whole to errors.log, once; short ones and other kinds do not', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  const log = path.join(app.home, 'Library', 'Logs', 'Keelbrix', 'errors.log');
  const read = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '');

  const lines = (n, w = 20) => Array.from({ length: n }, (_, i) => `${i + 1}`.padEnd(w, '.')).join('\n');
  // Rows at 60 characters each: four fit, a fifth does not.
  const fits = [lines(4), 'x'.repeat(240), `${'y'.repeat(180)}\nshort`, 'It failed.'];
  const cut = [lines(60, 30), lines(5), 'z'.repeat(241), `${'w'.repeat(181)}\nshort`];
  for (const text of fits) await call(page, 'toast', text, 'error');
  for (const kind of ['', 'success', 'info']) await call(page, 'toast', lines(60), kind);
  for (const text of cut) await call(page, 'toast', text, 'error');
  const entry = (text) => `[v1.0.0] [toast] ${text}\n`;
  await eventually(() => cut.every((text) => read().includes(entry(text))));

  // Each cut toast once, whole (its line breaks span lines of the file), and nothing else.
  const all = read();
  assert.equal(all.length, cut.reduce((n, text) => n + entry(text).length, 0), all);
  assert.equal((all.match(/\[toast\]/g) || []).length, cut.length);
  assert.equal(await page.$eval('#toast', (el) => el.textContent), cut[cut.length - 1]);
});

test('questions: confirm on and off, the always-asked reset', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  const question = () => page.evaluate(() => {
    const o = document.getElementById('question-overlay');
    return o.hidden ? null : document.getElementById('question-text').innerText;
  });
  const ask = (fn, message) => page.evaluate(([f, m]) => {
    window.__answer = undefined;
    window.keelbrix[f](m).then((a) => { window.__answer = a; });
  }, [fn, message]);
  const answer = async () => {
    await page.waitForFunction(() => window.__answer !== undefined);
    return page.evaluate(() => window.__answer);
  };

  // The message keeps its line breaks and its markup stays text.
  const message = 'Move 3 items to the Trash?\n\n<b>report.pdf</b> can be put back.';
  await ask('confirmAction', message);
  assert.equal(await question(), message);
  assert.equal(await page.$$eval('#question-text *', (e) => e.length), 0);
  await page.click('#question-no');
  assert.equal(await answer(), false);
  assert.equal(await question(), null);

  await ask('confirmAction', 'Clean?');
  await page.click('#question-yes');
  assert.equal(await answer(), true);
  await ask('confirmAction', 'Clean?');
  await page.keyboard.press('Escape');
  assert.equal(await answer(), false);

  // Confirmations off: yes without a question.
  await page.evaluate(() => { window.keelbrix.prefs.confirm = false; });
  await ask('confirmAction', 'Clean?');
  assert.equal(await answer(), true);
  assert.equal(await question(), null);
  await page.evaluate(() => { window.keelbrix.prefs.confirm = true; });

  // Reset asks whatever the preference; No leaves everything as it was.
  await page.click('#nav .nav-item[data-view="settings"]');
  await page.click('label[for="set-confirm"]');
  await page.click('label[for="set-accent"]');
  const stored = await page.evaluate(() => localStorage.getItem('keelbrix.prefs'));
  assert.deepEqual(JSON.parse(stored), { confirm: false, notify: true, accent: false });
  await page.click('#set-reset');
  assert.equal(await question(), 'Reset all Keelbrix preferences to defaults?');
  await page.click('#question-no');
  assert.equal(await page.evaluate(() => localStorage.getItem('keelbrix.prefs')), stored);
  assert.deepEqual(await page.$$eval('#set-confirm, #set-notify, #set-accent', (s) => s.map((x) => x.checked)), [false, true, false]);

  await page.click('#set-reset');
  await page.click('#question-yes');
  await page.waitForSelector('#toast.show');
  assert.equal(await page.textContent('#toast'), 'Preferences reset.');
  assert.deepEqual(await page.$$eval('#set-confirm, #set-notify, #set-accent', (s) => s.map((x) => x.checked)), [true, true, true]);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('keelbrix.prefs'))),
    { confirm: true, notify: true, accent: true });
});

// Where each piece of an element's text is drawn: its leftmost and rightmost
// x and its line, over every box its characters take (a run reordered by
// direction can take several).
const drawnAt = (page, selector, pieces) => page.$eval(selector, (el, list) => {
  const nodes = [];
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
  const text = nodes.map((n) => n.data).join('');
  return list.map((piece) => {
    const at = text.indexOf(piece);
    if (at < 0) return null;
    const range = document.createRange();
    let start = at;
    let end = at + piece.length;
    for (const n of nodes) {
      if (start >= 0 && start <= n.data.length) range.setStart(n, start);
      if (end >= 0 && end <= n.data.length) { range.setEnd(n, end); break; }
      start -= n.data.length;
      end -= n.data.length;
    }
    const rects = [...range.getClientRects()].filter((r) => r.width > 0);
    return { left: Math.min(...rects.map((r) => r.left)), right: Math.max(...rects.map((r) => r.right)), top: Math.round(rects[0].top) };
  });
}, pieces);

/** Whether the pieces are drawn one after another, left to right on one line. */
function inOrder(boxes) {
  return boxes.every((b, i) => b !== null && (i === 0 || (Math.abs(b.top - boxes[0].top) <= 4 && b.left >= boxes[i - 1].right - 0.5)));
}

test('an outside name in a question and a toast is isolated and reads in order; a program\'s name shows as code', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  const FSI = '\u2068';
  const PDI = '\u2069';
  // The marks that would reorder the name itself show as their codes; each line is isolated on its own.
  for (const [name, text] of [
    ['invoice\u202Egpj.exe', `${FSI}invoice[U+202E]gpj.exe${PDI}`],
    ['a\u2069\u202Eb\nc', `${FSI}a[U+2069][U+202E]b${PDI}\n${FSI}c${PDI}`],
    [null, `${FSI}${PDI}`],
  ]) assert.equal(await call(page, 'isolate', name), text, JSON.stringify(name));

  // The map's Trash question and its toast, for a name that runs right to left
  // and one holding U+202E: the words, quotes and figures keep their places.
  const names = ['שלום 2024', 'invoice\u202Egpj.exe'];
  const listing = { current: '/', parent: null, total: 102400, entries: names.map((name, i) => ({ name, path: `/f${i}`, size: 51200, is_dir: false })) };
  await routeAnswers(page, { move_to_trash: 1, folder_sizes: listing });
  await openView(page, 'space');
  await page.evaluate((l) => window.keelbrix.viewApi('space').renderSpace(l), listing);
  for (const [i, name] of names.entries()) {
    const shown = await call(page, 'isolate', name);
    const visible = shown.slice(1, -1);
    await page.click(`#space-list .space-row[data-i="${i}"] .space-trash`);
    await page.waitForSelector('#question-overlay:not([hidden])');
    assert.equal(await page.textContent('#question-text'), `Move “${shown}” (50.0 KB) to the Trash?`);
    const question = await drawnAt(page, '#question-text', ['Move “', visible, '” (', '50.0 KB', 'to the Trash?']);
    assert.ok(inOrder(question), `${name}: ${JSON.stringify(question)}`);
    await page.$eval('#toast', (e) => e.classList.remove('show'));
    await page.click('#question-yes');
    await page.waitForSelector('#toast.show');
    assert.equal(await page.textContent('#toast'), `“${shown}” moved to Trash. Empty the Trash to reclaim the space.`);
    const toasted = await drawnAt(page, '#toast', ['“', visible, '” moved', 'Empty the Trash']);
    assert.ok(inOrder(toasted), `${name}: ${JSON.stringify(toasted)}`);
    await page.waitForSelector('#space-results:not([hidden])');
  }
  await app.screenshot('question-isolated-name');

  // A back-end text names a program between backticks: the toast shows it as
  // code. Inside an isolated name, without a pair, or around markup, a
  // backtick changes nothing else: the markup stays text.
  for (const [message, html] of [
    ['`sips` did not answer within 30 s.', '<code>sips</code> did not answer within 30 s.'],
    [`Couldn't move “${FSI}a\`b\`c${PDI}”: \`mv\` failed.`, `Couldn't move “${FSI}a\`b\`c${PDI}”: <code>mv</code> failed.`],
    ['`<b>x</b>` and it`s', '<code>&lt;b&gt;x&lt;/b&gt;</code> and it`s'],
    ['a `` b', 'a `` b'],
  ]) {
    await call(page, 'toast', message, 'error');
    assert.equal(await page.$eval('#toast', (e) => e.innerHTML), html, message);
  }
  await call(page, 'toast', '`<b>x</b>` and it`s', 'error');
  const code = await drawnAt(page, '#toast', ['<b>x</b>', ' and it', 's']);
  assert.ok(inOrder(code), JSON.stringify(code));
  assert.deepEqual(app.pageErrors, []);
});

test('the folder picker', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;

  const cases = [
    ['/Users/me/Projects "x"', '/Users/me/Projects "x"', null],
    [null, null, null],
    [{ error: 'The picker could not open.' }, null, 'The picker could not open.'],
  ];
  for (const [answer, expected, errorToast] of cases) {
    await page.evaluate(() => document.getElementById('toast').classList.remove('show'));
    await app.setFolderAnswer(answer);
    assert.equal(await call(page, 'pickFolder', 'Choose a folder'), expected, JSON.stringify(answer));
    const toastNow = await page.evaluate(() => {
      const el = document.getElementById('toast');
      return el.classList.contains('show') && el.classList.contains('error') ? el.textContent : null;
    });
    assert.equal(toastNow, errorToast);
  }
  const calls = await app.windowCalls();
  assert.equal(calls.filter((c) => c === 'dialog Choose a folder').length, 3);
});

test('uncaught errors and unhandled rejections reach errors.log', async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;
  const log = path.join(app.home, 'Library', 'Logs', 'Keelbrix', 'errors.log');
  const entries = () => {
    try {
      return fs.readFileSync(log, 'utf8').split('\n').filter((l) => l.startsWith('[v1.0.0] ['));
    } catch {
      return [];
    }
  };

  await page.evaluate(() => {
    setTimeout(() => { throw new Error('kb-thrown'); }, 0);
    Promise.reject(new Error('kb-rejected'));
  });
  const waitFor = async (n) => {
    const deadline = Date.now() + 10000;
    while (entries().length < n && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  };
  await waitFor(2);
  // A third error, raised once the two are in, comes last: by the time it is
  // in, a further entry of the first two would be there as well.
  await page.evaluate(() => setTimeout(() => { throw new Error('kb-last'); }, 0));
  await waitFor(3);

  const all = entries();
  assert.match(all[all.length - 1], /^\[v1\.0\.0\] \[window\.error\] .*kb-last @ /);
  const got = all.slice(0, -1);
  assert.equal(got.length, 2, got.join('\n'));
  const thrown = got.find((l) => l.startsWith('[v1.0.0] [window.error] '));
  const rejected = got.find((l) => l.startsWith('[v1.0.0] [promise] '));
  assert.match(thrown, /Error: kb-thrown @ .*:\d+$/);
  // A rejection's stack spans several lines of the file.
  assert.equal(rejected, '[v1.0.0] [promise] Error: kb-rejected');
  assert.match(fs.readFileSync(log, 'utf8'), /kb-rejected\n\s+at /);
});
