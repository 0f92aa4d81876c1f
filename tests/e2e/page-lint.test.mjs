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
import { partFiles, takenFromSiblings, takesLines, headTakesLines } from './view-parts.mjs';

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

/** The parts of the views under web whose heads do not say what they take, with the lines they should hold. */
function staleHeads(web) {
  const views = path.join(web, 'views');
  const stale = [];
  for (const view of fs.readdirSync(views).sort()) {
    const dir = path.join(views, view);
    if (!fs.statSync(dir).isDirectory() || !partFiles(dir).length) continue;
    for (const [file, takes] of takenFromSiblings(dir)) {
      const text = fs.readFileSync(path.join(dir, file), 'utf8');
      const want = takesLines(takes);
      if (headTakesLines(text).join('\n') !== want.join('\n')) stale.push(`views/${view}/${file}:\n${want.join('\n')}`);
      // What a part keeps between events is a field of the view's state object.
      for (const m of text.matchAll(/^let (\w+)/gm)) stale.push(`views/${view}/${file}: top-level let ${m[1]}`);
    }
  }
  return stale;
}

test('the head check sees a name taken unsaid, a state field and a top-level let', () => {
  const web = fs.mkdtempSync(path.join(fs.realpathSync(os.tmpdir()), 'kbheads-'));
  try {
    const dir = path.join(web, 'views', 'v');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, '10-a.js'), '// A.\n//\n// Takes from 20-b.js: g.\n\n' +
      'const { $ } = window.keelbrix;\nconst state = { n: 0 };\nfunction f() { g($); }\n');
    fs.writeFileSync(path.join(dir, '20-b.js'), '// B.\n//\n// Takes from 10-a.js: f.\n\n' +
      'let last = 0;\nfunction g() { state.n++; last = state.n; f(); }\n');
    assert.deepEqual(staleHeads(web), [
      'views/v/20-b.js:\n// Takes from 10-a.js: f, state (n).',
      'views/v/20-b.js: top-level let last',
    ]);
  } finally {
    fs.rmSync(web, { recursive: true, force: true });
  }
});

test('each part of a view cut into numbered files names what it takes from its siblings', () => {
  assert.deepEqual(staleHeads(path.join(sourceDir, 'web')), []);
});
