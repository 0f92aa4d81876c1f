// The Network card: what is listening for incoming connections.
//
// Takes from 10-view.js: countOf, esc, str;
// from 11-card-pieces.js: emptyLine, pill, setProtBadge;
// from 12-card-list.js: drawCardRows, setCardHtml;
// from 20-card-rows.js: detailLine, records, row.

function renderNetwork(answer) {
  const list = records(answer);
  const exposed = countOf(list, (x) => x.exposed === true);
  if (exposed) setProtBadge('network', `${exposed} exposed`, 'warn');
  else if (list.length) setProtBadge('network', `${list.length} local`, 'neutral');
  else setProtBadge('network', 'None', 'good');
  if (!list.length) {
    setCardHtml('network', emptyLine('✓ Nothing is listening for incoming connections.'));
    return;
  }
  const headHtml = exposed
    ? `<div class="prot-notice">⚠️ <b>${exposed}</b> service(s) are reachable from your network — make sure that's intentional.</div>`
    : '';
  drawCardRows('network', list, (x) => row({
    titleHtml: nameHtml(str(x.name)),
    pills: x.exposed === true ? pill(x.risky === true ? 'high' : 'med', 'exposed') : pill('low', 'local only'),
    lines: (str(x.service) ? detailLine(esc(x.service)) : '') + detailLine(`PID ${esc(x.pid)}`),
    sideHtml: `port ${esc(x.port)}`,
  }), { headHtml });
}
