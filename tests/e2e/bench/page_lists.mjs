// The page benchmark of long lists: each list view opened on 10,000 rows
// (canned answers of the list commands; every other command reaches the real
// back end through the test bridge), then its whole-list actions and a scroll
// through the list. Per view and phase it prints the longest task of the
// page's main thread (from Chromium's trace) and, for the opening, the time
// from the click to the first rows on screen and to the last row drawn.
//
//   build/bench/page_lists [view ...]     (all views without one)
//
// (a launcher written by bench/CMakeLists.txt; it runs this script with the
// build's test bridge in KB_TEST_BRIDGE). Needs the page tests' npm packages
// (ctest -R e2e_npm_ci) and Chromium. KB_BENCH_DETAIL=1 prints, for the three
// longest tasks of each phase, the longest event of each kind inside them.
//
// The views: dupes lookalikes large mail apps startup monitor focus.
import { startApp } from '../harness.mjs';
import { cannedCommands } from '../care-page.mjs';
import {
  THUMB, dupeGroups, folderScan, mailScan, appList, startupEntries, monitorSnapshot, focusState,
} from '../long-lists-page.mjs';

const ROWS = 10000;
const QUIET_MS = 600;

// What each view is opened with, what counts as one of its rows, and the
// whole-list actions to time once every row is drawn.
const VIEWS = [
  {
    id: 'dupes', view: 'dupes', folder: '/bench/Documents', open: '#dupes-pick', rows: '#dupes-list .dupe-row',
    canned: { find_duplicates: { ok: dupeGroups(ROWS / 2) } },
    actions: [['Select extras', '#dupes-autoselect']],
  },
  {
    id: 'lookalikes', view: 'dupes', folder: '/bench/Pictures', open: '#dupes-presets .chip.accent', rows: '#dupes-list .dupe-row',
    canned: {
      find_similar_images: { ok: dupeGroups(ROWS / 2, { dir: 'Pictures', name: 'photo', ext: 'jpg' }) },
      image_thumb: { ok: THUMB },
    },
    actions: [['Select extras', '#dupes-autoselect']],
  },
  {
    id: 'large', view: 'large', folder: '/bench/Downloads', open: '#large-scan', rows: '#large-cats .scan-row',
    canned: { scan_folder: { ok: folderScan(Math.ceil(ROWS / 3)) } },
    actions: [['open a block', '#large-cats .scan-cat-head'], ['Select all', '#large-selall']],
  },
  {
    id: 'mail', view: 'mail', open: '#mail-scan', rows: '#mail-list .mail-row',
    canned: { mail_attachments: { ok: mailScan(ROWS) } },
    actions: [['Select all', '#mail-selall']],
  },
  {
    id: 'apps', view: 'apps', open: '#apps-scan', rows: '#apps-list .app-row',
    canned: { list_apps: { ok: appList(ROWS) } },
    actions: [['filter 90+ days', '#apps-filters [data-filter="d90"]'], ['filter all', '#apps-filters [data-filter="all"]']],
  },
  {
    id: 'startup', view: 'startup', rows: '#startup-list .si-row',
    canned: { startup_entries: { ok: startupEntries(ROWS) } },
    actions: [],
  },
  {
    id: 'monitor', view: 'monitor', rows: '#mon-list .mon-row', refresh: true,
    canned: { system_monitor: () => ({ ok: monitorSnapshot(ROWS, monitorTick++) }) },
    actions: [],
  },
  {
    id: 'focus', view: 'focus', open: '#focus-scan', rows: '#focus-list .focus-row',
    canned: { focus_state: { ok: focusState(ROWS) } },
    actions: [],
  },
];
let monitorTick = 0;

// ---------------------------------------------------------------------------
// The trace: the page's renderer main thread, its top-level tasks.

