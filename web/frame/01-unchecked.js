// A check that could not run (its tool missing, hung or answering nonsense)
// gives no verdict. The back end says so in the texts an answer already has:
// an audit line's status reads NOT_CHECKED and its detail "Couldn't check —
// <why>"; a command whose whole answer rests on such a run fails with the
// reason. The page draws it apart from both ✓ and ✗ (the UNCHECKED_MARK in
// the --unchecked colour), and a summary counts it apart and says so: it never
// adds to an all-clear.
const NOT_CHECKED = 'Not checked';
const COULDNT_CHECK = 'Couldn\'t check — ';
const UNCHECKED_MARK = '?';

/** Whether an answer's record reads that its check could not run. */
function isUnchecked(item) {
  return !!item && typeof item === 'object' && item.status === NOT_CHECKED;
}

/** Whether a record's text says its check could not run ("Couldn't check — …"). */
function isUncheckedText(text) {
  return typeof text === 'string' && text.startsWith(COULDNT_CHECK);
}

/** "Couldn't check — <reason>", for a check whose command failed. */
function uncheckedText(reason) {
  const why = messageOf(reason);
  return why.startsWith(COULDNT_CHECK) ? why : COULDNT_CHECK + why;
}
