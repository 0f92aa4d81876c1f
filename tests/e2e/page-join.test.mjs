// The join of the page (cmake/join_page.cmake): the frame and the view folders
// of web/views.list, in the list's order, into index.html, main.js and
// styles.css. In the script each scope keeps its names to itself and a failure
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

const FRAME_HTML = '<main>\n<!-- views: sections -->\n</main>\n<!-- views: overlays -->\n<p>toast</p>\n';

/** Joins a page made of these files (paths under the web folder) into one kind; answers the text. */
function join(files, kind) {
  const dir = fs.mkdtempSync(path.join(fs.realpathSync(os.tmpdir()), 'kbjoin-'));
  try {
    for (const [rel, text] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
      fs.writeFileSync(path.join(dir, rel), text);
    }
    const out = path.join(dir, 'out');
    execFileSync(process.env.KB_CMAKE || 'cmake', [`-DWEB=${dir}`, `-DKIND=${kind}`, `-DOUT=${out}`,
      '-P', path.join(sourceDir, 'cmake', 'join_page.cmake')], { stdio: 'pipe' });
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

test('the script: the frame, then one scope per line of the list and per folder inside a view', () => {
  const text = join({
    'views.list': '# the order\nthree\none two   # one scope\n',
    'frame/index.html': FRAME_HTML,
    // The frame's files share a scope.
    'frame/00-a.js': "const kb = 'frame';\nfunction helper() { return 'frame helper'; }\n",
    'frame/10-b.js': 'log(`${kb}: ${helper()}`); // no line feed at the end',
    'views/three/view.js': "const name = 'three';\nlog(`${name}, frame name seen: ${typeof kb}`);\n",
    // The views on one line share a scope, in the list's order, each folder's files by name.
    'views/one/10-b.js': "log(`one: ${name}`);\n",
    'views/one/00-a.js': "const name = 'shared';\n",
    'views/two/view.js': "log(`two: ${name}`);\nthrow new Error('two failed');\n",
    // A folder inside a view is a scope of its own: the same names again, no clash.
    'views/one/watch/watch.js': "const name = 'watch';\nlog(`watch: ${name}`);\n",
    'views/one/notes.txt': 'not part of the script',
  }, 'js');
  assert.deepEqual(run(text), {
    logged: ['frame: frame helper', 'three, frame name seen: undefined', 'one: shared', 'two: shared',
      'watch: watch'],
    reported: ['two failed'],
  });
  assert.doesNotMatch(text, /not part of the script/);
});

test('the document and the styles follow the list, around the frame', () => {
  const files = {
    'views.list': 'b\na\n',
    'frame/index.html': FRAME_HTML,
    'views/a/view.html': '<section id="a"></section>',
    'views/a/overlay.html': '<div id="a-overlay"></div>\n',
    'views/b/view.html': '<section id="b"></section>\n',
    'views/a/view.css': '.a {}\n',
    'views/b/view.css': '.b {}\n',
    'frame/00-base.css': '.base {}\n',
    'frame/30-views.css': '.views {}\n',
    // From "90" on, the frame's styles come after the views', to win the cascade.
    'frame/95-toast.css': '.toast {}\n',
    'frame/90-overlays.css': '.overlays {}\n',
  };
  assert.equal(join(files, 'html'),
    '<main>\n<section id="b"></section>\n<section id="a"></section>\n</main>\n<div id="a-overlay"></div>\n<p>toast</p>\n');
  assert.equal(join(files, 'css'), '.base {}\n.views {}\n.b {}\n.a {}\n.overlays {}\n.toast {}\n');
});

test('a page whose list, folders or frame disagree does not build', () => {
  const page = {
    'views.list': 'a\n',
    'frame/index.html': FRAME_HTML,
    'views/a/view.html': '<section></section>\n',
  };
  const cases = [
    ['a listed view without its folder', { 'views.list': 'a\nb\n' }, /names "b", but views\/b\/ is missing/],
    ['a view folder not in the list', { 'views/c/view.html': '' }, /views\/c\/ is not named in views\.list/],
    ['a view named twice', { 'views.list': 'a\na\n' }, /names "a" twice/],
    ['a frame without the sections line', { 'frame/index.html': '<main></main>\n<!-- views: overlays -->\n' },
      /no line "<!-- views: sections -->"/],
    ['a frame without the overlays line', { 'frame/index.html': '<main>\n<!-- views: sections -->\n</main>\n' },
      /no line "<!-- views: overlays -->"/],
    ['markup under another name', { 'views/a/dialog.html': '' }, /view\.html and overlay\.html/],
  ];
  for (const [what, change, message] of cases) {
    for (const kind of ['html', 'js', 'css']) {
      if (what.startsWith('a frame') && kind !== 'html') continue; // only the document reads the frame's markup
      // cmake wraps its messages: read them with each run of white space as one space.
      assert.throws(() => join({ ...page, ...change }, kind),
        (e) => message.test(String(e.stderr).replace(/\s+/g, ' ')), `${what} (${kind})`);
    }
  }
});
