// The Protection view's scan: each card's command in the run's order, and
// the score card that sums up what needs attention.
//
// Takes from 10-view.js: CARD_BADGES, PROT_MODULES, RUN_ORDER, state (protMissed, protRunning);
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
    // What the checks that could not run count against the score, and their names.
    let missedWeight = 0;
    state.protMissed = [];
    for (const m of RUN_ORDER) {
      let answer;
      try {
        answer = await fetchModule(m);
      } catch (e) {
        protUnchecked(m.id, e);
        missedWeight += m.each;
        state.protMissed.push(`${m.title} · ${uncheckedText(e)}`);
        continue;
      }
      // The sums come first: a card whose drawing fails still counts.
      try { issues += m.weight(answer); } catch { /* a malformed answer counts nothing */ }
      try {
        const missed = asList(m.unchecked(answer));
        missedWeight += m.missedWeight ? m.missedWeight(answer) : m.each * missed.length;
        for (const what of missed) state.protMissed.push(`${m.title} · ${what}`);
      } catch { /* as above */ }
      try {
        m.render(answer);
      } catch (e) {
        protError(m.id, e);
      }
    }
    stopStageProgress();

    // A check that could not run counts as the issue it may have found, so
    // the score is never better for it; the card says how many did not run,
    // and it never reads as good while one did not.
    const unchecked = state.protMissed.length;
    const score = Math.max(0, 100 - 6 * (issues + missedWeight));
    const judged = score >= 85 ? 'good' : score >= 60 ? 'warn' : 'bad';
    const level = judged === 'good' && unchecked > 0 ? 'unchecked' : judged;
    const notRun = `${unchecked} check(s) could not run`;
    const counted = 'each counts against the score as an issue';
    if (issues === 0 && unchecked === 0) {
      setScoreCard(String(score), level, `Your ${DEVICE_NAME} looks protected`,
        'No threats found and your security settings look good.');
    } else if (issues === 0) {
      setScoreCard(String(score), level, notRun,
        `Nothing that was checked needs your attention, but the lines marked ${UNCHECKED_MARK} could not be checked: ${counted}.`);
    } else {
      setScoreCard(String(score), level, `${issues} item(s) need your attention`,
        'Review the cards below — nothing was changed automatically.' + (unchecked > 0 ? ` ${notRun}: ${counted}.` : ''));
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
