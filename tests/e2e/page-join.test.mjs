// The join of web/js into main.js (cmake/join_page.cmake): each file or
// folder is a scope of its own, in the byte order of the names, and a failure
// while one loads leaves the others running.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = process.env.KB_SOURCE_DIR || path.resolve(here, '..', '..');

function join(files) {
  const dir = fs.mkdtempSync(path.join(fs.realpathSync(os.tmpdir()), 'kbjoin-'));
  try {
    for (const [rel, text] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(dir, 'js', rel)), { recursive: true });
      fs.writeFileSync(path.join(dir, 'js', rel), text);
    }
    const out = path.join(dir, 'main.js');
    execFileSync(process.env.KB_CMAKE || 'cmake', [`-DDIR=${path.join(dir, 'js')}`, '-DEXT=.js', '-DSCOPES=ON',
      `-DOUT=${out}`, '-P', path.join(sourceDir, 'cmake', 'join_page.cmake')], { stdio: 'pipe' });
    return fs.readFileSync(out, 'utf8');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** Runs the joined text as the strict code of a module and answers what it logged and what was reported. */
function run(text) {
  const logged = [];
  const reported = [];
  const timers = [];
  const context = vm.createContext({ log: (x) => logged.push(x), setTimeout: (fn) => timers.push(fn) });
  vm.runInContext(`'use strict';\n${text}`, context);
  for (const fn of timers) {
    try { fn(); } catch (e) { reported.push(e.message); }
  }
  return { logged, reported };
}

test('each file or folder of the script is a scope of its own', () => {
  const text = join({
    // The frame is a folder: its files share a scope.
    '00-frame/00-a.js': "const kb = 'frame';\nfunction helper() { return 'frame helper'; }\n",
    '00-frame/10-b.js': 'log(`${kb}: ${helper()}`); // no line feed at the end',
    // Two views may declare the same names.
    '20-view-one.js': "const name = 'one';\nfunction render() { return name; }\nlog(render());\n",
    '30-view-two.js': "const name = 'two';\nthrow new Error('two failed');\n",
    '40-view-three/a.js': "const name = 'three';\nfunction render() { return name; }\n",
    '40-view-three/b.js': 'log(`${render()}, frame name seen: ${typeof kb}`);\n',
    '50-notes.txt': 'not part of the script',
  });
  assert.deepEqual(run(text), {
    logged: ['frame: frame helper', 'one', 'three, frame name seen: undefined'],
    reported: ['two failed'],
  });
  assert.doesNotMatch(text, /not part of the script/);
});
