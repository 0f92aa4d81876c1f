// The CPU and memory gauges and the app rows' icons, drawn alike by the
// Activity Monitor and Focus Boost from a process snapshot.

/**
 * The CPU and memory gauges' texts for one snapshot. A figure the probe could
 * not read comes as null (a CPU share that is no number, a memory size or the
 * memory in use that no tool gave) and shows as "—" with an empty bar, never
 * as "0 B".
 */
function gaugeFigures(snap) {
  const cpu = Number.isFinite(snap.cpu) ? snap.cpu : null;
  const used = finiteNumber(snap.mem_used);
  const total = finiteNumber(snap.mem_total);
  const memKnown = used > 0 && total > 0;
  const memPct = memKnown ? Math.round((used / total) * 100) : 0;
  return {
    cpuText: cpu === null ? '—' : `${Math.round(cpu)}%`,
    cpuBar: cpu ?? 0,
    memPctText: memKnown ? `${memPct}%` : '—',
    memBar: memPct,
    memOfText: memKnown ? `${formatBytes(used)} of ${formatBytes(total)}` : '—',
  };
}

/** A gauge's bar at this share, 0 to 100. */
function setBar(id, percent) {
  const el = $(id);
  if (el) el.style.width = `${Math.max(0, Math.min(100, percent))}%`;
}

/** The app's icon as an image when it is a data URL of a picture, else the gear. */
function iconHtml(icon) {
  if (typeof icon === 'string' && icon.startsWith('data:image/')) {
    return `<img class="mon-icon" src="${escapeHtml(icon)}" alt="">`;
  }
  return '<span class="mon-icon gear" aria-hidden="true">⚙️</span>';
}
