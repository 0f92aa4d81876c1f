// The Protection view: one button runs sixteen audits one after another, each
// filling its own card, and a score sums up what needs attention. Above the
// cards sit three blocks that are always there: the proactive switches, the
// ad and tracker blocker and the malware scanner.
//
// The files of this folder share one scope: this one holds the card table,
// the record readers and the view's state; 11-card-pieces.js the pieces every
// card draws (lines, pills, badges) and the guards of actions in flight;
// 12-card-list.js a card's windowed rows and their clicks; 13-frame.js the
// blocks and the cards drawn; 14-scan.js the run and the score;
// 15-checklist.js the checklist card; 16-privacy.js the privacy card;
// 17-switches.js the proactive switches; 20-card-rows.js the rows the other
// cards draw; 21 to 27 those cards, one card or one family of cards a file,
// in the order they show; 28-adblock.js and 29-malware.js the two action
// blocks; 30-report.js the report export.
//
// Almost every text a card shows was chosen by someone else (process, file
// and extension names, hosts lines, plist values), on a page that can start
// root commands: every such text goes into markup through esc() (content or
// double-quoted attributes) or in as text. Paths acted on are taken from the
// answer the row was drawn from, never read back from the page.
//
// A card's rows can run to thousands (launch items, listeners, permissions):
// they are a windowed list in the card's body, which scrolls, so only the
// rows in and near its sight are in the page (see 12-card-list.js).
//
// Takes from 15-checklist.js: renderChecklist;
// from 16-privacy.js: privacyUnread, renderProtPrivacy;
// from 21-threats.js: couldntCheck, removeThreat, renderThreats, signatureUnchecked;
// from 22-security.js: renderHijacks, renderSecurity;
// from 23-startup.js: renderPersistence, renderScripts;
// from 24-trust.js: renderAppSafety, renderSysext;
// from 25-permissions.js: fetchPermissions, renderPermissions;
// from 26-network.js: renderNetwork;
// from 27-browser.js: removeExtension, renderDownloads, renderExtensions.

const {
  $, invoke, messageOf, toast, isolate, showCodeIn, setCodeText, codeText, confirmAction, pickFolder, formatBytes, formatNumber, escapeHtml, nameHtml,
  storageGet, storageSet, isMac, DEVICE_NAME, startStageProgress, stopStageProgress,
  registerView, onBoot, recordFreed, WHY, whyHtml, wireWhyToggles, windowList,
  NOT_CHECKED, UNCHECKED_MARK, isUnchecked, isUncheckedText, uncheckedText, asList,
} = window.keelbrix;

