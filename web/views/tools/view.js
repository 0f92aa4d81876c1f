// The Tools view: a grid of one-click maintenance tools. Each card asks
// first, runs its command, shows the answer in a toast and, a moment after
// the call ends, reads "Run" again. Empty Trash hands over to the Trash view's
// emptying, which asks its own question.

const {
  $, invoke, messageOf, toast, confirmAction, escapeHtml, viewApi, onBoot,
} = window.keelbrix;

const TOOLS = Object.freeze([
  { id: 'flush_dns', icon: '🌐', name: 'Flush DNS cache', desc: 'Reset the system DNS resolver cache.' },
  { id: 'quicklook', icon: '🖼️', name: 'Rebuild QuickLook', desc: 'Refresh broken file preview thumbnails.' },
  { id: 'restart_finder', icon: '🗂️', name: 'Restart Finder', desc: 'Relaunch Finder to fix glitches.' },
  { id: 'restart_dock', icon: '📱', name: 'Restart Dock', desc: 'Relaunch the Dock and Mission Control.' },
  { id: 'purge_clipboard', icon: '📋', name: 'Clear clipboard', desc: 'Wipe whatever is currently copied.' },
  { id: 'rebuild_launchservices', icon: '🧩', name: 'Rebuild “Open With”', desc: 'Fix duplicate or wrong app entries in Open With.' },
  { id: 'flush_font_cache', icon: '🔤', name: 'Clear font caches', desc: 'Fix garbled or missing fonts in apps.' },
  { id: 'flush_mdns', icon: '📡', name: 'Restart mDNS', desc: 'Fix Bonjour / local network discovery.' },
  { id: 'reclaim_snapshots', icon: '🧊', name: 'Reclaim disk snapshots', desc: 'Free “purgeable” space held by Time Machine local snapshots.' },
  { id: 'dup_apps', icon: '📦', name: 'Find duplicate apps', desc: 'Spot apps installed in more than one place wasting a full copy.' },
  { id: 'sim_cleanup', icon: '📲', name: 'Clean iOS Simulators', desc: 'Remove unavailable Simulator runtimes and devices (Xcode).' },
  { id: 'lang_scan', icon: '🌍', name: 'Scan language files', desc: 'Measure unused .lproj localizations across your apps.' },
  { id: 'wipe_free_space', icon: '🧯', name: 'Wipe free space', desc: "Overwrite free space so previously-deleted files can't be recovered (Windows)." },
  { id: 'empty_trash', icon: '🗑️', name: 'Empty Trash', desc: 'Permanently remove items in the Trash.', danger: true },
]);

const WIPE_QUESTION = 'Wipe free space now?\n\nThis overwrites unused disk space so previously-deleted files ' +
  "can't be recovered. On Windows it can take a while; your own files aren't touched.";
const RESET_MS = 1600;

function renderTools() {
  const grid = $('tools-grid');
  if (!grid) return;
  grid.innerHTML = TOOLS.map((t) => `<button type="button" class="tool-card${t.danger ? ' danger' : ''}" id="tool-${t.id}">
      <span class="tool-ic" aria-hidden="true">${t.icon}</span>
      <b class="tool-name">${escapeHtml(t.name)}</b>
      <span class="tool-desc">${escapeHtml(t.desc)}</span>
      <span class="tool-run">Run</span></button>`).join('');
  for (const t of TOOLS) $(`tool-${t.id}`)?.addEventListener('click', () => { pressTool(t); });
}

async function pressTool(tool) {
  const card = $(`tool-${tool.id}`);
  if (!card || card.classList.contains('running')) return;
  if (tool.id === 'empty_trash') {
    viewApi('trash')?.emptyTrash?.();
    return;
  }
  if (tool.id === 'wipe_free_space') {
    if (!(await confirmAction(WIPE_QUESTION))) return;
    await runCard(card, () => invoke('wipe_free_space', {}));
    return;
  }
  if (!(await confirmAction(`Run “${tool.name}”?`))) return;
  await runCard(card, () => invoke('run_tool', { id: tool.id }));
  // Thinned snapshots change what the dashboard says can be freed, even after a failure part way.
  if (tool.id === 'reclaim_snapshots') viewApi('care')?.refreshFigures?.();
}

async function runCard(card, start) {
  const label = card.querySelector('.tool-run');
  card.classList.add('running');
  if (label) label.textContent = 'Running…';
  try {
    const answer = await start();
    toast(String(answer ?? ''), 'success');
    if (label) label.textContent = 'Done ✓';
  } catch (e) {
    toast(messageOf(e), 'error');
    if (label) label.textContent = 'Run';
  }
  setTimeout(() => {
    card.classList.remove('running');
    if (label) label.textContent = 'Run';
  }, RESET_MS);
}

onBoot('tools', renderTools);
