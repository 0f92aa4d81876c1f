// What came in through the browsers: the Browser Extensions and the Recent
// Downloads cards.
//
// Takes from 10-view.js: countOf, esc, str;
// from 11-card-pieces.js: cardBody, emptyLine, pill, setProtBadge;
// from 12-card-list.js: drawCardRows, revealButton, setCardHtml;
// from 20-card-rows.js: detailLine, records, removeButton, removeToTrash, row;
// from 21-threats.js: couldntCheck, uncheckedPill.

// ---------------------------------------------------------------------------
// Browser Extensions.

const RISK_KINDS = ['high', 'med', 'low'];

function renderExtensions(answer) {
  const list = records(answer);
  const high = countOf(list, (x) => x.risk === 'high');
  if (high) setProtBadge('extensions', `${high} high-risk`, 'warn');
  else setProtBadge('extensions', String(list.length), 'neutral');
  if (!list.length) {
    setCardHtml('extensions', emptyLine('No browser extensions found.'));
    return;
  }
  drawCardRows('extensions', list, (x, i) => {
    const reasons = asList(x.reasons).map(str).filter((r) => r !== '');
    return row({
      titleHtml: nameHtml(str(x.name)),
      pills: pill(RISK_KINDS.includes(x.risk) ? x.risk : 'low', x.flagged === true ? 'malicious' : `${str(x.risk)} risk`),
      lines: detailLine(esc(x.browser)) +
        detailLine(reasons.length ? escapeHtml(reasons.join(' · ')) : 'No sensitive permissions requested.'),
      actions: removeButton(x, i),
    });
  }, { tailHtml: `<div class="prot-why">${whyHtml(WHY.extensions)}</div>` });
  wireWhyToggles(cardBody('extensions'));
}

function removeExtension(x) {
  return removeToTrash('extensions', x,
    `Remove the extension “${isolate(str(x.name))}”?\nIts files move to the Trash. Quit the browser first so it doesn't restore them.`,
    'Extension moved to Trash (reversible).', 'Couldn\'t remove — the browser may have it locked.');
}

// ---------------------------------------------------------------------------
// Recent Downloads.

/** The host of a web address: without its scheme, cut before the first "/". */
function originHost(origin) {
  return origin.replace(/^https?:\/\//, '').split('/')[0];
}

function downloadWhen(days) {
  const d = Number(days) || 0;
  if (d <= 0) return 'today';
  if (d === 1) return 'yesterday';
  return `${d}d ago`;
}

// An entry whose quarantine mark could not be read says why in its source.
function renderDownloads(answer) {
  const list = records(answer);
  const risky = countOf(list, (x) => x.risky === true);
  const unchecked = countOf(list, (x) => couldntCheck(x.source));
  if (!list.length) setProtBadge('downloads', 'None', 'neutral');
  else if (risky) setProtBadge('downloads', `${risky} installer(s)`, 'warn');
  else if (unchecked) setProtBadge('downloads', `${unchecked} not checked`, 'unchecked');
  else setProtBadge('downloads', String(list.length), 'neutral');
  if (!list.length) {
    setCardHtml('downloads', emptyLine('✓ No recently downloaded files need review.'));
    return;
  }
  drawCardRows('downloads', list, (x, i) => {
    const origin = str(x.origin);
    const unchecked = couldntCheck(x.source);
    const source = unchecked ? '' : str(x.source);
    let from = unchecked ? detailLine(esc(x.source)) : '';
    if (origin) {
      from += detailLine(`from ${escapeHtml(originHost(origin))}${source ? ` · via ${escapeHtml(source)}` : ''}`, escapeHtml(origin));
    } else if (source) {
      from += detailLine(`downloaded via ${escapeHtml(source)}`);
    }
    return row({
      titleHtml: nameHtml(str(x.name)),
      pills: (x.risky === true ? pill('med', 'installer') : '') + (unchecked ? uncheckedPill() : ''),
      lines: from + detailLine(`${downloadWhen(x.days)} · ${esc(x.kind)}`),
      sideHtml: formatBytes(x.size),
      actions: revealButton(x, i),
    });
  });
}
