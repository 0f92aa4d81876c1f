// The page tests' harness: the real page and the real dispatcher in headless
// Chromium, with the recording shell standing in for the window and the
// menu-bar icon.
//
//   import { test } from 'node:test';
//   import assert from 'node:assert/strict';
//   import { startApp } from './harness.mjs';
//
//   test('cleanup from the tray', async (t) => {
//     const app = await startApp();
//     t.after(() => app.close());
//     await app.fireTray('tray_clean');
//     ...
//   });
//
// startApp(options) starts the test bridge (keelbrix-test-bridge, found
// through the environment variable KB_TEST_BRIDGE that ctest sets) with
//   HOME      a fresh folder (app.home), no dot-folder on its path,
//   TMPDIR    a separate fresh folder (app.tmp),
//   PATH      a folder of fake tools (app.toolsDir) holding links to the real
//             tools of tests/support/real-tools.txt only (the list the C++
//             fixtures link too),
//   KEELBRIX_SYSROOT  a fresh folder (app.sysroot) when options.sysroot is true,
// then Debian's Chromium (headless, a fresh profile) with the page-interface
// script (src/shell/kbshell.js) injected over the bridge, and opens the page.
//
// options (all optional):
//   sysroot: true          make and pass KEELBRIX_SYSROOT
//   trayRefresher: true    run the menu-bar refresher thread as the app does
//                          (off by default: it scans the home folder at start)
//   path: '/index.html'    the page to open
//   viewport: {width, height}   default 1430 x 1000, the window's size
//   env: {NAME: value}     more environment for the bridge
//   firstStart: true       leave the onboarding to show (by default the page
//                          starts as onboarded, so its overlay covers nothing)
//   beforeLoad: async (app) => {}   runs after the bridge and the fixture
//                          folders exist, before the page loads (fill HOME,
//                          add tools, seed web storage with app.context)
//
// The app object:
//   page, context, baseUrl, token   Playwright's page and context; the origin; the
//                                   token every request to the bridge carries (X-KB-Token)
//   home, tmp, toolsDir, sysroot    the fixture folders (sysroot: null unless asked)
//   file(rel, text), dir(rel)       write a file / make a folder below home
//   addTool(name, body)             a fake tool: "#!/bin/sh", logs its argv, then body
//   toolCalls(name)                 the argv lists the fake received, in order
//   fireTray(id)                    pick a menu-bar entry: 'tray_open', 'tray_clean',
//                                   'tray_protect', 'tray_quit'
//   clickTray({kind, button, state})  an event on the icon; default a left click
//                                   released ('click', 'left', 'up')
//   windowCalls({redraws})          the recorded shell calls, in order: 'restore',
//                                   'show', 'focus', 'hide', 'minimize',
//                                   'toggle_maximize', 'start_drag', 'close',
//                                   'emit <name> <json>', 'dialog <title>',
//                                   'exit <code>', 'restart'; the page's
//                                   'redraw' calls (the dashboard's dock
//                                   changed) only with redraws: true
//   clearWindowCalls()
//   settledWindowCalls(atLeast)     the recorded calls once those the page has sent
//                                   so far are in (and at least atLeast of them):
//                                   the page sends a marker call last, a folder
//                                   dialog titled "kb-settle" (so queue no folder
//                                   answer meanwhile), left out of the answer
//   setFolderAnswer(answer)         the next answer of kbShell.dialog.open:
//                                   '/a/path', null (the user cancels),
//                                   {error: 'message'} (the picker fails) or
//                                   {paths: [...]}; without one, a cancel
//   tray()                          {built, title, tooltip} of the menu-bar icon
//   invoke(cmd, args)               call a command from the test itself:
//                                   {ok: value} or {err: message}
//   pageErrors                      uncaught errors of the page so far (texts)
//   screenshot(name)                saves <name>.png into KB_ARTIFACTS (or tmp)
//   close()                         ends Chromium and the bridge, removes the folders
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { findOnPath, freshDir as freshDirAs, linkRealTools } from './program-env.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = process.env.KB_SOURCE_DIR || path.resolve(here, '..', '..');
const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const freshDir = (tag) => freshDirAs('kbe2e', tag);

function shQuote(s) {
  return `'${String(s).replaceAll("'", "'\\''")}'`;
}

function startBridge(env, args) {
  const exe = process.env.KB_TEST_BRIDGE;
  if (!exe) throw new Error('KB_TEST_BRIDGE is not set (run the page tests through ctest)');
  const child = spawn(exe, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error('the test bridge did not start')), 15000);
    child.once('exit', (code) => reject(new Error(`the test bridge ended (${code})`)));
    lines.on('line', (line) => {
      if (!line.startsWith('KB_BRIDGE ')) return;
      clearTimeout(timer);
      resolve({ child, ...JSON.parse(line.slice('KB_BRIDGE '.length)) });
    });
  });
}

