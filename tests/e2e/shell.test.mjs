// The page-interface object over the test bridge: commands, events, window
// buttons, the drag region, the folder picker, the menu-bar entries and the
// page's headers. These tests use window.kbShell only, never the page's own
// content.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.close(); });

const inPage = (fn, arg) => app.page.evaluate(fn, arg);

describe('invoke', () => {
  test('answers the command value', async () => {
    const p = await inPage(() => window.kbShell.invoke('scan_progress', {}));
    assert.deepEqual(Object.keys(p), ['done', 'total', 'elapsed_ms', 'skipped', 'skipped_note']);
  });

  test('rejects with the plain message text, never an Error', async () => {
    const cases = [
      ['nope_nope', {}, 'Command nope_nope not found'],
      ['Scan_progress', {}, 'Command Scan_progress not found'],
      ['set_realtime_monitor', { enabled: 'yes' },
        'invalid args `enabled` for command `set_realtime_monitor`: invalid type: string "yes", expected a boolean'],
      ['set_realtime_monitor', {},
        'invalid args `enabled` for command `set_realtime_monitor`: command set_realtime_monitor missing required key enabled'],
    ];
    for (const [cmd, args, message] of cases) {
      const r = await inPage(async ([c, a]) => {
        try {
          return { value: await window.kbShell.invoke(c, a) };
        } catch (e) {
          return { type: typeof e, isError: e instanceof Error, message: e };
        }
      }, [cmd, args]);
      assert.deepEqual(r, { type: 'string', isError: false, message }, cmd);
    }
  });

  test('a name with characters of a path reaches no other route', async () => {
    const r = await inPage(() => window.kbShell.invoke('../control/calls', {}).catch((e) => e));
    assert.equal(r, 'Command ../control/calls not found');
  });

  test('relaunch records a restart and gets no answer: its request is closed', async () => {
    await app.clearWindowCalls();
    const r = await inPage(() => window.kbShell.invoke('relaunch', {}).then(
      (v) => ({ answered: v }), (e) => ({ rejected: typeof e })));
    assert.deepEqual(r, { rejected: 'string' });
    assert.deepEqual(await app.windowCalls(), ['restart']);
  });
});

describe('the object', () => {
  test('is frozen, cannot be replaced, and the platform reads MacIntel', async () => {
    const r = await inPage(() => {
      const before = window.kbShell;
      try { window.kbShell = {}; } catch {}
      try { window.kbShell.invoke = null; } catch {}
      return {
        same: window.kbShell === before,
        frozen: Object.isFrozen(window.kbShell) && Object.isFrozen(window.kbShell.window) &&
          Object.isFrozen(window.kbShell.dialog),
        invoke: typeof window.kbShell.invoke,
        platform: navigator.platform,
      };
    });
    assert.deepEqual(r, { same: true, frozen: true, invoke: 'function', platform: 'MacIntel' });
  });
});

describe('window buttons and the drag region', () => {
  test('each button reaches the shell; close is a close request that hides', async () => {
    await app.clearWindowCalls();
    const answers = await inPage(async () => [
      await window.kbShell.window.minimize(),
      await window.kbShell.window.toggleMaximize(),
      await window.kbShell.window.startDragging(),
      await window.kbShell.window.close(),
    ]);
    assert.deepEqual(answers, [null, null, null, null]);
    assert.deepEqual(await app.windowCalls(),
      ['minimize', 'toggle_maximize', 'start_drag', 'close', 'hide']);
  });

  test('only a primary press on the region itself starts a drag', async () => {
    await inPage(() => {
      const bar = document.createElement('div');
      bar.id = 'kbtest-bar';
      bar.setAttribute('data-kb-drag-region', '');
      bar.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:60px;z-index:99999;background:#333';
      const b = document.createElement('button');
      b.id = 'kbtest-btn';
      b.textContent = 'x';
      b.style.cssText = 'position:absolute;left:300px;top:10px;width:40px;height:40px';
      bar.appendChild(b);
      document.body.appendChild(bar);
    });
    const cases = [
      ['primary on the region', async () => { await app.page.mouse.move(100, 30); await app.page.mouse.down(); await app.page.mouse.up(); }, ['start_drag']],
      ['primary on a button inside', async () => { await app.page.mouse.move(320, 30); await app.page.mouse.down(); await app.page.mouse.up(); }, []],
      ['secondary on the region', async () => { await app.page.mouse.move(100, 30); await app.page.mouse.down({ button: 'right' }); await app.page.mouse.up({ button: 'right' }); }, []],
      ['double press on the region', async () => { await app.page.mouse.dblclick(100, 30); }, ['start_drag', 'toggle_maximize']],
    ];
    for (const [name, act, expected] of cases) {
      await app.clearWindowCalls();
      await act();
      // The calls travel as separate requests, so two of them may be recorded
      // in either order.
      assert.deepEqual((await app.settledWindowCalls(expected.length)).sort(), [...expected].sort(), name);
    }
    await inPage(() => document.getElementById('kbtest-bar').remove());
  });
});

