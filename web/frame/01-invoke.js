// The back end through the page-interface object: the command call, the
// native folder picker and the platform it reports.

const shell = () => window.kbShell;

/** A rejection reason as the plain message text the page shows. */
function messageOf(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string') return reason.message;
  try { return String(reason); } catch { return 'Unknown error'; }
}

/**
 * Calls a back-end command by name. Resolves with its JSON answer; rejects
 * with the plain error text (never an Error object).
 */
// An answer reaches its caller in a task of its own, after the one that read
// it: reading a long answer (10,000 duplicate groups) and drawing it are then
// two short tasks instead of one long one that holds the window.
const answerChannel = new MessageChannel();
const answerQueue = [];
answerChannel.port1.onmessage = () => answerQueue.shift()?.();
function afterThisTask(value) {
  return new Promise((resolve) => {
    answerQueue.push(() => resolve(value));
    answerChannel.port2.postMessage(0);
  });
}

function invoke(cmd, args = {}) {
  const s = shell();
  if (!s || typeof s.invoke !== 'function') {
    return Promise.reject('Keelbrix could not reach its back end.');
  }
  try {
    return Promise.resolve(s.invoke(cmd, args)).then(afterThisTask, (e) => { throw messageOf(e); });
  } catch (e) {
    return Promise.reject(messageOf(e));
  }
}

// ---------------------------------------------------------------------------
// The native folder picker.

/** Answers the chosen folder, or null when cancelled or failed (the failure is toasted). */
async function pickFolder(title) {
  try {
    const s = shell();
    if (!s || !s.dialog || typeof s.dialog.open !== 'function') {
      throw 'The folder picker is not available.';
    }
    const picked = await s.dialog.open({ directory: true, multiple: false, title });
    if (Array.isArray(picked)) return picked.length ? String(picked[0]) : null;
    return typeof picked === 'string' && picked !== '' ? picked : null;
  } catch (e) {
    toast(messageOf(e), 'error');
    return null;
  }
}

const isMac = /mac/i.test(navigator.platform || '');
const DEVICE_NAME = isMac ? 'Mac' : 'PC';
