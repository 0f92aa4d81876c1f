#include "cleaning/cleanup_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/time.h"
#include "base/utf8.h"
#include "cleaning/cleanup_categories.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/measure_parallel.h"
#include "services/process.h"
#include "services/unread_places.h"

namespace kb {

namespace {

// One child of a root: the path to measure (the file system's bytes) and
// whether it is a folder.
struct Child {
  std::string path;
  bool is_dir;
};

// Notes in unread the folder that kept dir from being listed: the topmost of
// dir and the folders above it that cannot be listed either (when
// ~/Library/Caches cannot be read, neither can any root below it, which may
// not even be there), once.
void note_unread(const std::string& dir, std::vector<std::string>& unread) {
  std::string place = dir;
  for (auto parent = parent_path(place); parent && !parent->empty() && *parent != place; parent = parent_path(place)) {
    if (!sys::unopenable_dir(std::string(*parent))) break;
    place = std::string(*parent);
  }
  if (std::find(unread.begin(), unread.end(), place) == unread.end()) unread.push_back(std::move(place));
}

// The children of root in listing order, links and unreadable entries left
// out. A root that is there but cannot be listed is noted in unread.
std::vector<Child> list_children(const std::string& root, std::vector<std::string>& unread) {
  std::vector<Child> out;
  auto entries = sys::list_dir(root);  // follows a root that is a link
  if (!entries) {
    if (!nothing_there(entries.error())) note_unread(root, unread);
    return out;
  }
  for (const auto& e : *entries) {
    if (e.type == sys::FileType::symlink || e.type == sys::FileType::unknown) continue;
    out.push_back({join_path(root, e.name), e.type == sys::FileType::directory});
  }
  return out;
}

void add_entry(CleanCat& c, const std::string& raw_path, std::uint64_t size) {
  if (size == 0) return;
  c.paths.push_back(utf8_lossy(raw_path));
  c.sizes.push_back(size);
  c.size += size;
}

// The paths of the entries kept so far. An entry lies inside a taken path T
// exactly when T is the entry itself or the part of the entry before one of
// its slashes.
class TakenPaths {
 public:
  bool covers(std::string_view p) const {
    if (taken_.contains(p)) return true;
    for (std::size_t i = p.find('/'); i != std::string_view::npos; i = p.find('/', i + 1))
      if (i > 0 && taken_.contains(p.substr(0, i))) return true;
    return false;
  }
  void take(std::string p) { taken_.insert(std::move(p)); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> taken_;
};

// Measures the candidates (raw paths) and appends those of size > 0. With a
// taken set, a candidate that lies inside an entry kept before it is left out
// before it is measured. The rest are measured together and then checked
// again in order, each kept one taken at once, which gives what measuring
// them one at a time would (the children of one folder never lie inside one
// another, so the second check only matters for file lists and for names
// that differ only in invalid bytes).
void add_measured(CleanCat& c, std::vector<std::string> raw, SizePool* pool, TakenPaths* taken,
                  UnreadPlaces* deep = nullptr) {
  std::vector<std::string> texts;
  if (taken) {
    std::vector<std::string> open;
    for (auto& p : raw) {
      std::string text = utf8_lossy(p);
      if (taken->covers(text)) continue;
      open.push_back(std::move(p));
      texts.push_back(std::move(text));
    }
    raw = std::move(open);
  }
  std::vector<std::uint64_t> sizes;
  if (pool) {
    sizes = pool->entry_sizes(raw, deep);
  } else {
    for (const auto& p : raw) sizes.push_back(entry_size(p));
  }
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (sizes[i] == 0) continue;
    // Two raw names can make one text once invalid bytes are replaced.
    if (taken && taken->covers(texts[i])) continue;
    add_entry(c, raw[i], sizes[i]);
    if (taken) taken->take(std::move(texts[i]));
  }
}

// The note of a category that could not look into the folders in unread:
// "Couldn't check — Keelbrix couldn't read ~/Library/Caches." (and how many
// more), "" when it read them all.
std::string unread_note(const std::vector<std::string>& unread) {
  if (unread.empty()) return "";
  std::string why = "Keelbrix couldn't read " + shown_path(unread.front());
  if (const std::size_t more = unread.size() - 1; more > 0)
    why += " and " + std::to_string(more) + (more == 1 ? " more folder" : " more folders");
  return couldnt_check(why + ".");
}

CleanCat folder_cat(std::string key, std::string label, std::string description, bool safe,
                    const std::vector<std::string>& roots, SizePool& pool, TakenPaths* taken,
                    std::vector<std::string> unread = {}) {
  CleanCat c{std::move(key), std::move(label), std::move(description), 0, 0, safe, {}};
  for (const std::string& root : roots) {
    std::vector<std::string> paths;
    for (auto& ch : list_children(root, unread)) {
      if (touches_own_folder(ch.path)) continue;
      // A folder that cannot be opened would measure 0 and drop out as if
      // it were empty.
      if (ch.is_dir && sys::unopenable_dir(ch.path)) {
        note_unread(ch.path, unread);
        continue;
      }
      paths.push_back(std::move(ch.path));
    }
    // The folders shut deeper inside the entries: those entries measured
    // in part, and the category says so.
    UnreadPlaces deep;
    add_measured(c, std::move(paths), &pool, taken, &deep);
    for (const UnreadPlaces::Place& p : deep.places()) note_unread(p.path, unread);
  }
  c.count = c.paths.size();
  c.note = unread_note(unread);
  return c;
}

CleanCat file_list_cat(std::string key, std::string label, std::string description,
                       const std::vector<std::string>& files, TakenPaths* taken,
                       const std::vector<std::string>& unread = {}) {
  CleanCat c{std::move(key), std::move(label), std::move(description), 0, 0, false, {}};
  add_measured(c, files, nullptr, taken);
  c.count = c.paths.size();
  c.note = unread_note(unread);
  return c;
}

// The folders a category's finder lists that are there but cannot be listed.
std::vector<std::string> unreadable_finder_folders(const CleanupCategory& def, const std::string& home) {
  std::vector<std::string> unread;
  for (std::string& dir : category_finder_folders(def, home))
    if (sys::unopenable_dir(dir)) note_unread(dir, unread);
  return unread;
}

}  // namespace

std::vector<std::uint64_t> measure_entries(const std::vector<std::string>& paths, std::optional<unsigned> processors) {
  SizePool pool(processors);
  return pool.entry_sizes(paths);
}

CleanCat build_clean_cat(std::string key, std::string label, std::string description, bool safe,
                         const std::vector<std::string>& roots) {
  SizePool pool(available_processors());
  return folder_cat(std::move(key), std::move(label), std::move(description), safe, roots, pool, nullptr);
}

CleanCat build_clean_cat_paths(std::string key, std::string label, std::string description,
                               const std::vector<std::string>& files) {
  return file_list_cat(std::move(key), std::move(label), std::move(description), files, nullptr);
}

void dedupe_clean_cats(std::vector<CleanCat>& cats) {
  TakenPaths taken;
  for (CleanCat& c : cats) {
    std::vector<std::string> paths;
    std::vector<std::uint64_t> sizes;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      if (taken.covers(c.paths[i])) continue;
      taken.take(c.paths[i]);
      paths.push_back(std::move(c.paths[i]));
      sizes.push_back(c.sizes[i]);
      total += c.sizes[i];
    }
    c.paths = std::move(paths);
    c.sizes = std::move(sizes);
    c.size = total;
    c.count = c.paths.size();
  }
}