async function startTrace(cdp) {
  await cdp.send('Tracing.start', {
    transferMode: 'ReturnAsStream',
    traceConfig: { includedCategories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline'] },
  });
}

async function stopTrace(cdp) {
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  const { stream } = await done;
  let text = '';
  for (;;) {
    const chunk = await cdp.send('IO.read', { handle: stream });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString('utf8') : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send('IO.close', { handle: stream });
  const parsed = JSON.parse(text);
  return Array.isArray(parsed) ? parsed : parsed.traceEvents;
}

/**
 * What the three longest tasks spent their time on: the longest event of each
 * name inside them (printed with KB_BENCH_DETAIL=1).
 */
function taskDetail(events, thread) {
  const inThread = events.filter((e) => e.ph === 'X' && `${e.pid}:${e.tid}` === thread);
  const tasks = inThread.filter((e) => e.name === 'RunTask').sort((a, b) => b.dur - a.dur).slice(0, 3);
  return tasks.map((t) => {
    const by = {};
    for (const e of inThread) {
      if (e === t || e.name === 'RunTask' || e.ts < t.ts || e.ts + e.dur > t.ts + t.dur) continue;
      by[e.name] = Math.max(by[e.name] || 0, e.dur / 1000);
    }
    const top = Object.entries(by).sort((a, b) => b[1] - a[1]).slice(0, 10).map(([n, d]) => `${n} ${d.toFixed(1)}`);
    return `    ${(t.dur / 1000).toFixed(0)} ms: ${top.join(', ')}`;
  });
}

/** The longest top-level task (ms) of the busiest renderer main thread, and the count over 50 ms. */
function longestTask(events) {
  const mains = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain')
    .map((e) => `${e.pid}:${e.tid}`));
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || e.name !== 'RunTask' || !mains.has(`${e.pid}:${e.tid}`)) continue;
    const key = `${e.pid}:${e.tid}`;
    if (!byThread.has(key)) byThread.set(key, []);
    byThread.get(key).push((e.dur || 0) / 1000);
  }
  let busiest = [];
  let thread = '';
  let most = -1;
  for (const [key, durs] of byThread) {
    const sum = durs.reduce((s, d) => s + d, 0);
    if (sum > most) {
      most = sum;
      busiest = durs;
      thread = key;
    }
  }
  if (process.env.KB_BENCH_DETAIL) for (const line of taskDetail(events, thread)) console.log(line);
  return { longest: busiest.reduce((m, d) => Math.max(m, d), 0), over50: busiest.filter((d) => d > 50).length };
}

// ---------------------------------------------------------------------------
// In the page.

/**
 * Clicks `click` (a selector) and resolves once a row matching `rows` is in
 * the page and a frame has been drawn with it: {firstRows} in ms from the click.
 */
function clickToFirstRows(page, click, rows) {
  return page.evaluate(([clickSel, rowSel]) => new Promise((resolve) => {
    const t0 = performance.now();
    let seen = false;
    const painted = () => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve({ firstRows: performance.now() - t0 });
      ch.port2.postMessage(0);
    };
    const check = () => {
      if (seen || !document.querySelector(rowSel)) return;
      seen = true;
      obs.disconnect();
      requestAnimationFrame(painted);
    };
    const obs = new MutationObserver(check);
    obs.observe(document.body, { childList: true, subtree: true });
    document.querySelector(clickSel).click();
    check();
  }), [click, rows]);
}

/** Clicks and resolves after the next drawn frame: ms from the click. */
function clickToFrame(page, click) {
  return page.evaluate((sel) => new Promise((resolve) => {
    const t0 = performance.now();
    document.querySelector(sel).click();
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve(performance.now() - t0);
      ch.port2.postMessage(0);
    });
  }), click);
}

/** Waits until `count` rows are in the page, then QUIET_MS more; ms from now to the last row. */
async function allRows(page, rows, count) {
  const t0 = Date.now();
  await page.waitForFunction(([s, n]) => document.querySelectorAll(s).length >= n, [rows, count], { polling: 50, timeout: 120000 });
  const ms = Date.now() - t0;
  await page.waitForTimeout(QUIET_MS);
  return ms;
}

/**
 * Jumps through the scrolled area in eight steps; after each, one frame later,
 * counts the rows in sight whose content was not drawn (a visible gap).
 */
