// The time a large command answer takes to reach the page through the test
// bridge, against node calling the bridge directly:
//
//   build/bench/page_answer [runs] [megabytes]     (defaults: 7 runs, 1.5 MB)
//
// (a launcher written by bench/CMakeLists.txt; it runs this script with the
// build's test bridge in KB_TEST_BRIDGE). Needs the page tests' npm packages
// (ctest -R e2e_npm_ci) and Chromium.
//
// The answer is find_duplicates over one folder of identical one-byte files
// with long names, sized to the megabytes asked for. Each run times, in
// turn:
//   node   fetch of /ipc/find_duplicates from node, the body read and parsed
//   page   kbShell.invoke('find_duplicates') timed inside the page, from the
//          call to its parsed value (the page's own path: fetch, the bridge,
//          the envelope)
// Both include the search itself, which is the same work on both paths.
// Every run checks that the page got the answer node got. It prints the
// medians and ends with `ratio <page / node>`.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from '../harness.mjs';

const runs = Number(process.argv[2] || 7);
const megabytes = Number(process.argv[3] || 1.5);
if (!(runs >= 1) || !(megabytes > 0)) {
  console.error('usage: page_answer [runs >= 1] [megabytes > 0]');
  process.exit(2);
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const digest = (text) => crypto.createHash('sha256').update(text).digest('hex');

// Each file takes its path and its name (and a few fields) in the answer.
const NAME_STEM = 'a-file-with-a-long-name-'.padEnd(200, 'x');

const app = await startApp({
  beforeLoad: async (a) => {
    const dir = a.dir('dups');
    const perFile = 2 * (NAME_STEM.length + 10) + dir.length + 40;
    const count = Math.max(2, Math.ceil((megabytes * 1e6) / perFile));
    for (let i = 0; i < count; i++) {
      fs.writeFileSync(path.join(dir, `${NAME_STEM}-${String(i).padStart(5, '0')}.txt`), 'x');
    }
  },
});

let failed = false;
try {
  const args = { path: path.join(app.home, 'dups') };
  const fromNode = async () => {
    const res = await fetch(`${app.baseUrl}/ipc/find_duplicates`, {
      method: 'POST', headers: { 'X-KB-Token': app.token }, body: JSON.stringify(args),
    });
    const text = await res.text();
    const envelope = JSON.parse(text);
    if (!Object.hasOwn(envelope, 'ok')) throw new Error(`find_duplicates failed: ${text}`);
    return { bytes: Buffer.byteLength(text), value: envelope.ok };
  };
  // The value goes back to node outside the timed part.
  const fromPage = () => app.page.evaluate(async (a) => {
    const t0 = performance.now();
    const value = await window.kbShell.invoke('find_duplicates', a);
    const ms = performance.now() - t0;
    return { ms, text: JSON.stringify(value) };
  }, args);

  // Warm both paths (the folder's metadata, the connections).
  const first = await fromNode();
  await fromPage();
  const files = first.value.reduce((n, g) => n + g.files.length, 0);
  console.log(`answer ${(first.bytes / 1e6).toFixed(2)} MB, ${files} files in ${first.value.length} group(s)`);

  const nodeMs = [];
  const pageMs = [];
  for (let run = 0; run < runs; run++) {
    const t0 = performance.now();
    const direct = await fromNode();
    nodeMs.push(performance.now() - t0);
    const paged = await fromPage();
    pageMs.push(paged.ms);
    if (digest(paged.text) !== digest(JSON.stringify(direct.value))) {
      console.error(`run ${run}: the page's answer differs from node's`);
      failed = true;
      break;
    }
  }
  if (!failed) {
    const n = median(nodeMs);
    const p = median(pageMs);
    console.log(`node direct   median ${n.toFixed(1)} ms  (${nodeMs.map((x) => x.toFixed(0)).join(' ')})`);
    console.log(`in the page   median ${p.toFixed(1)} ms  (${pageMs.map((x) => x.toFixed(0)).join(' ')})`);
    console.log(`ratio ${(p / n).toFixed(3)}`);
  }
} finally {
  await app.close();
}
process.exit(failed ? 1 : 0);
