// The quarantine watch: a quiet first pass, alerting passes 3 s later and
// every 45 s, one toast per pass for the risky downloads not seen before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startApp } from './harness.mjs';

const SEEN = 'keelbrix.quarSeen';

test('quarantine watch: quiet start, one toast per new risky file', async (t) => {
  const app = await startApp({
    beforeLoad: async (a) => {
      await a.context.clock.install();
      a.file('Downloads/old.sh', 'echo');
      a.file('Downloads/disk.dmg', '');
      a.addTool('xattr', "printf 'com.apple.quarantine\\n'");
      a.addTool('mdls', '');
    },
  });
  t.after(() => app.close());
  const { page } = app;
  const shown = () => page.evaluate(() => {
    const el = document.getElementById('toast');
    return el.classList.contains('show') ? `${el.classList.contains('error') ? 'error' : ''}: ${el.textContent}` : null;
  });
  const seen = () => page.evaluate((k) => JSON.parse(localStorage.getItem(k) || 'null'), SEEN);
  // A pass runs the tools on every download, which takes what the machine
  // takes: the waits for a pass have no time limit of their own (the test
  // runner's ends a pass that never comes).
  const passEnded = (test) => page.waitForFunction(test, SEEN, { timeout: 0 });
  // One watch pass: a marker in the seen-list that every pass drops tells
  // when the pass has finished.
  const pass = async (ms) => {
    await page.evaluate((k) => {
      const v = JSON.parse(localStorage.getItem(k) || '[]');
      v.push('#marker');
      localStorage.setItem(k, JSON.stringify(v));
    }, SEEN);
    await page.clock.runFor(ms);
    await passEnded((k) => !(localStorage.getItem(k) || '').includes('#marker'));
  };

  await passEnded((k) => localStorage.getItem(k) !== null);
  assert.deepEqual(await seen(), [path.join(app.home, 'Downloads/old.sh')]);
  assert.equal(await shown(), null);

  app.file('Downloads/<b>x<b>.sh', 'echo');
  await pass(3000);
  assert.equal(await shown(), 'error: ⚠️ Quarantined script downloaded: “\u2068<b>x<b>.sh\u2069” — review before opening.');
  assert.equal(await page.$('#toast b'), null);

  await pass(45000);
  assert.equal(await shown(), null);

  for (const n of ['a', 'b', 'c']) app.file(`Downloads/${n}.sh`, 'echo');
  await pass(45000);
  assert.match(await shown(), /^error: ⚠️ Quarantined script downloaded: “\u2068[abc]\.sh\u2069” \(\+2 more\) — review before opening\.$/);
  assert.equal((await seen()).length, 5);
});
