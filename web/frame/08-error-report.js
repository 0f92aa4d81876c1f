// The page's own script errors go to the error log: uncaught errors and
// unhandled promise rejections, one entry each; so does the whole text of an
// error toast too long for the toast (02-toast.js). Reporting never raises
// a further error.

function sendToErrorLog(context, message) {
  try {
    invoke('log_error', { context, message }).catch(() => {});
  } catch { /* reporting must not fail */ }
}

function errorEventMessage(e) {
  try {
    return `${e.message} @ ${e.filename}:${e.lineno}`;
  } catch {
    return 'unreadable error';
  }
}

function rejectionMessage(e) {
  try {
    const reason = e.reason;
    if (reason && typeof reason.stack === 'string' && reason.stack) return reason.stack;
    return String(reason);
  } catch {
    return 'unreadable rejection';
  }
}

function installErrorHooks() {
  window.addEventListener('error', (e) => sendToErrorLog('window.error', errorEventMessage(e)));
  window.addEventListener('unhandledrejection', (e) => sendToErrorLog('promise', rejectionMessage(e)));
}