export async function startApp(options = {}) {
  const home = freshDir('home');
  const tmp = freshDir('tmp');
  const toolsDir = freshDir('tools');
  const profile = freshDir('profile');
  const chromeHome = freshDir('chrome-home'); // Chromium's own HOME, apart from the app's
  const sysroot = options.sysroot ? freshDir('sysroot') : null;
  linkRealTools(toolsDir);

  const env = {
    HOME: home, TMPDIR: tmp, PATH: toolsDir, LANG: 'C.UTF-8',
    ...(sysroot ? { KEELBRIX_SYSROOT: sysroot } : {}),
    ...(options.env || {}),
  };
  const bridge = await startBridge(env, options.trayRefresher ? ['--tray-refresher'] : []);
  const baseUrl = `http://127.0.0.1:${bridge.port}`;
  const token = bridge.token;

  async function control(method, route, body) {
    const res = await fetch(baseUrl + route, {
      method,
      headers: { 'X-KB-Token': token, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    const value = text ? JSON.parse(text) : null;
    if (!res.ok) throw new Error(`${route}: ${value && value.err ? value.err : res.status}`);
    return value;
  }

  let context = null;
  const app = {
    page: null, context: null, baseUrl, token, home, tmp, toolsDir, sysroot, pageErrors: [],

    file(rel, text = '') {
      const p = path.join(home, rel);
      fs.mkdirSync(path.dirname(p), { recursive: true });
      fs.writeFileSync(p, text);
      return p;
    },
    dir(rel) {
      const p = path.join(home, rel);
      fs.mkdirSync(p, { recursive: true });
      return p;
    },
    addTool(name, body = '') {
      const log = path.join(toolsDir, `${name}.calls`);
      const script = '#!/bin/sh\n' +
        `{ for a in "$@"; do printf '%s\\037' "$a"; done; printf '\\n'; } >> ${shQuote(log)}\n` +
        body + '\n';
      const p = path.join(toolsDir, name);
      fs.rmSync(p, { force: true });
      fs.writeFileSync(p, script, { mode: 0o755 });
      return p;
    },
    toolCalls(name) {
      let text = '';
      try {
        text = fs.readFileSync(path.join(toolsDir, `${name}.calls`), 'utf8');
      } catch {
        return [];
      }
      const lines = text.split('\n');
      lines.pop(); // after the last line feed
      return lines.map((l) => {
        const argv = l.split('\x1f');
        argv.pop();
        return argv;
      });
    },
    fireTray: (id) => control('POST', `/control/tray-menu/${encodeURIComponent(id)}`),
    clickTray: (ev = {}) => control('POST', '/control/tray-icon',
      { kind: 'click', button: 'left', state: 'up', ...ev }),
    async windowCalls({ redraws = false } = {}) {
      const calls = await control('GET', '/control/calls');
      return redraws ? calls : calls.filter((c) => c !== 'redraw');
    },
    clearWindowCalls: () => control('POST', '/control/calls/clear'),
    async settledWindowCalls(atLeast = 0) {
      const MARKER = 'dialog kb-settle';
      await app.page.evaluate(() => window.kbShell.dialog.open({ directory: true, multiple: false, title: 'kb-settle' }));
      const deadline = Date.now() + 5000;
      let calls = await app.windowCalls();
      while (!(calls.includes(MARKER) && calls.length > atLeast) && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 25));
        calls = await app.windowCalls();
      }
      return calls.filter((c) => c !== MARKER);
    },
    setFolderAnswer(answer) {
      if (answer === null || answer === undefined) return control('POST', '/control/dialog', { cancel: true });
      if (typeof answer === 'string') return control('POST', '/control/dialog', { path: answer });
      return control('POST', '/control/dialog', answer);
    },
    tray: () => control('GET', '/control/tray'),
    async invoke(cmd, args = {}) {
      const res = await fetch(`${baseUrl}/ipc/${encodeURIComponent(cmd)}`, {
        method: 'POST', headers: { 'X-KB-Token': token }, body: JSON.stringify(args),
      });
      return res.json();
    },
    async screenshot(name) {
      const dir = process.env.KB_ARTIFACTS || tmp;
      fs.mkdirSync(dir, { recursive: true });
      const file = path.join(dir, `${name}.png`);
      await app.page.screenshot({ path: file });
      return file;
    },
    async close() {
      try {
        if (context) await context.close();
      } catch {}
      try {
        bridge.child.stdin.end();
        bridge.child.kill('SIGTERM');
      } catch {}
      for (const d of [home, tmp, toolsDir, profile, chromeHome, sysroot]) {
        if (d) fs.rmSync(d, { recursive: true, force: true });
      }
    },
  };

  try {
    const viewport = options.viewport || { width: 1430, height: 1000 };
    context = await chromium.launchPersistentContext(profile, {
      env: { ...process.env, HOME: chromeHome },
      executablePath: findOnPath('chromium') || '/usr/bin/chromium',
      headless: true,
      args: CHROMIUM_ARGS,
      viewport,
    });
    app.context = context;
    // The token travels on every request of the browser (EventSource cannot
    // add headers of its own).
    await context.setExtraHTTPHeaders({ 'X-KB-Token': token });
    const config = JSON.stringify({ base: `${baseUrl}/ipc/`, events: `${baseUrl}/events` });
    const script = fs.readFileSync(path.join(sourceDir, 'src', 'shell', 'kbshell.js'), 'utf8')
      .replace('/*@KB_SHELL_CONFIG@*/ null', config);
    await context.addInitScript({ content: script });
    if (!options.firstStart) {
      await context.addInitScript(() => {
        try {
          if (localStorage.getItem('keelbrix.onboarded') === null) localStorage.setItem('keelbrix.onboarded', '1');
        } catch {}
      });
    }
    if (options.beforeLoad) await options.beforeLoad(app);

    const page = context.pages()[0] || await context.newPage();
    app.page = page;
    page.on('pageerror', (e) => app.pageErrors.push(String(e && e.message ? e.message : e)));
    await page.goto(baseUrl + (options.path || '/index.html'), { waitUntil: 'load' });
    // Events sent before the stream is connected would be lost.
    for (let i = 0; i < 200; i++) {
      const s = await control('GET', '/control/state');
      if (s.event_clients > 0) break;
      await new Promise((r) => setTimeout(r, 25));
    }
  } catch (e) {
    await app.close();
    throw e;
  }
  return app;
}
