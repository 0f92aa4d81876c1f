// The page in WebKitGTK, the window's real engine: the self-test build of the
// program (keelbrix-selftest, found through KB_SELFTEST_EXE) under a private
// Xvfb and a private session bus, driven over its standard input and output.
//
//   const why = webkitMissing();            // null, or why it cannot run here
//   const display = await startDisplay();   // one X server for the whole run
//   const page = await startWebKitPage(display, { script });
//   const answer = await page.run(body, ms);  // body: an async function's body
//   page.errors                             // the page's uncaught errors so far
//   await page.close();
//   display.stop();
//
// The program gets, as the page tests' bridge does, a fresh HOME (no
// dot-folder on its path), a separate fresh TMPDIR, and a PATH of links to the
// few real tools of tests/support/real-tools.txt only; `script` is injected at
// document start after the page-interface script (KB_SELFTEST_SCRIPT).
// run(body) sends "eval <id> <body>" (one line) and resolves with the value
// the body returned (SELFTEST-RESULT), or rejects with the page's message
// (SELFTEST-ERROR) or when no answer has come in `ms`.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { findOnPath, freshDir as freshDirAs, linkRealTools } from '../program-env.mjs';

const START_MS = 90000;
const STOP_MS = 5000;

const freshDir = (tag) => freshDirAs('kbbench', tag);

/** Why the WebKitGTK run cannot be made on this machine, or null when it can. */
export function webkitMissing() {
  const exe = process.env.KB_SELFTEST_EXE;
  if (!exe) return 'KB_SELFTEST_EXE is not set (run it through build/bench/page_lists)';
  try {
    fs.accessSync(exe, fs.constants.X_OK);
  } catch {
    return `the self-test program ${path.basename(exe)} is not built (cmake --build build --target keelbrix-selftest)`;
  }
  for (const tool of ['Xvfb', 'dbus-run-session', 'dbus-daemon']) {
    if (!findOnPath(tool)) return `${tool} is not installed`;
  }
  return null;
}

/** A private X server; {display: ':N', stop()}. */
export function startDisplay() {
  // Xvfb prints its display number on descriptor 3.
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error('Xvfb printed no display number')), 20000);
    const fail = (e) => {
      clearTimeout(timer);
      child.kill('SIGTERM');
      reject(e);
    };
    child.once('error', fail);
    child.once('exit', (code) => fail(new Error(`Xvfb ended (${code})`)));
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (!text.includes('\n')) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      resolve({ display: `:${text.trim()}`, stop: () => child.kill('SIGTERM') });
    });
  });
}

/** Starts the program on `display` with `script` injected; resolves once its page has loaded and painted. */
export async function startWebKitPage(display, { script = '' } = {}) {
  const home = freshDir('home');
  const tmp = freshDir('tmp');
  const tools = freshDir('tools');
  const own = freshDir('script');
  const scriptFile = path.join(own, 'bench.js');
  fs.writeFileSync(scriptFile, script);
  linkRealTools(tools);
  const env = {};
  for (const [k, v] of Object.entries(process.env)) {
    // Nothing of this user's own folders or session reaches the program.
    if (/^(HOME|TMPDIR|PATH|DISPLAY|DBUS_SESSION_BUS_ADDRESS|XDG_\w+_HOME|KB_SELFTEST_SCRIPT)$/.test(k)) continue;
    env[k] = v;
  }
  Object.assign(env, {
    HOME: home, TMPDIR: tmp, PATH: tools, DISPLAY: display.display, NO_AT_BRIDGE: '1', LANG: 'C.UTF-8',
    KB_SELFTEST_SCRIPT: scriptFile,
  });
  // Its own process group, so that closing ends the bus, the program and its
  // WebKit helpers together.
  const child = spawn(findOnPath('dbus-run-session'),
    [`--dbus-daemon=${findOnPath('dbus-daemon')}`, '--', process.env.KB_SELFTEST_EXE],
    { env, stdio: ['pipe', 'pipe', 'pipe'], detached: true });

  const waiting = new Map(); // id -> {resolve, reject, timer}
  const lineWaiters = [];
  let exited = null;
  let next = 0;
  const page = {
    errors: [],
    run(body, ms) {
      if (exited) return Promise.reject(new Error(exited));
      const id = String(++next);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          waiting.delete(id);
          reject(new Error(`the page gave no answer in ${Math.round(ms / 1000)} s`));
        }, ms);
        waiting.set(id, { resolve, reject, timer });
        child.stdin.write(`eval ${id} ${body.replaceAll('\n', ' ')}\n`);
      });
    },
    async close() {
      const ended = exited ? Promise.resolve() : new Promise((r) => child.once('exit', r));
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {}
      const late = setTimeout(() => {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {}
      }, STOP_MS);
      await ended;
      clearTimeout(late);
      for (const d of [home, tmp, tools, own]) fs.rmSync(d, { recursive: true, force: true });
    },
  };

  const lines = readline.createInterface({ input: child.stdout });
  lines.on('line', (line) => {
    const m = /^SELFTEST-(RESULT|ERROR) (\S+) ?(.*)$/.exec(line);
    if (m && waiting.has(m[2])) {
      const w = waiting.get(m[2]);
      waiting.delete(m[2]);
      clearTimeout(w.timer);
      if (m[1] === 'RESULT') w.resolve(JSON.parse(m[3]));
      else w.reject(new Error(m[3]));
      return;
    }
    for (const w of lineWaiters.splice(0)) w(line);
  });
  // WebKit writes the page's console there; an uncaught error reads
  // "<where>: CONSOLE JS ERROR <message>".
  readline.createInterface({ input: child.stderr }).on('line', (line) => {
    const at = line.indexOf('CONSOLE JS ERROR ');
    if (at >= 0) page.errors.push(line.slice(at + 'CONSOLE JS ERROR '.length));
  });
  child.once('exit', (code, signal) => {
    exited = `the program ended (${signal || code})`;
    for (const [, w] of waiting) {
      clearTimeout(w.timer);
      w.reject(new Error(exited));
    }
    waiting.clear();
    for (const w of lineWaiters.splice(0)) w(null);
  });

  // Loaded and painted, in either order.
  const seen = new Set();
  const deadline = Date.now() + START_MS;
  while (!(seen.has('LOADED') && seen.has('PAINTED'))) {
    const line = await new Promise((resolve) => {
      lineWaiters.push(resolve);
      setTimeout(() => resolve(undefined), Math.max(0, deadline - Date.now()));
    });
    if (line === null || line === undefined) {
      await page.close();
      throw new Error(line === null ? exited : `the page did not load and paint in ${START_MS / 1000} s`);
    }
    const m = /^SELFTEST-(LOADED|PAINTED)/.exec(line);
    if (m) seen.add(m[1]);
  }
  return page;
}