function scrollThrough(page, rows) {
  return page.evaluate((rowSel) => new Promise((resolve) => {
    const main = document.getElementById('main');
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    let gaps = 0;
    (async () => {
      for (let step = 1; step <= 8; step++) {
        main.scrollTop = (main.scrollHeight - main.clientHeight) * (step / 8);
        await frame();
        const view = main.getBoundingClientRect();
        for (const y of [0.25, 0.5, 0.75]) {
          const hit = document.elementFromPoint(view.left + view.width / 2, view.top + view.height * y);
          const row = hit?.closest(rowSel);
          const inner = row?.firstElementChild;
          if (inner && typeof inner.checkVisibility === 'function' && !inner.checkVisibility({ contentVisibilityAuto: true })) gaps++;
        }
      }
      main.scrollTop = 0;
      await frame();
      resolve(gaps);
    })();
  }), rows);
}

// ---------------------------------------------------------------------------

const fmt = (ms) => `${ms.toFixed(0)} ms`;

async function benchView(spec) {
  const app = await startApp({
    beforeLoad: async (a) => { await cannedCommands(a.context, spec.canned); },
  });
  const out = [];
  try {
    const { page } = app;
    const cdp = await app.context.newCDPSession(page);
    await page.click(`#nav .nav-item[data-view="${spec.view}"]`);
    await page.waitForSelector(`#view-${spec.view}.active`);
    if (spec.folder) await app.setFolderAnswer(spec.folder);
    if (spec.open) await page.waitForSelector(spec.open);
    // Entering the monitor or startup view is what opens its list: go away and back, traced.
    if (!spec.open) {
      await page.click('#nav .nav-item[data-view="tools"]');
      await page.waitForTimeout(QUIET_MS);
    }

    await startTrace(cdp);
    const { firstRows } = await clickToFirstRows(page, spec.open || `#nav .nav-item[data-view="${spec.view}"]`, spec.rows);
    const drawn = await allRows(page, spec.rows, ROWS);
    const open = longestTask(await stopTrace(cdp));
    out.push(`${spec.id.padEnd(10)} open      longest task ${fmt(open.longest).padStart(8)}  tasks>50ms ${String(open.over50).padStart(3)}  first rows ${fmt(firstRows)}  all rows ${fmt(firstRows + drawn)}`);

    if (spec.refresh) {
      // Two refreshes of the live list, 2.5 s apart.
      await startTrace(cdp);
      await page.waitForTimeout(5200);
      const refresh = longestTask(await stopTrace(cdp));
      out.push(`${spec.id.padEnd(10)} refresh   longest task ${fmt(refresh.longest).padStart(8)}  tasks>50ms ${String(refresh.over50).padStart(3)}`);
    }

    for (const [name, sel] of spec.actions) {
      await startTrace(cdp);
      const ms = await clickToFrame(page, sel);
      await page.waitForTimeout(QUIET_MS);
      const act = longestTask(await stopTrace(cdp));
      out.push(`${spec.id.padEnd(10)} ${name.padEnd(16)} longest task ${fmt(act.longest).padStart(8)}  click to frame ${fmt(ms)}`);
    }

    await startTrace(cdp);
    const gaps = await scrollThrough(page, spec.rows);
    const scroll = longestTask(await stopTrace(cdp));
    out.push(`${spec.id.padEnd(10)} scroll    longest task ${fmt(scroll.longest).padStart(8)}  rows in sight not drawn ${gaps}`);
    if (app.pageErrors.length) out.push(`${spec.id.padEnd(10)} page errors: ${app.pageErrors.join(' | ')}`);
  } finally {
    await app.close();
  }
  return out;
}

const wanted = process.argv.slice(2);
const specs = wanted.length ? VIEWS.filter((v) => wanted.includes(v.id)) : VIEWS;
if (!specs.length) {
  console.error(`no such view; the views: ${VIEWS.map((v) => v.id).join(' ')}`);
  process.exit(2);
}
console.log(`long lists: ${ROWS} rows per view`);
for (const spec of specs) {
  for (const line of await benchView(spec)) console.log(line);
}
