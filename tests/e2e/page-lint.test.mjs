// The joined page script (the build's main.js, joined here afresh from the
// web folder) under eslint with two rules (eslint.config.mjs): every name it
// uses is declared in its scope or is the browser's (a frame service a view
// forgot to take from window.keelbrix, a name of another view's scope), and
// every name it declares is used. Any finding fails the run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = process.env.KB_SOURCE_DIR || path.resolve(here, '..', '..');
// The name the script is linted under, which picks the config's block for it.
const SCRIPT_PATH = path.join(here, 'page', 'main.js');

/** The page's script as the build joins it. */
function joinedScript() {
  const dir = fs.mkdtempSync(path.join(fs.realpathSync(os.tmpdir()), 'kblint-'));
  try {
    const out = path.join(dir, 'main.js');
    execFileSync(process.env.KB_CMAKE || 'cmake', [`-DWEB=${path.join(sourceDir, 'web')}`, '-DKIND=js',
      `-DOUT=${out}`, '-P', path.join(sourceDir, 'cmake', 'join_page.cmake')], { stdio: 'pipe' });
    return fs.readFileSync(out, 'utf8');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** Where line n (from 1) of the joined text comes from: "views/trash/view.js:12", by the file's heading line. */
function origin(lines, n) {
  for (let i = n - 1; i >= 0; i--) {
    const m = /^\/\/ ((?:frame|views)\/\S+\.js)$/.exec(lines[i]);
    if (m) return `${m[1]}:${n - 1 - i}`;
  }
  return `main.js:${n}`;
}

/** Lints the text as the page's script; answers its findings as "place: message (rule)". */
async function lint(text) {
  const [result] = await new ESLint({ cwd: here }).lintText(text, { filePath: SCRIPT_PATH });
  const lines = text.split('\n');
  return result.messages.map((m) => `${origin(lines, m.line)}: ${m.message} (${m.ruleId ?? 'eslint'})`);
}

test('the rules see an undeclared name, an unused one and the browser globals', async () => {
  const findings = await lint('// frame/00-a.js\n' +
    "document.title = String(window.innerWidth);\nsetTimeout(() => {}, 0);\n" +
    'const unusedName = 1;\nlog(unusedName);\nfunction neverCalled() {}\n');
  assert.deepEqual(findings, [
    "frame/00-a.js:4: 'log' is not defined. (no-undef)",
    "frame/00-a.js:5: 'neverCalled' is defined but never used. (no-unused-vars)",
  ]);
});

test('the joined script has no finding', async () => {
  assert.deepEqual(await lint(joinedScript()), []);
});
