// The frame every view shares: the view switch with its themes, and the
// registry through which each view's file hooks itself into the frame.
//
// A view's file registers what the frame should call for it:
//   registerView('trash', { enter: loadTrash });           on every entry
//   registerView('monitor', { enter: startMonitor, leave: stopMonitor });
//   registerView('dupes', { enter: loadDupes, api: { renderGroups } });
//                                  api: what the view offers the other views
//   viewApi('dupes')               that object (frozen), or null without it
//   onBoot('wire', () => { ...wire the view's buttons... });
//   onBeforeSwitch((id) => ...);   answer false to keep the current view
//   onViewSwitch((id) => ...);     after every switch (e.g. the scan dock)
// A view whose file is not there yet is simply absent, and an error in one
// view's hook is reported without stopping the others.

const START_VIEW = 'care';

// The boot stages open to the views, in the order the boot runs them.
const BOOT_STAGES = Object.freeze([
  'scan-views', // the generic scan sections
  'probes',     // probes that reveal optional views; started, not awaited
  'settings',   // the Settings view's controls
  'tools',      // the tools grid
  'wire',       // the views' buttons
  'onboarding', // the first-start onboarding
  'access',     // the Full Disk Access check
  'late',       // last of all (the quarantine watch)
]);

const viewHooks = new Map();
const bootHooks = new Map(BOOT_STAGES.map((stage) => [stage, []]));
const switchGuards = [];
const switchHooks = [];
const ranStages = new Set();

function registerView(id, hooks = {}) {
  if (viewHooks.has(id)) throw new Error(`view registered twice: ${id}`);
  viewHooks.set(id, {
    enter: hooks.enter || null,
    leave: hooks.leave || null,
    api: hooks.api ? Object.freeze({ ...hooks.api }) : null,
  });
}

/**
 * What the view registered under id offers the other views, or null when that
 * view is absent. Ask when it is needed (in a hook or a handler), not while the
 * files load: the other view's file may come later.
 */
function viewApi(id) {
  const hooks = viewHooks.get(id);
  return hooks ? hooks.api : null;
}

function onBoot(stage, fn) {
  const list = bootHooks.get(stage);
  if (!list) throw new Error(`unknown boot stage: ${stage}`);
  // A hook that came too late would silently never run.
  if (ranStages.has(stage)) throw new Error(`boot stage already ran: ${stage}`);
  list.push(fn);
}

function onBeforeSwitch(fn) { switchGuards.push(fn); }
function onViewSwitch(fn) { switchHooks.push(fn); }

/**
 * Runs one view's hook. A synchronous throw is reported as an uncaught error
 * once the current work is done (so it reaches the error log even during the
 * boot, before the error hooks are in place) and does not stop the caller. A
 * returned promise runs on; its rejection is reported as unhandled.
 */
function runHook(fn, ...args) {
  try {
    return fn(...args);
  } catch (e) {
    setTimeout(() => {
      if (typeof window.reportError === 'function') window.reportError(e);
      else throw e;
    }, 0);
    return undefined;
  }
}

function runBootStage(stage) {
  ranStages.add(stage);
  for (const fn of bootHooks.get(stage)) runHook(fn);
}

/** The highlighted sidebar button, or null. */
function activeNavItem() {
  return document.querySelector('#nav .nav-item.active');
}

/** Gives the interface a theme; "care" whenever the accent preference is off. */
function setTheme(theme) {
  const app = $('app');
  if (!app) return;
  app.dataset.theme = prefs.accent && theme ? theme : 'care';
  // The toast and the overlays sit outside the app element.
  document.body.dataset.theme = app.dataset.theme;
}

/** Re-colours at once after the accent preference changed. */
function applyAccent() {
  if (!prefs.accent) {
    setTheme('care');
    return;
  }
  const item = activeNavItem();
  if (item) setTheme(item.dataset.theme);
}

/** Switches to a view: highlight, theme, section, and the view's entry load. */
function activateView(id) {
  for (const guard of switchGuards) {
    if (runHook(guard, id) === false) return;
  }

  let item = null;
  for (const b of document.querySelectorAll('#nav .nav-item')) {
    b.classList.remove('active');
    if (!item && b.dataset.view === id) item = b;
  }
  if (item) {
    item.classList.add('active');
    setTheme(item.dataset.theme);
  }

  for (const section of document.querySelectorAll('#main > .view')) section.classList.remove('active');
  const section = typeof id === 'string' && id ? $(`view-${id}`) : null;
  if (section && section.classList.contains('view')) section.classList.add('active');

  for (const hook of switchHooks) runHook(hook, id);

  // The loads are started, not awaited: each view draws its own waiting and
  // failure states. Nothing is cached here; every entry loads again.
  for (const [view, hooks] of viewHooks) {
    if (view !== id && hooks.leave) runHook(hooks.leave);
  }
  const hooks = viewHooks.get(id);
  if (hooks && hooks.enter) runHook(hooks.enter);
}

// ---------------------------------------------------------------------------
// The frame's own controls, wired by the boot sequence.

function callShell(fn) {
  try {
    Promise.resolve(fn()).catch(() => {});
  } catch { /* a missing shell facility is swallowed */ }
}

/**
 * Has the shell draw the whole window afresh. Called when a part of the page
 * that was drawn over the window's transparent strip is hidden: a web view
 * that draws without the graphics card keeps the old pixels there until then.
 */
function redrawWindow() {
  const w = shell()?.window;
  if (w && typeof w.redraw === 'function') callShell(() => w.redraw());
}

function wireWindowButtons(s) {
  const w = s.window;
  if (!w) return;
  $('win-close')?.addEventListener('click', () => callShell(() => w.close()));
  $('win-min')?.addEventListener('click', () => callShell(() => w.minimize()));
  $('win-max')?.addEventListener('click', () => callShell(() => w.toggleMaximize()));
}

function listenTrayNav(s) {
  if (typeof s.listen !== 'function') return;
  try {
    // Each event arrives as {event, payload}; only a text payload names a view.
    Promise.resolve(s.listen('tray-nav', (e) => {
      const payload = e ? e.payload : undefined;
      if (typeof payload === 'string') activateView(payload);
    })).catch(() => {});
  } catch { /* no events without the shell */ }
}

function wireNavigation() {
  for (const b of document.querySelectorAll('#nav .nav-item')) {
    b.addEventListener('click', () => activateView(b.dataset.view));
  }
  for (const el of document.querySelectorAll('[data-go]')) {
    el.addEventListener('click', () => activateView(el.dataset.go));
  }
}

function wireTitleButtons() {
  $('title-icon')?.addEventListener('click', () => toast("You're all caught up — no new notifications.", 'success'));
  $('avatar')?.addEventListener('click', () => activateView('settings'));
}