describe('folder picker', () => {
  test('answers the chosen path, null on cancel, and rejects with the error text', async () => {
    const open = (title) => inPage((t) => window.kbShell.dialog
      .open({ directory: true, multiple: false, title: t })
      .then((v) => ({ value: v }), (e) => ({ error: e, type: typeof e })), title);
    await app.clearWindowCalls();
    await app.setFolderAnswer('/Users/someone/Pictures');
    assert.deepEqual(await open('Choose a folder'), { value: '/Users/someone/Pictures' });
    await app.setFolderAnswer(null);
    assert.deepEqual(await open('Again'), { value: null });
    await app.setFolderAnswer({ error: 'The picker is not available.' });
    assert.deepEqual(await open('Third'), { error: 'The picker is not available.', type: 'string' });
    assert.deepEqual(await open('Nothing queued'), { value: null });
    assert.deepEqual(await app.windowCalls(),
      ['dialog Choose a folder', 'dialog Again', 'dialog Third', 'dialog Nothing queued']);
  });
});

describe('menu-bar icon', () => {
  test('is built with its tooltip and no title', async () => {
    assert.deepEqual(await app.tray(),
      { built: true, title: '', tooltip: 'Keelbrix \u2014 clean & protect' });
  });

  test('entries show the window first, then send tray-nav to every listener', async () => {
    await inPage(() => {
      window.__kbtestSeen = [];
      window.__kbtestOff = window.kbShell.listen('tray-nav', (e) => window.__kbtestSeen.push(e));
      window.kbShell.listen('tray-nav', (e) => window.__kbtestSeen.push('second:' + e.payload));
    });
    // Events reach the page in order, on one stream: a last tray_clean, and
    // what it brings, mark the end of what a case sent.
    const MARK = [{ event: 'tray-nav', payload: 'cleanup' }, 'second:cleanup'];
    const cases = [
      ['tray_open', ['restore', 'show', 'focus'], []],
      ['tray_clean', ['restore', 'show', 'focus', 'emit tray-nav "cleanup"'],
        [{ event: 'tray-nav', payload: 'cleanup' }, 'second:cleanup']],
      ['tray_protect', ['restore', 'show', 'focus', 'emit tray-nav "protection"'],
        [{ event: 'tray-nav', payload: 'protection' }, 'second:protection']],
      ['tray_unknown', [], []],
    ];
    for (const [id, calls, seen] of cases) {
      await app.clearWindowCalls();
      await inPage(() => { window.__kbtestSeen.length = 0; });
      await app.fireTray(id);
      // The entry's calls are made before the request answers.
      assert.deepEqual(await app.windowCalls(), calls, id);
      await app.fireTray('tray_clean');
      await app.page.waitForFunction((n) => window.__kbtestSeen.length >= n, seen.length + MARK.length);
      assert.deepEqual(await inPage(() => window.__kbtestSeen), [...seen, ...MARK], id);
    }
    // After unlisten only the second listener hears the event. The listeners
    // of one event run in one go, the first one first: once the second has
    // heard it, the first would have too.
    await inPage(() => { window.__kbtestOff(); window.__kbtestSeen.length = 0; });
    await app.fireTray('tray_clean');
    await app.page.waitForFunction(() => window.__kbtestSeen.length >= 1);
    assert.deepEqual(await inPage(() => window.__kbtestSeen), ['second:cleanup']);
  });

  test('only a left click, on release, brings the window back', async () => {
    const cases = [
      [{}, ['restore', 'show', 'focus']],
      [{ state: 'down' }, []],
      [{ button: 'right' }, []],
      [{ button: 'middle' }, []],
      [{ kind: 'double_click' }, []],
      [{ kind: 'enter' }, []],
    ];
    for (const [ev, calls] of cases) {
      await app.clearWindowCalls();
      await app.clickTray(ev);
      assert.deepEqual(await app.windowCalls(), calls, JSON.stringify(ev));
    }
  });

  test('Quit asks the shell to exit with status 0', async () => {
    await app.clearWindowCalls();
    await app.fireTray('tray_quit');
    assert.deepEqual(await app.windowCalls(), ['exit 0']);
  });
});

