// The page-interface object: window.kbShell, the page's one way to the shell.
//
// Injected at document start, before the page's own scripts, by the GTK shell
// and by the page tests' harness alike; only the configuration passed in at
// the very end differs (the GTK shell keeps the default).
//
//   kbShell.invoke(cmd, args)      Promise of the command's answer value;
//                                  rejected with the plain message text (a
//                                  string, never an Error).
//   kbShell.listen(name, handler)  handler({event, payload}) for each event
//                                  of that name; returns the unlisten function.
//   kbShell.window.minimize(), .toggleMaximize(), .close(), .startDragging(),
//   .redraw()                      Promises (close is a close request: the
//                                  program hides the window; redraw draws the
//                                  whole window afresh).
//   kbShell.dialog.open({directory: true, multiple: false, title})
//                                  Promise of the chosen path (a list of paths
//                                  with multiple), or null when cancelled;
//                                  rejected with the message when it fails.
//
// It also makes navigator.platform read "MacIntel" (the back end is the macOS
// edition), and wires the drag region: a primary-button press whose target
// itself carries the attribute data-kb-drag-region starts a window drag (a
// double press toggles maximize); presses on anything inside it, such as the
// window buttons, keep their clicks.
//
// Transport: each call is a POST of the JSON arguments to <base><name>; the
// answer is {"ok": value} or {"err": "message"}. Events arrive through
// window.__kbShellEmit(name, payload), which the GTK shell evaluates, or over
// Server-Sent Events from <events> when that is configured.
(function (config) {
  'use strict';
  if (window.kbShell) return;

  const cfg = Object.assign({ base: 'ipc://localhost/', token: '', events: '' }, config || {});
  const SHELL = 'kb-shell/';

  async function post(name, args) {
    const headers = { 'Content-Type': 'text/plain;charset=UTF-8' };
    if (cfg.token) headers['X-KB-Token'] = cfg.token;
    let body;
    try {
      body = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      throw 'invalid arguments: ' + String(e && e.message ? e.message : e);
    }
    let res;
    try {
      res = await fetch(cfg.base + name, { method: 'POST', body, headers, cache: 'no-store' });
    } catch (e) {
      throw 'The Keelbrix back end could not be reached.';
    }
    let text = '';
    try {
      text = await res.text();
    } catch (e) {
      throw 'The Keelbrix back end closed the call.';
    }
    let envelope;
    try {
      envelope = JSON.parse(text);
    } catch (e) {
      throw text || 'The Keelbrix back end answered ' + res.status + '.';
    }
    if (envelope && Object.prototype.hasOwnProperty.call(envelope, 'ok')) return envelope.ok;
    throw String(envelope && envelope.err !== undefined ? envelope.err : text);
  }

  function invoke(cmd, args) {
    return post(encodeURIComponent(String(cmd)), args);
  }

  const listeners = new Map();

  function listen(eventName, handler) {
    const name = String(eventName);
    if (typeof handler !== 'function') throw 'listen needs a handler function';
    if (!listeners.has(name)) listeners.set(name, new Set());
    // Wrapped, so listening twice with one function gives two subscriptions.
    const entry = { handler };
    listeners.get(name).add(entry);
    return function unlisten() {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    };
  }

  function emit(name, payload) {
    const set = listeners.get(String(name));
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry.handler({ event: String(name), payload });
      } catch (e) {
        // Report like any uncaught error of the page, without stopping the
        // other listeners.
        setTimeout(() => { throw e; });
      }
    }
  }

  Object.defineProperty(window, '__kbShellEmit', {
    value: emit, writable: false, configurable: false, enumerable: false,
  });

  if (cfg.events) {
    const source = new EventSource(cfg.events);
    source.onmessage = (m) => {
      let msg;
      try {
        msg = JSON.parse(m.data);
      } catch (e) {
        return;
      }
      if (msg && typeof msg.event === 'string') emit(msg.event, msg.payload);
    };
  }

  const win = Object.freeze({
    minimize: () => post(SHELL + 'window.minimize', {}),
    toggleMaximize: () => post(SHELL + 'window.toggle_maximize', {}),
    close: () => post(SHELL + 'window.close', {}),
    startDragging: () => post(SHELL + 'window.start_dragging', {}),
    redraw: () => post(SHELL + 'window.redraw', {}),
  });

  const dialog = Object.freeze({
    open: (options) => {
      const o = options || {};
      const args = { directory: !!o.directory, multiple: !!o.multiple };
      if (o.title !== undefined && o.title !== null) args.title = String(o.title);
      return post(SHELL + 'dialog.open', args);
    },
  });

  const shell = Object.freeze({ invoke, listen, window: win, dialog });
  Object.defineProperty(window, 'kbShell', {
    value: shell, writable: false, configurable: false, enumerable: true,
  });

  // The page's Mac checks must hold: this is the macOS edition's back end.
  try {
    Object.defineProperty(Navigator.prototype, 'platform', {
      get() { return 'MacIntel'; }, configurable: true, enumerable: true,
    });
  } catch (e) {
    // A platform property that cannot be replaced stays as it is.
  }

  // The drag region. Only the press target itself counts, so buttons inside
  // the title bar keep their clicks.
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const t = e.target;
    if (!t || typeof t.hasAttribute !== 'function' || !t.hasAttribute('data-kb-drag-region')) return;
    const done = e.detail === 2 ? win.toggleMaximize() : win.startDragging();
    done.catch(() => {});
  }, true);
})(/*@KB_SHELL_CONFIG@*/ null);
