// The quarantine watch: while the page is loaded, a quiet first
// quarantine_scan records the risky quarantined downloads already there;
// every later pass (3 s after the first, then every 45 s) raises one alert
// toast when risky files turn up that the last pass had not seen. The
// seen-list lives in web storage, so it survives restarts of the program.

const { invoke, toast, isolate, storageGet, storageSet, onBoot, isUncheckedText, asList } = window.keelbrix;

const QUAR_SEEN_KEY = 'keelbrix.quarSeen';
const FIRST_ALERT_MS = 3000;
const PERIOD_MS = 45000;

function readSeen() {
  try {
    const v = JSON.parse(storageGet(QUAR_SEEN_KEY) || '[]');
    return asList(v);
  } catch {
    return [];
  }
}

function storeSeen(paths) {
  try { storageSet(QUAR_SEEN_KEY, JSON.stringify(paths)); } catch { /* storage unavailable */ }
}

async function pollQuarantine(alert) {
  let items;
  try {
    items = await invoke('quarantine_scan', {});
  } catch {
    return;
  }
  // An entry whose mark could not be read is not known to be quarantined: it
  // raises no alert and is not recorded as seen, so it alerts once a pass
  // can read its mark.
  const risky = asList(items).filter((i) => i && i.risky && !isUncheckedText(i.from));
  const paths = risky.map((i) => i.path);
  if (alert) {
    const seen = new Set(readSeen());
    const fresh = risky.filter((i) => !seen.has(i.path));
    if (fresh.length > 0) {
      const extra = fresh.length > 1 ? ` (+${fresh.length - 1} more)` : '';
      toast(`⚠️ Quarantined ${fresh[0].kind} downloaded: “${isolate(fresh[0].name)}”${extra} — review before opening.`, 'error');
    }
  }
  storeSeen(paths);
}

function startQuarantineWatch() {
  pollQuarantine(false).finally(() => {
    setTimeout(() => {
      pollQuarantine(true);
      setInterval(() => pollQuarantine(true), PERIOD_MS);
    }, FIRST_ALERT_MS);
  });
}

onBoot('late', startQuarantineWatch);
