// The Activity Monitor and Focus Boost: two views over the same process
// snapshot, sharing their gauges and row icons. This folder is one scope.

const {
  $, setText, finiteNumber, invoke, messageOf, toast, confirmAction, escapeHtml, formatBytes, wait, registerView,
  onBoot,
} = window.keelbrix;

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