/** A record field as text: a text or a number as it is, anything else empty. */
function str(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

/** A record field, escaped for content or a double-quoted attribute. */
function esc(v) {
  return escapeHtml(str(v));
}

/** How many entries of the list the test holds for. */
function countOf(list, test) {
  let n = 0;
  for (const x of asList(list)) if (x && typeof x === 'object' && test(x)) n++;
  return n;
}

/** A checklist line that needs attention: it was checked and is not ok. */
const needsAttention = (item) => item.ok === false && !isUnchecked(item);
const checklistWeight = (w) => (answer) => w * countOf(answer, needsAttention);
/** The entries of the list the test holds for. */
function entriesOf(list, test) {
  return asList(list).filter((x) => x && typeof x === 'object' && test(x));
}

/** "<name>: <why>", a check that could not run as the report names it. */
const missedLine = (name, why) => `${str(name)}: ${str(why)}`;

/** The lines of a checklist that could not be checked. */
const uncheckedLines = (answer) => entriesOf(answer, isUnchecked).map((x) => missedLine(x.label, x.detail));

// The sixteen cards in display order; "run" is the position in the scan.
// weight(answer) is what the card adds to the issue sum; unchecked(answer)
// names its checks that could not run, one line each; each is what one of
// them counts against the score: the most it could have added had it run
// (a card whose command failed counts as one), so that the score is never
// better for a check that did not run; missedWeight(answer), where a card has
// it, what its unchecked lines add instead; remove(record), where a card has
// it, what its rows' Remove button does.
const PROT_MODULES = Object.freeze([
  { id: 'threats', icon: '🛡️', title: 'Threat Scan', sub: 'Known adware & unwanted software',
    command: 'scan_threats', run: 1, weight: (a) => 3 * asList(a).length, each: 3,
    // A threat whose signature was not verified already counts in full.
    unchecked: (a) => entriesOf(a, signatureUnchecked).map((x) => missedLine(x.name, 'signature not checked')),
    missedWeight: () => 0, render: renderThreats, remove: removeThreat },
  { id: 'security', icon: '✅', title: 'Security Checkup', sub: `${isMac ? 'macOS' : 'Windows'} protection settings`,
    command: 'security_checkup', run: 2, weight: checklistWeight(1), each: 1, unchecked: uncheckedLines, render: renderSecurity },
  { id: 'sharing', icon: '📡', title: 'Sharing & Remote Access', sub: 'SSH, screen sharing, guest & auto-login',
    command: 'sharing_audit', run: 3, weight: checklistWeight(2), each: 2, unchecked: uncheckedLines, render: (a) => renderChecklist('sharing', a, true) },
  { id: 'wifi', icon: '📶', title: 'Wi-Fi & VPN', sub: 'Wireless encryption & VPN status',
    command: 'wifi_audit', run: 4, weight: checklistWeight(1), each: 1, unchecked: uncheckedLines, render: (a) => renderChecklist('wifi', a, false) },
  { id: 'hijacks', icon: '🧭', title: 'System Hijacks', sub: 'Hosts file, proxy, DNS & profiles',
    command: 'system_hijacks', run: 5, weight: checklistWeight(2), each: 2, unchecked: uncheckedLines, render: renderHijacks },
  { id: 'persistence', icon: '⚙️', title: 'Startup & Persistence', sub: 'Launch agents & daemons, with signing',
    command: 'persistence_audit', run: 6,
    weight: (a) => 2 * countOf(a, (x) => x.signing === 'unsigned' || x.suspicious === true), each: 2,
    unchecked: (a) => entriesOf(a, (x) => x.signing === NOT_CHECKED).map((x) => missedLine(x.name, 'signature not checked')),
    render: renderPersistence },
  { id: 'scripts', icon: '📜', title: 'Scripts & Cron', sub: 'Shell startup, cron & odd support folders',
    command: 'script_persistence', run: 7, weight: (a) => 2 * countOf(a, (x) => x.suspicious === true), each: 2,
    unchecked: (a) => entriesOf(a, (x) => couldntCheck(x.detail)).map((x) => missedLine(x.source, x.detail)), render: renderScripts },
  { id: 'appsafety', icon: '🔏', title: 'App Trust', sub: 'Unsigned or Gatekeeper-blocked apps',
    command: 'app_trust', run: 16, weight: (a) => 2 * countOf(a, (x) => !couldntCheck(x.reason)), each: 2,
    unchecked: (a) => entriesOf(a, (x) => couldntCheck(x.reason)).map((x) => missedLine(x.name, x.reason)), render: renderAppSafety },
  { id: 'sysext', icon: '🧬', title: 'System Extensions', sub: 'Kernel & system extensions (deep access)',
    command: 'system_extensions', run: 8, weight: () => 0, each: 0, unchecked: () => [], render: renderSysext },
  { id: 'integrity', icon: '🧪', title: 'Browser & Certificates', sub: 'Search hijack & rogue root certificates',
    command: 'integrity_audit', run: 9, weight: checklistWeight(2), each: 2, unchecked: uncheckedLines, render: (a) => renderChecklist('integrity', a, false) },
  { id: 'permissions', icon: '🔒', title: 'App Permissions', sub: 'What apps were actually granted',
    fetch: fetchPermissions, run: 10, weight: () => 0, each: 0, unchecked: () => [], render: renderPermissions },
  { id: 'network', icon: '🌐', title: 'Network', sub: `What's listening on your ${DEVICE_NAME}`,
    command: 'network_listeners', run: 11, weight: (a) => countOf(a, (x) => x.risky === true), each: 1, unchecked: () => [],
    render: renderNetwork },
  { id: 'extensions', icon: '🧩', title: 'Browser Extensions', sub: 'Risk-scored browser extensions',
    command: 'browser_extensions', run: 12,
    weight: (a) => 3 * countOf(a, (x) => x.flagged === true) + countOf(a, (x) => x.flagged !== true && x.risk === 'high'),
    each: 3, unchecked: () => [], render: renderExtensions, remove: removeExtension },
  { id: 'downloads', icon: '📥', title: 'Recent Downloads', sub: 'Downloaded apps & files, with origin',
    command: 'recent_downloads', run: 13, weight: () => 0, each: 0,
    unchecked: (a) => entriesOf(a, (x) => couldntCheck(x.source)).map((x) => missedLine(x.name, x.source)), render: renderDownloads },
  { id: 'backup', icon: '🗄️', title: 'Time Machine', sub: 'Backup status (ransomware resilience)',
    command: 'timemachine_audit', run: 14, weight: checklistWeight(1), each: 1, unchecked: uncheckedLines, render: (a) => renderChecklist('backup', a, false) },
  { id: 'privacy', icon: '🧽', title: 'Privacy', sub: 'Browser caches & traces',
    command: 'scan_privacy', run: 15, weight: () => 0, each: 0,
    unchecked: (a) => asList(a && a.categories).flatMap((c) => privacyUnread(c).map((f) => missedLine(c.label, f.name))),
    render: renderProtPrivacy },
].map(Object.freeze));

const RUN_ORDER = Object.freeze([...PROT_MODULES].sort((a, b) => a.run - b.run));

const CARD_BADGES = '#prot-modules .prot-card .prot-badge';
const BADGE_KINDS = ['scanning', 'good', 'warn', 'bad', 'neutral', 'unchecked'];

// The view's state, one object for all its files (each file's head names
// the fields it uses).
const state = {
  // Whether the audits are running, and the privacy card's last answer.
  protRunning: false,
  protPrivacyResult: null,
  // The checks of the last run that could not run, as the report names them: "<card> · <what>".
  protMissed: [],
  // The keys of the privacy card's ticked categories.
  privacyTicked: new Set(),
  // Buttons, and records of rows, with an action in flight: a second press does nothing.
  busyKeys: new WeakSet(),
  // The rows each card shows: its list and the function drawing a row.
  cardRows: new Map(),
  // Records whose row button has work running, and what the button says meanwhile.
  rowBusy: new WeakMap(),
};
