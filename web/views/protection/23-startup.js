// What starts on its own: the Startup & Persistence and the Scripts & Cron
// cards.
//
// Takes from 10-view.js: countOf, esc, str;
// from 11-card-pieces.js: emptyLine, pill, setProtBadge;
// from 12-card-list.js: drawCardRows, revealButton, setCardHtml;
// from 20-card-rows.js: detailLine, records, row;
// from 21-threats.js: couldntCheck, uncheckedPill.

// ---------------------------------------------------------------------------
// Startup & Persistence, with the items new since the last scan.

const PERSIST_KEY = 'keelbrix.persistSnapshot';

const SIGNING_PILLS = Object.freeze({
  ok: ['low', 'signed'],
  unsigned: ['high', 'unsigned'],
  missing: ['high', 'missing binary'],
  none: ['med', 'no target'],
  restricted: ['low', 'system'],
  unknown: ['med', 'unverified'],
  [NOT_CHECKED]: ['unchecked', 'not checked'],
});

function readPersistSnapshot() {
  try {
    const v = JSON.parse(storageGet(PERSIST_KEY));
    return asList(v).filter((k) => typeof k === 'string');
  } catch {
    return [];
  }
}

function renderPersistence(answer) {
  const list = records(answer);
  const keys = list.map((x) => `${str(x.location)}|${str(x.name)}`);
  const before = readPersistSnapshot();
  const seen = new Set(before);
  const isNew = keys.map((k) => before.length > 0 && !seen.has(k));
  try { storageSet(PERSIST_KEY, JSON.stringify(keys)); } catch { /* marks only */ }

  const fresh = isNew.filter(Boolean).length;
  const review = countOf(list, (x) => x.signing === 'unsigned' || x.suspicious === true);
  const unchecked = countOf(list, (x) => x.signing === NOT_CHECKED);
  const kind = fresh || review ? 'warn' : unchecked ? 'unchecked' : list.length ? 'neutral' : 'good';
  if (fresh) setProtBadge('persistence', `${fresh} new`, kind);
  else if (review) setProtBadge('persistence', `${review} to review`, kind);
  else if (unchecked) setProtBadge('persistence', `${unchecked} not checked`, kind);
  else setProtBadge('persistence', `${list.length} item(s)`, kind);

  if (!list.length) {
    setCardHtml('persistence', emptyLine('✓ No third-party startup items found.'));
    return;
  }
  drawCardRows('persistence', list, (x, i) => {
    const [style, text] = SIGNING_PILLS[Object.hasOwn(SIGNING_PILLS, x.signing) ? x.signing : 'unknown'];
    const where = `${str(x.location)} · ${str(x.program) || str(x.path)}`;
    return row({
      titleHtml: nameHtml(str(x.name)),
      pills: pill(style, text) +
        (x.suspicious === true ? pill('high', 'suspicious location') : '') +
        (isNew[i] ? pill('high', 'new since last scan') : ''),
      lines: detailLine(`${nameHtml(str(x.location))} · ${nameHtml(str(x.program) || str(x.path))}`, escapeHtml(where)),
      actions: revealButton(x, i),
    });
  });
}

// ---------------------------------------------------------------------------
// Scripts & Cron.

function renderScripts(answer) {
  const list = records(answer);
  const suspicious = countOf(list, (x) => x.suspicious === true);
  const unchecked = countOf(list, (x) => couldntCheck(x.detail));
  if (suspicious) setProtBadge('scripts', `${suspicious} to review`, 'warn');
  else if (unchecked) setProtBadge('scripts', `${unchecked} not checked`, 'unchecked');
  else if (list.length) setProtBadge('scripts', String(list.length), 'neutral');
  else setProtBadge('scripts', 'Clean', 'good');
  if (!list.length) {
    setCardHtml('scripts', emptyLine('✓ No cron jobs or risky shell-startup lines found.'));
    return;
  }
  drawCardRows('scripts', list, (x, i) => row({
    icon: '📜',
    titleHtml: nameHtml(str(x.source)),
    pills: x.suspicious === true ? pill('high', 'suspicious') : couldntCheck(x.detail) ? uncheckedPill() : pill('low', 'info'),
    lines: detailLine(esc(x.detail), esc(x.detail)),
    actions: str(x.path) ? revealButton(x, i) : '',
  }));
}
