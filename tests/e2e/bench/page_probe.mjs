// What the page benchmarks run inside the page: one script, injected at
// document start after the page-interface script, the same text in every
// engine (Chromium through the page tests' harness, WebKitGTK through the
// self-test build of the program), so that both engines answer the same
// canned commands and run the same steps.
//
//   pageScript({ canned, folder })   the script's source text
//
// It does three things:
//   - answers the canned commands in the page, by wrapping window.fetch (the
//     page-interface object calls the global fetch at call time): a call to
//     <base><command> whose command is in `canned` gets its envelope as the
//     response body, every other call goes on to the real back end. An entry
//     of `canned` is an envelope ({ok: value} or {err: message}, answered to
//     every call), {cycle: [envelope, ...]} (answered in turn, round and
//     round), or a function of the call's arguments answering the envelope
//     (an arrow function that uses nothing but its argument: it is copied
//     into the page as source text). Fixed envelopes are turned into text
//     here, once, so that answering costs the page no more than a real
//     answer does;
//   - answers the folder picker (kbShell.dialog.open, which travels as the
//     command kb-shell/dialog.open) with `folder`, when one is given;
//   - starts the page as onboarded, so that its overlay covers nothing, and
//     offers window.__kbBench (see benchRuntime below) to the steps.
//
// Every step is then one call of window.__kbBench, as source text:
//
//   step('phase', { click: '#mail-selall', rows: '#mail-list .mail-row' })
//     -> "return await window.__kbBench.phase({...});"

/** The body of an async function that runs one method of window.__kbBench with these arguments. */
export function step(method, args = {}) {
  return `return await window.__kbBench.${method}(${JSON.stringify(args)});`;
}

/** The injected script's source text. */
export function pageScript({ canned = {}, folder = null } = {}) {
  const entries = [];
  const texts = (envelopes) => `{ texts: ${JSON.stringify(envelopes.map((e) => JSON.stringify(e)))} }`;
  for (const [name, entry] of Object.entries(canned)) {
    let source;
    if (typeof entry === 'function') source = `{ answer: ${entry.toString()} }`;
    else if (entry && Array.isArray(entry.cycle)) source = texts(entry.cycle);
    else source = texts([entry]);
    entries.push(`${JSON.stringify(name)}: ${source}`);
  }
  if (folder) entries.push(`"kb-shell/dialog.open": ${texts([{ ok: folder }])}`);
  return `(${answerCanned.toString()})({\n${entries.join(',\n')}\n});\n` +
    `(${startOnboarded.toString()})();\n` +
    `(${benchRuntime.toString()})();\n`;
}

// ---------------------------------------------------------------------------
// In the page. These functions are copied into the page as source text: they
// use nothing from this module.

