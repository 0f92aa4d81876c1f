// What the page tests and the page benchmark give the program they start: fresh
// folders of its own and a PATH of links to the few real tools it may run
// (tests/support/real-tools.txt); every other tool a test needs is a fake.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = process.env.KB_SOURCE_DIR || path.resolve(here, '..', '..');

/** A new empty folder `<prefix>-<tag>-XXXXXX` under the real temporary folder. */
export function freshDir(prefix, tag) {
  // Off dot-folders: the cleaning rules treat those apart.
  return fs.mkdtempSync(path.join(fs.realpathSync(os.tmpdir()), `${prefix}-${tag}-`));
}

/** The first executable `name` on this process's PATH, or null. */
export function findOnPath(name) {
  for (const d of (process.env.PATH || '/usr/bin:/bin').split(':')) {
    if (!d) continue;
    const p = path.join(d, name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch {}
  }
  return null;
}

/** Links each real tool found on this PATH into `dir`, the program's whole PATH. */
export function linkRealTools(dir) {
  // One name a line; lines starting with # are comments.
  const names = fs.readFileSync(path.join(sourceDir, 'tests', 'support', 'real-tools.txt'), 'utf8')
    .split('\n').map((l) => l.trim()).filter((l) => l !== '' && !l.startsWith('#'));
  for (const t of names) {
    const real = findOnPath(t);
    if (real) fs.symlinkSync(real, path.join(dir, t));
  }
}
