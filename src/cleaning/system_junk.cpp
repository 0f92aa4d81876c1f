#include "cleaning/system_junk.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/sys.h"
#include "base/utf8.h"
#include "services/file_entry.h"
#include "services/folders.h"
#include "services/fs_walk.h"
#include "services/home.h"
#include "services/progress.h"
#include "services/unread_places.h"

namespace kb {

Category junk_category(std::string key, std::string label, const std::string& folder, UnreadPlaces* unread) {
  Category cat{std::move(key), std::move(label), 0, 0, {}};
  if (!sys::exists(folder)) return cat;
  std::string path;
  // Once the list has been cut, its last entry is the 50th largest so far:
  // a file no larger than that can never reach the final 50 (an equal size
  // met later ranks after it), so its text is not even built.
  bool have_floor = false;
  std::uint64_t floor = 0;
  // The folders the walk could not look into, the category's own included:
  // named on one row of its list, never measured as empty.
  UnreadPlaces shut;
  DirWalk w(folder);
  while (const WalkEntry* e = w.next()) {
    if (e->is_error()) {
      if (e->is_unread_folder()) shut.note(e->path(), e->error());
      continue;
    }
    if (e->is_symlink() || e->via_link()) {
      w.skip_dir();
      continue;
    }
    if (scan_cancelled()) break;
    if (!e->is_file()) continue;
    SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
    struct stat st;
    if (!e->stat(st)) continue;
    const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    cat.size += size;
    cat.count += 1;
    if (have_floor && size <= floor) continue;
    path.clear();
    e->append_path(path);
    const std::size_t before = cat.files.size();
    push_capped(cat.files, file_entry(path, size));
    if (cat.files.size() < before) {
      have_floor = true;
      floor = cat.files.back().size;
    }
  }
  std::stable_sort(cat.files.begin(), cat.files.end(),
                   [](const FileEntry& a, const FileEntry& b) { return a.size > b.size; });
  if (cat.files.size() > 50) cat.files.resize(50);
  if (auto why = shut.summary()) cat.files.push_back(FileEntry{utf8_lossy(shut.places().front().path), *why, 0});
  if (unread)
    for (const UnreadPlaces::Place& p : shut.places()) unread->note(p.path, p.err);
  return cat;
}

std::expected<ScanResult, std::string> system_junk_impl() {
  auto home = home_dir();
  if (!home) return std::unexpected("Couldn't locate your home folder.");
  ScanResult res;
  res.root = *home + "/Library";
  const std::string caches = join_path(*home, "Library/Caches");
  const std::string logs = join_path(*home, "Library/Logs");
  UnreadPlaces unread;
  res.categories.push_back(junk_category("caches", "Caches de aplicativos", caches, &unread));
  res.categories.push_back(junk_category("logs", "Logs", logs, &unread));
  // Neither folder could be looked into: there is nothing to answer with.
  const auto places = unread.places();
  const auto is_root = [&](const UnreadPlaces::Place& p) { return p.path == caches || p.path == logs; };
  const bool caches_there = sys::exists(caches), logs_there = sys::exists(logs);
  if (!places.empty() && std::count_if(places.begin(), places.end(), is_root) == caches_there + logs_there)
    return std::unexpected(unread.failure());
  for (const auto& c : res.categories) {
    res.total_size += c.size;
    res.file_count += c.count;
  }
  return res;
}

}  // namespace kb