function answerCanned(table) {
  const pass = window.fetch;
  const turns = new Map();
  // The command of a bridge call: the tail of ipc://localhost/<command> (the
  // window's shell) or of <origin>/ipc/<command> (the test bridge).
  const commandOf = (url) => {
    const m = /^ipc:\/\/localhost\/([^?#]+)$/.exec(url) || /^https?:\/\/[^/]+\/ipc\/([^?#]+)$/.exec(url);
    if (!m) return null;
    try {
      return decodeURIComponent(m[1]);
    } catch {
      return null;
    }
  };
  window.fetch = function (input, init) {
    const url = typeof input === 'string' ? input : String(input && input.url);
    const name = commandOf(url);
    if (name === null || !Object.prototype.hasOwnProperty.call(table, name)) return pass.call(this, input, init);
    const entry = table[name];
    let text;
    if (entry.answer) {
      let args = {};
      try {
        args = JSON.parse(init && typeof init.body === 'string' ? init.body : '{}');
      } catch {
        args = {};
      }
      text = JSON.stringify(entry.answer(args));
    } else {
      const turn = turns.get(name) || 0;
      turns.set(name, turn + 1);
      text = entry.texts[turn % entry.texts.length];
    }
    return Promise.resolve(new Response(text, { status: 200, headers: { 'Content-Type': 'application/json' } }));
  };
}

function startOnboarded() {
  try {
    if (localStorage.getItem('keelbrix.onboarded') === null) localStorage.setItem('keelbrix.onboarded', '1');
  } catch {
    // Without web storage the onboarding shows; the steps would then fail visibly.
  }
}

/**
 * window.__kbBench: the steps of a page benchmark.
 *
 *   enter({view, open})  enters the view (its item in the sidebar) and waits
 *                        for its open button `open`; for a view without one
 *                        (its list comes with the entry itself) it enters
 *                        Tools instead, so that the entry is the opening.
 *                        Then waits until the page is quiet.
 *   phase({click, rows, until, scroll, hold, capMs})
 *                        one timed phase: clicks `click` (a selector; a
 *                        missing or disabled one ends the phase at once, as
 *                        {missing} or {disabled}), then runs until the page
 *                        has settled, or for `hold` ms when given, or until
 *                        capMs have passed (settled: false then).
 *
 * A phase is timed by a heartbeat: a chain of setTimeout(0) beats, started
 * just before the click. The gap between the end of one beat and the start of
 * the next is time the main thread gave to the page's own work (or to drawing)
 * without a break; the longest gap is the phase's longest task ("longest"), and
 * "over100" counts the gaps over 100 ms. The page has settled when what the
 * phase waits for (`until`) has happened and no gap over 50 ms has come for
 * 600 ms; "quiet" is the ms from the click to the later of the two (the end
 * of the last long gap, or "met" below).
 *
 *   until 'rows'      a row matching `rows` is in the document
 *         'question'  the yes/no question (#question-overlay) is shown
 *         'toast'     the toast (#toast) got text
 *   "met": the ms from the click until that happened and one frame more was
 *   drawn (for 'rows', the first rows on screen).
 *   scroll: true      jumps through the scrolled area (#main) in eight steps,
 *                     one frame each, and counts, at three points of the
 *                     view each time, the rows in sight whose content was not
 *                     drawn, or the spacer of a windowed list standing in
 *                     for rows not drawn yet ("undrawn"); then back to the top.
 *   rows              also sampled on the heartbeat, at most every 100 ms, and
 *                     once at the end: "maxRows", the most rows in the document.
 * The heartbeat's own work (the samples) is left out of the gaps.
 */
function benchRuntime() {
  const QUIET_MS = 600;
  const LONG_MS = 50;
  const SAMPLE_MS = 100;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Resolves once the next frame has been drawn: a message posted from the
  // frame's callback runs after it.
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve();
    ch.port2.postMessage(0);
  }));

  async function until(ready, what, ms = 60000) {
    const end = performance.now() + ms;
    while (!ready()) {
      if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(25);
    }
  }

  const navItem = (view) => `#nav .nav-item[data-view="${view}"]`;

  async function enter({ view, open }) {
    await until(() => document.querySelector(navItem(view)), 'the sidebar');
    const shown = open ? view : 'tools';
    document.querySelector(navItem(shown)).click();
    await until(() => document.querySelector(`#view-${shown}.active`), `the view ${shown}`);
    if (open) await until(() => document.querySelector(open), open);
    return phase({});
  }

  /** Rows in sight left undrawn, over a jump through #main in eight steps. */
  async function scrollThrough(rowSel) {
    const main = document.getElementById('main');
    const twoFrames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    let undrawn = 0;
    for (let s = 1; s <= 8; s++) {
      main.scrollTop = (main.scrollHeight - main.clientHeight) * (s / 8);
      await twoFrames();
      const box = main.getBoundingClientRect();
      for (const y of [0.25, 0.5, 0.75]) {
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height * y);
        // A windowed list's spacer in sight stands for rows not drawn yet.
        if (hit?.closest('.list-spacer')) {
          undrawn++;
          continue;
        }
        const inner = hit?.closest(rowSel)?.firstElementChild;
        if (inner && typeof inner.checkVisibility === 'function' && !inner.checkVisibility({ contentVisibilityAuto: true })) {
          undrawn++;
        }
      }
    }
    main.scrollTop = 0;
    await frame();
    return undrawn;
  }

  function phase({ click = null, rows = null, until: what = null, scroll = false, hold = 0, capMs = 180000 }) {
    const out = { longest: 0, over100: 0, maxRows: 0, met: null, quiet: null, settled: false, undrawn: null };
    const target = click ? document.querySelector(click) : null;
    if (click && !target) return Promise.resolve({ ...out, missing: click });
    if (target && target.disabled) return Promise.resolve({ ...out, disabled: click });

    const toast = document.getElementById('toast');
    const question = document.getElementById('question-overlay');
    let toastText = false;
    const holds = {
      rows: () => !!document.querySelector(rows),
      question: () => !!question && !question.hidden,
      toast: () => toastText,
    }[what] || null;

    return new Promise((resolve) => {
      const t0 = performance.now();
      let metAt = holds ? null : t0;
      let lastLong = t0;
      let lastSample = -Infinity;
      let last = t0;
      let busy = !!scroll;
      let done = false;

      const sample = () => {
        if (rows) out.maxRows = Math.max(out.maxRows, document.querySelectorAll(rows).length);
      };
      const watch = (records) => {
        if (metAt !== null) return;
        if (what === 'toast' && records.length) toastText = true;
        if (!holds()) return;
        metAt = performance.now();
        observer.disconnect();
        frame().then(() => { out.met = performance.now() - t0; });
      };
      // Each condition watches only what it reads, so that the page's own
      // changes elsewhere cost the watch nothing.
      const observer = new MutationObserver(watch);
      if (what === 'rows') observer.observe(document.body, { childList: true, subtree: true });
      if (what === 'question' && question) observer.observe(question, { attributes: true, attributeFilter: ['hidden'] });
      if (what === 'toast' && toast) observer.observe(toast, { childList: true, characterData: true, subtree: true });
      const finish = (settled) => {
        done = true;
        observer.disconnect();
        sample();
        out.settled = settled;
        out.quiet = Math.max(lastLong - t0, out.met ?? 0);
        for (const k of ['longest', 'met', 'quiet']) if (out[k] !== null) out[k] = Math.round(out[k]);
        resolve(out);
      };
      const beat = () => {
        if (done) return;
        const now = performance.now();
        const gap = now - last;
        if (gap > out.longest) out.longest = gap;
        if (gap > 100) out.over100++;
        if (gap > LONG_MS) lastLong = now;
        if (now - lastSample >= SAMPLE_MS) {
          lastSample = now;
          sample();
        }
        if (metAt === null) watch([]);
        if (hold ? now - t0 >= hold : !busy && out.met !== null && now - lastLong >= QUIET_MS) {
          finish(true);
        } else if (now - t0 >= capMs) {
          finish(!!hold);
        } else {
          last = performance.now();
          setTimeout(beat, 0);
        }
      };
      if (holds) watch([]);
      else out.met = 0;
      setTimeout(beat, 0);
      if (target) target.click();
      if (scroll) {
        scrollThrough(rows).then((n) => {
          out.undrawn = n;
          busy = false;
        });
      }
    });
  }

  Object.defineProperty(window, '__kbBench', {
    value: Object.freeze({ enter, phase }), writable: false, configurable: false, enumerable: false,
  });
}
