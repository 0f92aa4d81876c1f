// The Protection view's proactive switches. Each is busy while its call is
// out: a flip is refused then, so a second flip cannot start a second call. A
// busy switch stays enabled (aria-disabled, aria-busy), so the keyboard focus stays on it.
//
// Takes from 13-frame.js: renderProtectionShell;
// from 14-scan.js: runProtection;
// from 16-privacy.js: renderProtPrivacy;
// from 28-adblock.js: initAdblock;
// from 29-malware.js: initMalware.

const WATCH_KEY = 'keelbrix.realtimeWatch';

/** Marks a switch busy while its call is out, or (busy false) free again. */
function setSwitchBusy(sw, busy) {
  if (busy) {
    sw.setAttribute('aria-disabled', 'true');
    sw.setAttribute('aria-busy', 'true');
  } else {
    sw.removeAttribute('aria-disabled');
    sw.removeAttribute('aria-busy');
  }
}

/** Refuses the flip of a busy switch: the click changes nothing and no change event follows. */
function refuseBusyFlip(e) {
  if (e.currentTarget.getAttribute('aria-busy') === 'true') e.preventDefault();
}

/** Wires a switch to its change handler, refusing flips while it is busy. */
function wireBusySwitch(sw, onChange) {
  if (!sw) return;
  sw.addEventListener('click', refuseBusyFlip);
  sw.addEventListener('change', onChange);
}

async function onWatchChange(e) {
  const sw = e.currentTarget;
  const on = sw.checked;
  setSwitchBusy(sw, true);
  try {
    await invoke('set_realtime_monitor', { enabled: on });
    try { storageSet(WATCH_KEY, on ? '1' : '0'); } catch { /* the switch still took effect */ }
    toast(on ? 'Watching for new startup items.' : 'Startup watch turned off.', 'success');
  } catch (err) {
    // The switch keeps its new position, as does the stored value.
    toast(messageOf(err), 'error');
  } finally {
    setSwitchBusy(sw, false);
  }
}

async function onWeeklyChange(e) {
  const sw = e.currentTarget;
  const on = sw.checked;
  setSwitchBusy(sw, true);
  try {
    await invoke(on ? 'enable_weekly_check' : 'disable_weekly_check', {});
    toast(on ? 'Weekly background check scheduled.' : 'Weekly check removed.', 'success');
  } catch (err) {
    toast(messageOf(err), 'error');
    // What is on disk after the failure, read back; turned back when that
    // cannot be read.
    sw.checked = !on;
    try { sw.checked = (await invoke('weekly_check_status', {})) === true; } catch { /* turned back */ }
  } finally {
    setSwitchBusy(sw, false);
  }
}

async function readSwitch(id, cmd) {
  const sw = $(id);
  if (!sw) return;
  try {
    sw.checked = (await invoke(cmd, {})) === true;
  } catch {
    sw.checked = false;
  }
}

async function wireProactive() {
  wireBusySwitch($('prot-watch'), onWatchChange);
  wireBusySwitch($('prot-weekly'), onWeeklyChange);
  // The two blocks set themselves up on their own; nothing waits for them.
  initAdblock();
  initMalware();
  await readSwitch('prot-watch', 'realtime_monitor_status');
  await readSwitch('prot-weekly', 'weekly_check_status');
}

registerView('protection', {
  enter: renderProtectionShell,
  api: { renderProtectionShell, renderProtPrivacy, runProtection },
});
onBoot('wire', () => {
  const run = $('prot-run');
  run?.addEventListener('click', () => { runProtection(); });
});
