// The ad and tracker blocker: the block's switch and its status line.
//
// Takes from 17-switches.js: setSwitchBusy, wireBusySwitch.

function applyAdblockStatus(status) {
  const toggle = $('adblock-toggle');
  const sub = $('adblock-sub');
  if (!toggle || !sub || !status || typeof status !== 'object') return;
  const on = status.enabled === true;
  const count = formatNumber(status.count);
  toggle.checked = on;
  sub.textContent = on
    ? `Blocking ${count} ad/tracker domains system-wide.`
    : `Block ${count} ad, tracker & telemetry domains across every browser and app — no extension needed.`;
}

async function onAdblockChange(e) {
  const toggle = e.currentTarget;
  const on = toggle.checked;
  setSwitchBusy(toggle, true);
  try {
    toast(await invoke('adblock_set', { enable: on }), 'success');
    try { applyAdblockStatus(await invoke('adblock_status', {})); } catch { /* the switch shows the request */ }
  } catch (err) {
    const text = messageOf(err);
    toast(text, text.includes('Cancelled') ? 'info' : 'error');
    // The copy may have gone through before a later step failed: the hosts
    // file says where the switch stands; only without an answer it goes back.
    try {
      applyAdblockStatus(await invoke('adblock_status', {}));
    } catch {
      toggle.checked = !on;
    }
  } finally {
    setSwitchBusy(toggle, false);
  }
}

async function initAdblock() {
  wireBusySwitch($('adblock-toggle'), onAdblockChange);
  try {
    applyAdblockStatus(await invoke('adblock_status', {}));
  } catch { /* the card stays as it is */ }
}