describe('page files', () => {
  test('carry the content-security policy, their type and nosniff', async () => {
    const csp = "default-src 'self'; img-src 'self' data: asset: asset://localhost; " +
      "style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' ipc: ipc://localhost; " +
      "object-src 'none'; base-uri 'self'";
    for (const [file, type] of [['/index.html', 'text/html'], ['/main.js', 'text/javascript'],
      ['/styles.css', 'text/css']]) {
      const res = await fetch(app.baseUrl + file, { headers: { 'X-KB-Token': app.token } });
      assert.equal(res.status, 200, file);
      assert.equal(res.headers.get('content-security-policy'), csp, file);
      assert.equal(res.headers.get('x-content-type-options'), 'nosniff', file);
      assert.equal(res.headers.get('content-type').split(';')[0], type, file);
    }
    assert.equal((await fetch(app.baseUrl + '/other.js', { headers: { 'X-KB-Token': app.token } })).status, 404);
  });

  test('page files and answers reach the page uncompressed, as the app sends them', async () => {
    // Chromium offers br and gzip; the app's scheme handlers never compress.
    const sizes = await inPage(async () => {
      await window.kbShell.invoke('common_dirs', {});
      const last = (suffix) => performance.getEntriesByType('resource')
        .filter((e) => new URL(e.name).pathname.endsWith(suffix)).pop();
      return ['/main.js', '/styles.css', '/ipc/common_dirs'].map((p) => {
        const e = last(p);
        return e ? [p, e.encodedBodySize, e.decodedBodySize] : [p, 'no entry'];
      });
    });
    for (const [p, encoded, decoded] of sizes) {
      assert.equal(typeof encoded, 'number', `${p}: ${encoded}`);
      assert.ok(decoded > 0, p);
      assert.equal(encoded, decoded, p);
    }
  });

  test('inline scripts and eval are refused by the policy', async () => {
    const r = await inPage(async () => {
      window.__kbtestInline = 'no';
      // An inline script runs as it is inserted, or is refused with a report.
      const refused = new Promise((res) => document.addEventListener('securitypolicyviolation',
        (e) => res(e.violatedDirective), { once: true }));
      const s = document.createElement('script');
      s.textContent = 'window.__kbtestInline = "ran"';
      document.head.appendChild(s);
      const directive = await Promise.race([refused, new Promise((res) => setTimeout(() => res('no report'), 5000))]);
      let evalResult;
      try { evalResult = window.eval('1 + 1'); } catch (e) { evalResult = e.name; }
      return [window.__kbtestInline, directive, evalResult];
    });
    assert.deepEqual(r, ['no', 'script-src-elem', 'EvalError']);
  });

  test('the bridge refuses requests without its token', async () => {
    for (const [route, method] of [['/ipc/scan_progress', 'POST'], ['/control/calls', 'GET'],
      ['/index.html', 'GET'], ['/events', 'GET']]) {
      const res = await fetch(app.baseUrl + route, { method, body: method === 'POST' ? '{}' : undefined });
      assert.equal(res.status, 403, route);
    }
  });
});
