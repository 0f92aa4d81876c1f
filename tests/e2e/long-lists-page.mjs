// Canned answers of long lists, shared by the page tests of long lists and
// the page benchmark (bench/page_lists.mjs): n rows of each list command's answer,
// with names and sizes that differ from row to row.

export const KiB = 1024;
export const MiB = 1024 ** 2;
export const GiB = 1024 ** 3;

/** A small real JPEG, as image_thumb answers it. */
export const THUMB = 'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/2wBDAQMDAwQDBAgEBAgQCwkLEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBD/wAARCAAIAAgDAREAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAAB//EABQQAQAAAAAAAAAAAAAAAAAAAAD/xAAUAQEAAAAAAAAAAAAAAAAAAAAH/8QAFBEBAAAAAAAAAAAAAAAAAAAAAP/aAAwDAQACEQMRAD8AJzmLH//Z';

/** The local date `days` days before today, as YYYY-MM-DD. */
export function daysAgo(days) {
  const d = new Date();
  d.setDate(d.getDate() - days);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

/**
 * Duplicate groups of `perGroup` files each (a count, or a function of the
 * group's index g answering its count), largest first as the finders answer
 * them; group g's files are /bench/<dir>/g<g>/<name>-<g>-<i>.<ext>.
 */
export function dupeGroups(groups, { perGroup = 2, dir = 'Documents', name = 'copy', ext = 'bin' } = {}) {
  return Array.from({ length: groups }, (_, g) => {
    const size = (groups - g) * 1000;
    const count = typeof perGroup === 'function' ? perGroup(g) : perGroup;
    const files = Array.from({ length: count }, (_, i) => ({
      path: `/bench/${dir}/g${g}/${name}-${g}-${i}.${ext}`, name: `${name}-${g}-${i}.${ext}`, size,
    }));
    return { size, wasted: size * (count - 1), files };
  });
}

/** A scan_folder answer: `perCategory` files in each of junk, large and old. */
export function folderScan(perCategory, root = '/bench/Downloads') {
  const keys = [['junk', 'Junk'], ['large', 'Large files'], ['old', 'Old files']];
  const categories = keys.map(([key, label], k) => {
    const files = Array.from({ length: perCategory }, (_, i) => ({
      path: `${root}/${key}/f${i}.dat`, name: `${key}-${i}.dat`, size: (perCategory - i) * 100 + k,
    }));
    return { key, label, size: files.reduce((s, f) => s + f.size, 0), count: perCategory, files };
  });
  return {
    root, total_size: categories.reduce((s, c) => s + c.size, 0), file_count: perCategory * 3, dir_count: 0,
    by_type: [{ ext: 'dat', size: categories.reduce((s, c) => s + c.size, 0), count: perCategory * 3 }],
    categories,
  };
}

/** A mail_attachments answer of n attachments, biggest first. */
export function mailScan(n) {
  const files = Array.from({ length: n }, (_, i) => ({
    path: `/bench/Library/Mail/V10/INBOX.mbox/Attachments/${i}/report-${i}.pdf`, name: `report-${i}.pdf`, size: (n - i) * KiB,
  }));
  return { files, count: n, total: files.reduce((s, f) => s + f.size, 0) };
}

/** A list_apps answer of n apps: ages of 0 to 999 days, every seventh app of unknown age. */
export function appList(n) {
  return Array.from({ length: n }, (_, i) => ({
    name: `App ${i}`, path: `/Applications/App ${i}.app`, size: (i % 97) * 10 * MiB + i,
    bundle_id: `com.bench.app${i}`, icon: '',
    last_used: i % 7 === 0 ? 'Usage unknown' : daysAgo((i * 37) % 1000), unused: false,
  }));
}

/** A startup_entries answer of n items, every third one off. */
export function startupEntries(n) {
  const kinds = ['agent', 'login', 'startup'];
  return Array.from({ length: n }, (_, i) => ({
    kind: kinds[i % 3], id: `com.bench.item${i}`, name: `com.bench.item${i}`,
    detail: `/Library/LaunchAgents/com.bench.item${i}.plist`, enabled: i % 3 !== 2,
  }));
}

/** A system_monitor answer of n process groups; `tick` moves the figures of every tenth group. */
export function monitorSnapshot(n, tick = 0) {
  const procs = Array.from({ length: n }, (_, i) => {
    const moved = i % 10 === tick % 10 ? tick : 0;
    return {
      name: `proc-${i}`, icon: '', cpu: i < 50 ? 50 - i + (moved % 3) : 0,
      mem: (n - i) * MiB + moved * KiB, pids: i % 5 === 0 ? [10000 + i, 20000 + i] : [10000 + i],
    };
  });
  return { cpu: 42, mem_used: 8 * GiB, mem_total: 16 * GiB, procs };
}

/** A focus_state answer of n apps. */
export function focusState(n) {
  const apps = Array.from({ length: n }, (_, i) => ({
    name: `Heavy ${i}`, icon: '', cpu: (n - i) / 100, mem: (n - i) * MiB, pids: [30000 + 2 * i, 30001 + 2 * i],
  }));
  return { cpu: 42, mem_used: 8 * GiB, mem_total: 16 * GiB, apps };
}

/**
 * A scan_cleanup answer of n categories, largest first, each with one path;
 * every even one is safe (ticked at first, freed for good).
 */
export function cleanupReport(n) {
  const categories = Array.from({ length: n }, (_, i) => ({
    key: `cat-${i}`, label: `Category ${i}`, description: `Caches of tool ${i}`,
    size: (n - i) * KiB, count: 1, safe: i % 2 === 0, paths: [`/bench/Library/Caches/cat-${i}`],
  }));
  return { total: categories.reduce((s, c) => s + c.size, 0), categories };
}

/** A scan_dev_junk answer of n projects' node_modules, largest first. */
export function devJunkList(n) {
  return Array.from({ length: n }, (_, i) => ({
    path: `/bench/code/p${i}/node_modules`, kind: 'node_modules (JS deps)', size: (n - i) * MiB,
  }));
}

/** A trash_items answer of n items, largest first; every third one on a volume. */
export function trashItems(n) {
  return Array.from({ length: n }, (_, i) => ({
    name: `item-${i}.bin`, path: `/bench/.Trash/item-${i}.bin`, size: (n - i) * KiB,
    location: i % 3 === 2 ? 'Backup' : 'This Mac',
  }));
}

/** A recent_removals answer of n entries, newest first; every third one can't be put back. */
export function removals(n) {
  const now = Math.floor(Date.now() / 1000);
  return Array.from({ length: n }, (_, i) => ({
    original: `/bench/Documents/r${i}.txt`, trashed: `/bench/.Trash/r${i}.txt`, name: `r${i}.txt`,
    size: (n - i) * KiB, ts: now - i, recoverable: i % 3 !== 2,
    reason: i % 3 === 2 ? 'A file already exists at the original location' : '',
  }));
}

/** A folder_sizes answer for `current` with n entries, largest first; every even one a folder. */
export function folderSizes(n, current = '/bench') {
  const entries = Array.from({ length: n }, (_, i) => ({
    name: `entry-${i}`, path: `${current}/entry-${i}`, size: (n - i) * KiB, is_dir: i % 2 === 0,
  }));
  return { current, parent: '/', total: entries.reduce((s, e) => s + e.size, 0), entries };
}
