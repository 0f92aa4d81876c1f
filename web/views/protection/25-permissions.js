// The App Permissions card: what was granted, else what apps declare.
//
// Takes from 10-view.js: countOf, esc, str;
// from 11-card-pieces.js: emptyLine, muted, setProtBadge;
// from 12-card-list.js: drawCardRows, setCardHtml;
// from 20-card-rows.js: records, row.

const SENSITIVE_PERMS = Object.freeze(new Set([
  'Camera', 'Microphone', 'Screen Recording', 'Accessibility control', 'Full Disk Access',
  'Input Monitoring', 'Keystroke injection', 'App automation',
]));

const GRANTED_ROWS = 80;
const DECLARED_ROWS = 50;

async function fetchPermissions() {
  let granted = [];
  try {
    granted = await invoke('granted_permissions', {});
  } catch {
    granted = [];
  }
  if (records(granted).length) return { granted };
  return { declared: await invoke('app_permissions', {}) };
}

const chip = (text, danger) => `<span class="prot-chip${danger ? ' danger' : ''}">${escapeHtml(text)}</span>`;

function renderPermissions(answer) {
  if (answer && 'granted' in answer) {
    const list = records(answer.granted);
    const sensitive = countOf(list, (x) => x.sensitive === true);
    if (sensitive) setProtBadge('permissions', `${sensitive} sensitive`, 'warn');
    else setProtBadge('permissions', `${formatNumber(list.length)} apps`, 'neutral');
    if (!list.length) {
      setCardHtml('permissions', emptyLine('No granted permissions found.'));
      return;
    }
    drawCardRows('permissions', list.slice(0, GRANTED_ROWS), (x) => row({
      titleHtml: nameHtml(str(x.name)),
      lines: `<div class="prot-detail prot-small" title="${esc(x.client)}">${nameHtml(str(x.client))}</div>` +
        `<div class="prot-chips">${asList(x.services).map((s) => chip(str(s), SENSITIVE_PERMS.has(s))).join('')}</div>`,
    }), { headHtml: muted('Permissions your apps were actually granted (read live from macOS).') });
    return;
  }
  const list = records(answer && answer.declared);
  setProtBadge('permissions', `${formatNumber(list.length)} apps`, 'neutral');
  if (!list.length) {
    setCardHtml('permissions', emptyLine('No apps declare sensitive permissions.'));
    return;
  }
  drawCardRows('permissions', list.slice(0, DECLARED_ROWS), (x) => row({
    titleHtml: nameHtml(str(x.name)),
    lines: `<div class="prot-chips">${asList(x.perms).map((p) => chip(str(p), false)).join('')}</div>`,
  }));
}
