// The page benchmark of long lists: each list view opened on 10,000 rows, in
// both engines the page meets: headless Chromium (the page tests' engine,
// through the test bridge) and WebKitGTK (the window's engine, in the
// self-test build of the program under a private Xvfb). The list commands get
// canned answers in the page itself (page_probe.mjs); every other command
// reaches the real back end. Both engines run the same steps, in the page:
//
//   open        the click that opens the list, until it has settled
//   refresh     (Activity Monitor) 5.2 s of its live list: two refreshes
//   scroll      a jump through the scrolled area in eight steps, one frame each
//   <actions>   the whole-list actions of the view: Select extras, Select all,
//               the filters, opening a block
//   move question, answer Yes
//               (the views with a move) the move button until the question
//               shows, then Yes until the toast has told what was moved
//   leave       the click on another view (Tools)
//
// Per view, phase and engine one line: the longest main-thread task, measured
// in the page by a heartbeat (see benchRuntime in page_probe.mjs), the count
// of tasks over 100 ms, the time until what the phase waits for (the first
// rows on screen, the question, the toast), the most rows in the document
// during the phase, and when the page went quiet; "did not settle" when it
// was still busy at the cap. The scroll adds the rows in sight left undrawn.
//
//   build/bench/page_lists [--engine chromium|webkitgtk|both] [view ...]
//                         (both engines and all views without them)
//
// (a launcher written by bench/CMakeLists.txt; it runs this script with the
// build's test bridge in KB_TEST_BRIDGE and the self-test program in
// KB_SELFTEST_EXE). Chromium needs the page tests' npm packages (ctest -R
// e2e_npm_ci); WebKitGTK needs Xvfb and dbus-run-session. An engine that
// cannot run here is named with the reason, and the run goes on with the
// other; the exit status is non-zero only when no engine ran.
// KB_BENCH_TRACE=1 adds, in Chromium, the longest task read from Chromium's
// own trace ("trace"); KB_BENCH_DETAIL=1 also prints what the three longest
// tasks of each phase spent their time on.
//
// The views: dupes lookalikes large mail apps startup monitor focus.
import os from 'node:os';
import {
  THUMB, dupeGroups, folderScan, mailScan, appList, startupEntries, monitorSnapshot, focusState,
} from '../long-lists-page.mjs';
import { pageScript, step } from './page_probe.mjs';
import { chromiumMissing, startChromiumPage } from './chromium_page.mjs';
import { webkitMissing, startDisplay, startWebKitPage } from './webkit_page.mjs';

const ROWS = 10000;
// The longest a phase may run before it counts as not settled; a task on a
// long list can take seconds in WebKitGTK, so this is generous.
const CAP_MS = 180000;
// How long node waits for the page's answer of one step beyond the cap (a
// single task of the page can outlast the cap's check).
const ANSWER_MS = CAP_MS + 120000;

// A real duplicate scan: 10,000 groups, 2,501 of them of three files (spread
// evenly through the list), the rest of two: 22,501 rows.
const THREE_FILES = 2501;
const dupesPerGroup = (g) => 2 + Math.floor((g + 1) * THREE_FILES / ROWS) - Math.floor(g * THREE_FILES / ROWS);

// The move's answer: every path sent was moved.
const movedAll = (args) => ({ ok: Array.isArray(args.paths) ? args.paths.length : 0 });

