// The Protection view: a card's rows. A card whose rows come from a list
// draws them as a windowed list in its body, between markup of its own above
// and below them: the body scrolls, so it is the list's scroller, and only the rows in and near its
// sight are in the page. The bottom fade of the body follows its scroll
// position alone (view.css), whatever rows are drawn. A row's button carries
// the place of its record in the list (data-i); the body's one click
// listener (wired with the shell) acts on that record, and a row's busy look
// is kept with the record, so a row drawn again shows it too.
//
// Takes from 10-view.js: esc, state (cardRows, privacyTicked, rowBusy), str;
// from 11-card-pieces.js: cardBody, fireAndForget, once;
// from 16-privacy.js: cleanProtPrivacy;
// from 22-security.js: onHarden.

/** Fills a card's body with markup of its own (a message, an empty line), in place of its rows. */
function setCardHtml(id, html) {
  state.cardRows.get(id)?.list.stop();
  state.cardRows.delete(id);
  const body = cardBody(id);
  if (!body) return;
  body.innerHTML = html;
  // A back-end text names its programs between backticks: shown as code.
  showCodeIn(body);
}

/** Fills a card's body: headHtml, then a row per item (rowHtml(item, i)), then tailHtml. */
function drawCardRows(id, items, rowHtml, { headHtml = '', tailHtml = '' } = {}) {
  setCardHtml(id, `${headHtml}<div class="prot-rows" role="list"></div>${tailHtml}`);
  const box = cardBody(id)?.querySelector('.prot-rows');
  if (box) state.cardRows.set(id, { list: windowList(box, items, rowHtml, { wire: showCodeIn }), rowHtml });
}

/** The record the row of this button (or box) was drawn from, if it is one of the card's rows. */
function rowRecord(id, el) {
  const i = Number(el.dataset.i);
  return el.dataset.i === undefined ? undefined : state.cardRows.get(id)?.list.items[i];
}

/** A row's button for record i; disabled and saying what runs while work for the record runs. */
function rowButton(classes, label, i, record, attrs = '') {
  const busy = state.rowBusy.get(record);
  return `<button type="button" class="${classes}" data-i="${i}"${attrs}${busy ? ' disabled' : ''}>` +
    `${escapeHtml(busy ?? label)}</button>`;
}

/** Shows the button of a record's row busy saying label, or (label null) as it was. */
function setRowBusy(id, record, label) {
  if (label === null) state.rowBusy.delete(record);
  else state.rowBusy.set(record, label);
  state.cardRows.get(id)?.list.redraw();
}

/** Takes a record's row out of a card. */
function dropRow(id, record) {
  const shown = state.cardRows.get(id);
  if (shown) shown.list.set(shown.list.items.filter((x) => x !== record));
}

const revealButton = (record, i) =>
  rowButton('btn btn-small prot-reveal', 'Reveal', i, record, ` data-path="${esc(record.path)}"`);

/** What a card's buttons do: each acts on the record its row was drawn from. */
function onCardClick(m, e) {
  const button = e.target.closest('button');
  if (!button) return;
  const record = rowRecord(m.id, button);
  const is = (c) => button.classList.contains(c);
  if (is('prot-harden')) {
    onHarden(button, record);
  } else if (is('prot-priv-clean')) {
    once(button, () => cleanProtPrivacy(button));
  } else if (record) {
    if (is('prot-reveal')) invoke('reveal_path', { path: str(record.path) }).catch((err) => toast(messageOf(err), 'error'));
    else if (is('prot-settings')) fireAndForget('open_security_settings', { pane: str(record.key) });
    else if (is('prot-remove') && m.remove) once(record, () => m.remove(record));
  }
}

/** A tick of the privacy card: kept by the category's key. */
function onPrivacyTick(e) {
  const box = e.target.closest('.prot-priv-chk');
  const category = box && rowRecord('privacy', box);
  if (!category) return;
  if (box.checked) state.privacyTicked.add(str(category.key));
  else state.privacyTicked.delete(str(category.key));
}
