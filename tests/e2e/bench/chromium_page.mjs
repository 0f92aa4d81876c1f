// The page in headless Chromium through the page tests' harness (the real
// back end behind the test bridge), with the same face as webkit_page.mjs:
//
//   const page = await startChromiumPage({ script, trace });
//   const answer = await page.run(body);     // body: an async function's body
//   page.errors                              // the page's uncaught errors so far
//   await page.close();
//
// `script` is injected at document start after the page-interface script.
// With `trace`, run() also reads Chromium's trace of what it ran and adds to
// the answer {trace: {longest, over50, detail}}: the longest top-level task of
// the page's renderer main thread (ms), the count of those over 50 ms, and
// (with trace 'detail') what the three longest spent their time on.

/** Why the Chromium run cannot be made here, or null when it can. */
export async function chromiumMissing() {
  if (!process.env.KB_TEST_BRIDGE) return 'KB_TEST_BRIDGE is not set (run it through build/bench/page_lists)';
  try {
    await import('playwright-core');
  } catch {
    return "the page tests' npm packages are not installed (ctest -R e2e_npm_ci)";
  }
  return null;
}

export async function startChromiumPage({ script = '', trace = false } = {}) {
  const { startApp } = await import('../harness.mjs');
  const app = await startApp({
    beforeLoad: async (a) => { await a.context.addInitScript({ content: script }); },
  });
  const cdp = trace ? await app.context.newCDPSession(app.page) : null;
  return {
    errors: app.pageErrors,
    async run(body) {
      if (cdp) await startTrace(cdp);
      const answer = await app.page.evaluate(`(async () => { ${body} })()`);
      if (cdp) {
        const t = longestTask(await stopTrace(cdp), trace === 'detail');
        if (answer && typeof answer === 'object') answer.trace = t;
      }
      return answer;
    },
    close: () => app.close(),
  };
}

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

/** What the three longest tasks spent their time on: the longest event of each name inside them. */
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
    return `${(t.dur / 1000).toFixed(0)} ms: ${top.join(', ')}`;
  });
}

/** The longest top-level task (ms) of the busiest renderer main thread, and the count over 50 ms. */
function longestTask(events, detail) {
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
  return {
    longest: Math.round(busiest.reduce((m, d) => Math.max(m, d), 0)),
    over50: busiest.filter((d) => d > 50).length,
    detail: detail ? taskDetail(events, thread) : [],
  };
}