// What each view is opened with (open: the button; none: the entry into the
// view opens it), what counts as one of its rows, its whole-list actions and
// its move button (the question, then Yes).
const VIEWS = [
  {
    id: 'dupes', view: 'dupes', folder: '/bench/Documents', open: '#dupes-pick', rows: '#dupes-list .dupe-row',
    canned: { find_duplicates: { ok: dupeGroups(ROWS, { perGroup: dupesPerGroup }) }, move_to_trash: movedAll },
    actions: [['Select extras', '#dupes-autoselect']],
    move: '#dupes-clean',
  },
  {
    id: 'lookalikes', view: 'dupes', folder: '/bench/Pictures', open: '#dupes-presets .chip.accent', rows: '#dupes-list .dupe-row',
    canned: {
      find_similar_images: { ok: dupeGroups(ROWS / 2, { dir: 'Pictures', name: 'photo', ext: 'jpg' }) },
      image_thumb: { ok: THUMB },
      move_to_trash: movedAll,
    },
    actions: [['Select extras', '#dupes-autoselect']],
    move: '#dupes-clean',
  },
  {
    id: 'large', view: 'large', folder: '/bench/Downloads', open: '#large-scan', rows: '#large-cats .scan-row',
    canned: { scan_folder: { ok: folderScan(Math.ceil(ROWS / 3)) }, move_to_trash: movedAll },
    actions: [['open a block', '#large-cats .scan-cat-head'], ['Select all', '#large-selall']],
    move: '#large-clean',
  },
  {
    id: 'mail', view: 'mail', open: '#mail-scan', rows: '#mail-list .mail-row',
    canned: { mail_attachments: { ok: mailScan(ROWS) }, move_to_trash: movedAll },
    actions: [['Select all', '#mail-selall']],
    move: '#mail-clear',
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
    // The live list: each refresh moves the figures of another tenth of it.
    canned: { system_monitor: { cycle: [1, 2, 3, 4].map((tick) => ({ ok: monitorSnapshot(ROWS, tick) })) } },
    actions: [],
  },
  {
    id: 'focus', view: 'focus', open: '#focus-scan', rows: '#focus-list .focus-row',
    canned: { focus_state: { ok: focusState(ROWS) } },
    actions: [],
  },
];

const navItem = (view) => `#nav .nav-item[data-view="${view}"]`;

/** The timed phases of a view, in order: [name, arguments of __kbBench.phase]. */
function phasesOf(list) {
  const rows = list.rows;
  const phases = [['open', { click: list.open || navItem(list.view), rows, until: 'rows' }]];
  if (list.refresh) phases.push(['refresh', { rows, hold: 5200 }]);
  phases.push(['scroll', { rows, scroll: true }]);
  for (const [name, click] of list.actions) phases.push([name, { click, rows }]);
  if (list.move) {
    phases.push(['move question', { click: list.move, rows, until: 'question' }]);
    phases.push(['answer Yes', { click: '#question-yes', rows, until: 'toast' }]);
  }
  phases.push(['leave', { click: navItem('tools'), rows }]);
  return phases.map(([name, args]) => [name, { capMs: CAP_MS, ...args }]);
}

const ENGINES = {
  chromium: {
    title: 'Chromium',
    missing: chromiumMissing,
    start: (script) => startChromiumPage({
      script, trace: process.env.KB_BENCH_DETAIL ? 'detail' : Boolean(process.env.KB_BENCH_TRACE),
    }),
  },
  webkitgtk: {
    title: 'WebKitGTK',
    missing: async () => webkitMissing(),
    display: null,
    async start(script) {
      if (!this.display) this.display = await startDisplay();
      return startWebKitPage(this.display, { script });
    },
    stop() {
      this.display?.stop();
      this.display = null;
    },
  },
};