std::expected<CleanupReport, std::string> cleanup_scan_impl() {
  const std::optional<std::string> home = home_dir();
  if (!home) return std::unexpected(std::string("Could not locate your home folder."));
  const struct timespec now = unix_now();

  // Each entry is compared with those kept before it as the scan goes, so
  // one lying inside a kept entry is never measured; one pool of workers
  // serves every root.
  SizePool pool(available_processors());
  TakenPaths taken;
  std::vector<CleanCat> cats;
  for (const CleanupCategory& def : cleanup_categories()) {
    std::string key(def.key), label(def.label), desc(def.description);
    std::vector<std::string> unread = unreadable_finder_folders(def, *home);
    // The folders the finder could not look into below the ones it lists
    // (an app's container, its Data folder, a Partitions folder).
    UnreadPlaces finder;
    const auto add_finder_places = [&] {
      for (const UnreadPlaces::Place& p : finder.places()) note_unread(p.path, unread);
    };
    if (is_file_list(def)) {
      std::vector<std::string> files = category_files(def, *home, now, &finder);
      add_finder_places();
      if (files.empty() && unread.empty() && def.source != CleanupSource::Installers) continue;
      cats.push_back(file_list_cat(std::move(key), std::move(label), std::move(desc), files, &taken, unread));
    } else {
      std::vector<std::string> roots = category_roots(def, *home, &finder);
      add_finder_places();
      cats.push_back(folder_cat(std::move(key), std::move(label), std::move(desc), def.safe, roots, pool, &taken,
                                std::move(unread)));
    }
  }

  // A category that found nothing is left out, unless it could not look
  // everywhere: that one is named with its note, never dropped as empty.
  CleanupReport r{};
  for (CleanCat& c : cats) {
    if (c.size == 0 && c.note.empty()) continue;
    r.total += c.size;
    r.categories.push_back(std::move(c));
  }
  return r;
}

}  // namespace kb
