// The parts of a view cut into numbered files, which share one scope: what
// each part declares at its top level and what it takes from the others,
// and the lines of its head that name the latter:
//
//   // Takes from 10-scan.js: state (dupeGroups, tickedPaths), LOADING_TEXT;
//   // from 30-previews.js: previewImage.
//
// ("// Takes nothing from its siblings." when there is nothing.) The frame's
// names, which the first part takes from window.keelbrix for all of them, are
// not counted; of the view's state object only the fields a part uses are.
import fs from 'node:fs';
import path from 'node:path';
import { Linter } from 'eslint';

/** The numbered script files of a view's folder, in the order they join. */
export function partFiles(dir) {
  return fs.readdirSync(dir).filter((f) => /^\d.*\.js$/.test(f)).sort();
}

/**
 * One file's top level: the names it declares (less those it takes from
 * window.keelbrix), and each name it uses without declaring it, with the
 * fields it reads or writes of it (a.b).
 */
function topLevel(text, file) {
  let found = null;
  const rule = {
    create(context) {
      return {
        'Program:exit'() {
          const global = context.sourceCode.scopeManager.globalScope;
          const mod = global.childScopes.find((s) => s.type === 'module') ?? global;
          const declared = new Set();
          for (const v of mod.variables) {
            const init = v.defs[0]?.node?.init;
            const fromFrame = init?.type === 'MemberExpression' && init.object.name === 'window' &&
              init.property.name === 'keelbrix';
            if (!fromFrame) declared.add(v.name);
          }
          const used = new Map();
          for (const ref of mod.through) {
            const id = ref.identifier;
            const fields = used.get(id.name) ?? new Set();
            const parent = id.parent;
            if (parent?.type === 'MemberExpression' && parent.object === id && !parent.computed) fields.add(parent.property.name);
            used.set(id.name, fields);
          }
          found = { declared, used };
        },
      };
    },
  };
  const messages = new Linter({ configType: 'flat' }).verify(text, [{
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module' },
    plugins: { kb: { rules: { top: rule } } },
    rules: { 'kb/top': 'error' },
  }], { filename: file });
  const fatal = messages.find((m) => m.fatal);
  if (fatal) throw new Error(`${file}:${fatal.line}: ${fatal.message}`);
  return found;
}

/**
 * What each part takes from its siblings: file → Map(sibling file → sorted
 * list of items, "name" or "state (a, b)" for an object whose fields it uses).
 */
export function takenFromSiblings(dir) {
  const files = partFiles(dir);
  const tops = new Map(files.map((f) => [f, topLevel(fs.readFileSync(path.join(dir, f), 'utf8'), f)]));
  const owner = new Map();
  for (const [f, t] of tops) for (const n of t.declared) owner.set(n, f);
  const byName = (a, b) => a.localeCompare(b, 'en', { sensitivity: 'base' }) || (a < b ? -1 : 1);
  const out = new Map();
  for (const [f, t] of tops) {
    const takes = new Map();
    for (const [name, fields] of t.used) {
      const from = owner.get(name);
      if (!from || from === f) continue;
      const item = fields.size && name === 'state' ? `state (${[...fields].sort(byName).join(', ')})` : name;
      takes.set(from, [...(takes.get(from) ?? []), item]);
    }
    const sorted = new Map([...takes].sort(([a], [b]) => (a < b ? -1 : 1)).map(([k, v]) => [k, v.sort(byName)]));
    out.set(f, sorted);
  }
  return out;
}

/** The head lines naming what a part takes, as takenFromSiblings gives it, wrapped at width. */
export function takesLines(takes, width = 110) {
  if (!takes.size) return ['// Takes nothing from its siblings.'];
  const lines = [];
  let i = 0;
  for (const [from, items] of takes) {
    const last = ++i === takes.size;
    let line = `// ${lines.length ? 'from' : 'Takes from'} ${from}:`;
    items.forEach((item, k) => {
      const piece = ` ${item}${k === items.length - 1 ? (last ? '.' : ';') : ','}`;
      if (line.length + piece.length > width) {
        lines.push(line);
        line = '//  ';
      }
      line += piece;
    });
    lines.push(line);
  }
  return lines;
}

/** The lines of a file's head that say what it takes: from "// Takes" to the line that ends with a full stop. */
export function headTakesLines(text) {
  const lines = text.split('\n');
  const start = lines.findIndex((l) => l.startsWith('// Takes '));
  if (start < 0) return [];
  const end = lines.findIndex((l, k) => k >= start && l.endsWith('.'));
  return lines.slice(start, end < 0 ? lines.length : end + 1);
}