/** Runs every phase of one view in one engine: {phases: Map(name -> result), errors, failed}. */
async function benchView(engine, list) {
  const out = { phases: new Map(), errors: [], failed: null };
  let page = null;
  try {
    page = await engine.start(pageScript({ canned: list.canned, folder: list.folder }));
    await page.run(step('enter', { view: list.view, open: list.open || null }), ANSWER_MS);
    for (const [name, args] of phasesOf(list)) {
      // Yes can only be said to a question that showed.
      if (name === 'answer Yes' && !(out.phases.get('move question')?.met >= 0)) {
        out.phases.set(name, { skipped: 'no question' });
        continue;
      }
      out.phases.set(name, await page.run(step('phase', args), ANSWER_MS));
    }
  } catch (e) {
    out.failed = String(e && e.message ? e.message : e);
  } finally {
    if (page) {
      out.errors = [...page.errors];
      await page.close();
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The lines.

const ms = (v, width = 5) => `${String(v).padStart(width)} ms`;
const MET = { open: 'first rows', 'move question': 'question', 'answer Yes': 'toast' };

function phaseLine(id, engine, name, r) {
  const head = `${id.padEnd(10)} ${engine.padEnd(9)} ${name.padEnd(16)}`;
  if (!r) return `${head} (not run)`;
  if (r.skipped) return `${head} skipped: ${r.skipped}`;
  if (r.missing) return `${head} no ${r.missing} in the page`;
  if (r.disabled) return `${head} ${r.disabled} is disabled`;
  const parts = [`longest task ${ms(r.longest)}`, `tasks over 100 ms ${String(r.over100).padStart(3)}`];
  if (MET[name]) parts.push(`${MET[name]} ${r.met === null ? '  never' : ms(r.met)}`);
  parts.push(`rows in document max ${String(r.maxRows).padStart(5)}`);
  if (r.undrawn !== null) parts.push(`rows in sight not drawn ${r.undrawn}`);
  if (name !== 'refresh') parts.push(r.settled ? `quiet after ${ms(r.quiet)}` : `did not settle in ${CAP_MS / 1000} s`);
  if (r.trace) parts.push(`trace ${ms(r.trace.longest)} (${r.trace.over50} over 50 ms)`);
  const lines = [`${head} ${parts.join('  ')}`];
  for (const d of r.trace?.detail || []) lines.push(`    ${d}`);
  return lines.join('\n');
}

// ---------------------------------------------------------------------------

function parseArgs(argv) {
  let engines = ['chromium', 'webkitgtk'];
  const views = [];
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = a.startsWith('--engine=') ? a.slice('--engine='.length) : a === '--engine' ? argv[++i] : null;
    if (value !== null) {
      if (value === 'both') engines = ['chromium', 'webkitgtk'];
      else if (ENGINES[value]) engines = [value];
      else return { error: `no such engine: ${value} (chromium, webkitgtk or both)` };
    } else if (VIEWS.some((v) => v.id === a)) {
      views.push(a);
    } else {
      return { error: `no such view: ${a}; the views: ${VIEWS.map((v) => v.id).join(' ')}` };
    }
  }
  return { engines, lists: views.length ? VIEWS.filter((v) => views.includes(v.id)) : VIEWS };
}

const { engines: wanted, lists, error } = parseArgs(process.argv.slice(2));
if (error) {
  console.error(error);
  console.error('usage: page_lists [--engine chromium|webkitgtk|both] [view ...]');
  process.exit(2);
}

console.log(`long lists: ${ROWS} rows per view (load average ${os.loadavg()[0].toFixed(2)})`);
const engines = [];
for (const name of wanted) {
  const why = await ENGINES[name].missing();
  if (why) console.log(`the ${ENGINES[name].title} run could not be made: ${why}`);
  else engines.push(name);
}

let ran = false;
for (const list of lists) {
  const results = new Map();
  for (const name of engines) results.set(name, await benchView(ENGINES[name], list));
  for (const [phase] of phasesOf(list)) {
    for (const [name, r] of results) {
      if (r.phases.has(phase)) ran = true;
      if (r.phases.has(phase) || !r.failed) console.log(phaseLine(list.id, name, phase, r.phases.get(phase)));
    }
  }
  for (const [name, r] of results) {
    const head = `${list.id.padEnd(10)} ${name.padEnd(9)}`;
    if (r.failed) console.log(`${head} failed: ${r.failed}`);
    if (r.errors.length) console.log(`${head} page errors: ${r.errors.join(' | ')}`);
  }
}
ENGINES.webkitgtk.stop();
process.exit(ran ? 0 : 1);
