// A small page that proves the shell: window buttons, one command, tray-nav.
const shell = window.kbShell;
const $ = (id) => document.getElementById(id);

function wire() {
  if (!shell) {
    $('status').textContent = 'No shell.';
    return;
  }
  $('win-close').addEventListener('click', () => shell.window.close());
  $('win-min').addEventListener('click', () => shell.window.minimize());
  $('win-max').addEventListener('click', () => shell.window.toggleMaximize());
  shell.listen('tray-nav', (e) => {
    if (typeof e.payload === 'string') $('nav').textContent = 'View: ' + e.payload;
  });
  shell.invoke('scan_progress', {}).then(
    (p) => { $('status').textContent = 'Back end ready (' + p.done + ' items).'; },
    (message) => { $('status').textContent = 'Back end failed: ' + message; });
}

wire();
