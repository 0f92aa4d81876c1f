// The Protection view's scan: each card's command in the run's order, and
// the score card that sums up what needs attention.
//
// Takes from 10-view.js: CARD_BADGES, PROT_MODULES, RUN_ORDER, state (protRunning);
// from 11-card-pieces.js: muted, protError, protUnchecked, setProtBadge;
// from 12-card-list.js: setCardHtml;
// from 13-frame.js: renderProtectionShell;
// from 30-report.js: ensureExportButton.

function setScoreCard(num, level, title, sub) {
  $('prot-score-num').textContent = num;
  $('prot-score').dataset.level = level;
  $('prot-score-title').textContent = title;
  $('prot-score-sub').textContent = sub;
}

/** The card's answer; the permissions card falls back to the declared permissions. */
function fetchModule(m) {
  return m.fetch ? m.fetch() : invoke(m.command, {});
}

async function runProtection() {
  if (state.protRunning) return;
  state.protRunning = true;
  const run = $('prot-run');
  try {
    renderProtectionShell();
    $('prot-summary').hidden = false;
    if (run) {
      run.disabled = true;
      run.textContent = 'Scanning…';
    }
    for (const m of PROT_MODULES) {
      setProtBadge(m.id, '…', 'scanning');
      setCardHtml(m.id, muted('Checking…'));
    }
    setScoreCard('…', '', `Scanning your ${DEVICE_NAME}…`, 'Running all protection checks locally.');
    startStageProgress(CARD_BADGES, $('prot-score-title'), 'Scanning');

    let issues = 0;
    let unchecked = 0;
    for (const m of RUN_ORDER) {
      let answer;
      try {
        answer = await fetchModule(m);
      } catch (e) {
        protUnchecked(m.id, e);
        unchecked += 1;
        continue;
      }
      // The sums come first: a card whose drawing fails still counts.
      try { issues += m.weight(answer); } catch { /* a malformed answer counts nothing */ }
      try { unchecked += m.unchecked ? Number(m.unchecked(answer)) || 0 : 0; } catch { /* as above */ }
      try {
        m.render(answer);
      } catch (e) {
        protError(m.id, e);
      }
    }
    stopStageProgress();

    // What could not be checked counts apart: it is never part of an
    // all-clear, and a score with nothing against it but unchecked ground
    // shows no number.
    const score = Math.max(0, 100 - 6 * issues);
    // A score with checks that could not run is never drawn as good: what
    // was not checked may hold more.
    const judged = score >= 85 ? 'good' : score >= 60 ? 'warn' : 'bad';
    const level = judged === 'good' && unchecked > 0 ? 'unchecked' : judged;
    const notRun = `${unchecked} check(s) could not run`;
    if (issues === 0 && unchecked === 0) {
      setScoreCard(String(score), level, `Your ${DEVICE_NAME} looks protected`,
        'No threats found and your security settings look good.');
    } else if (issues === 0) {
      setScoreCard(UNCHECKED_MARK, 'unchecked', notRun,
        `Nothing that was checked needs your attention, but the lines marked ${UNCHECKED_MARK} could not be checked.`);
    } else {
      setScoreCard(String(score), level, `${issues} item(s) need your attention`,
        'Review the cards below — nothing was changed automatically.' + (unchecked > 0 ? ` ${notRun}.` : ''));
    }
  } finally {
    stopStageProgress();
    if (run) {
      run.disabled = false;
      run.textContent = 'Re-scan';
    }
    state.protRunning = false;
    ensureExportButton();
  }
}
