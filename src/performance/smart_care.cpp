#include "performance/smart_care.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>

#include "base/paths.h"
#include "base/saturating.h"
#include "base/sys.h"
#include "cleaning/browser_scan.h"
#include "cleaning/cache_finders.h"
#include "cleaning/journal.h"
#include "cleaning/removal.h"
#include "services/dir_size.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/path_checks.h"
#include "services/progress.h"

namespace kb {

namespace {

using PathSet = std::set<std::string, PathLess>;

void add_entries(PathSet& set, const std::string& dir, UnreadPlaces& unread) {
  for (const auto& e : unread.list(dir)) set.insert(join_path(dir, e.name));
}

// Whether path is one of the paths, lies in one or holds one (all of them
// listed from the same home folder, so compared as text).
bool overlaps_any(const std::set<std::string>& paths, const std::string& path) {
  if (paths.empty()) return false;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    if (paths.contains(path.substr(0, slash))) return true;
  if (paths.contains(path)) return true;
  const std::string below = path + "/";
  auto it = paths.lower_bound(below);
  return it != paths.end() && it->starts_with(below);
}

std::uint64_t measure(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return dir_size(path);
  if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  return 0;  // a link frees only itself
}

// Notes the folders left of a removal that could not be read, folder by
// folder through what stays of it. Only its own volume is read: a volume
// mounted below it (or at its place) was left whole on purpose.
void note_unread_remains(const std::string& path, UnreadPlaces& unread) {
  const auto top = sys::stat(path, /*follow=*/false);
  const auto parent = sys::stat(std::string(parent_path(path).value_or("/")), /*follow=*/true);
  if (!top || !parent || !S_ISDIR(top->st_mode) || top->st_dev != parent->st_dev) return;
  std::vector<std::string> todo{path};
  while (!todo.empty()) {
    const std::string dir = std::move(todo.back());
    todo.pop_back();
    for (const auto& e : unread.list(dir)) {
      if (e.type != sys::FileType::directory) continue;
      std::string child = join_path(dir, e.name);
      const auto st = sys::stat(child, /*follow=*/false);
      if (st && S_ISDIR(st->st_mode) && st->st_dev == top->st_dev) todo.push_back(std::move(child));
    }
  }
}

}  // namespace

std::vector<std::string> smart_care_cache_paths(const std::string& home, UnreadPlaces* unread) {
  const std::string library = join_path(home, "Library");
  const std::string caches = join_path(library, "Caches");
  const std::string logs = join_path(library, "Logs");
  UnreadPlaces own;
  UnreadPlaces& places = unread ? *unread : own;
  PathSet set;
  add_entries(set, caches, places);
  add_entries(set, logs, places);
  for (const auto& target : privacy_targets(home))
    for (const auto& p : target.folders)
      if (sys::exists(p) && !path_within(p, caches) && !path_within(p, logs)) set.insert(p);
  for (auto& p : electron_app_caches(join_path(library, "Application Support"), &places)) set.insert(std::move(p));
  for (auto& p :
       per_app_subdirs(join_path(library, "Containers"), {"Data/Library/Caches", "Data/Library/Logs"}, &places))
    set.insert(std::move(p));
  for (auto& p : per_app_subdirs(join_path(library, "Group Containers"), {"Library/Caches", "Caches"}, &places))
    set.insert(std::move(p));
  return {set.begin(), set.end()};
}

std::vector<std::string> smart_care_duplicate_paths(const std::string& home,
                                                    const std::vector<std::string>& requested) {
  PathSet set;
  for (const auto& p : requested)
    if (judged_copy(home, p)) set.insert(p);
  return {set.begin(), set.end()};
}

std::expected<SmartCareRunResult, std::string> smart_care_run_impl(const std::vector<std::string>& duplicate_paths,
                                                                   const SmartCareHooks& hooks) {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string(kNoHomeFolder));
  auto judge = RemovalJudge::open("run_smart_care");
  if (!judge) return std::unexpected(std::move(judge.error()));

  SmartCareRunResult r{0, 0, 0, 0};
  // The program's own folders (the error log in ~/Library/Logs) are not
  // cache items: left out, not counted.
  UnreadPlaces unread;
  auto caches = smart_care_cache_paths(*home, &unread);
  std::erase_if(caches, [](const std::string& p) { return touches_own_folder(p); });
  // A cache folder that could not be listed was not cleaned: it fails, and
  // the progress slot says which (once the removals have added theirs).
  r.failed = unread.count();
  const auto dups = smart_care_duplicate_paths(*home, duplicate_paths);

  // First pass: deletion, of each item the judge admits where it really lies
  // (Purpose::cache_item). The removals run side by side, each folder
  // measured as it goes; an item that lies in one still going (or holds one)
  // waits until those are done, as one removal after the other would leave
  // it.
  EntryRemovals removals;
  struct Queued {
    std::size_t at;
    bool folder;
    std::string path;
  };
  std::vector<Queued> queued;
  std::set<std::string> going;  // the items queued since the last settle
  auto settle = [&] {
    removals.wait();
    for (const auto& q : queued) {
      // Only what this removal unlinked counts: an item judged and then
      // gone before its removal reached it (its folder swapped meanwhile)
      // was not removed here and frees nothing.
      const auto res = removals.result(q.at);
      if (res.why) {
        ++r.failed;
        // A folder left because something in it could not be read (a
        // cache folder shut inside) is named with the places read short.
        if (q.folder && *res.why == Skip::failed) note_unread_remains(q.path, unread);
        continue;
      }
      ++r.deleted;
      // A folder frees what measuring it as it went counted of the files
      // removed; anything else the length of the file unlinked (a link 0).
      r.freed = sat_add(r.freed, q.folder ? res.measured : res.bytes);
    }
    queued.clear();
    going.clear();
    judge->forget_cache_folders();
  };
  for (const auto& path : caches) {
    if (scan_cancelled()) break;
    if (overlaps_any(going, path)) settle();
    auto j = judge->judge(Purpose::cache_item, path);
    if (!j) {
      ++r.failed;
      continue;
    }
    // The entry's real place is its real folder joined with its name.
    const std::string real_parent(parent_path(j->canon).value_or(""));
    const std::string name(last_component(j->canon).value_or(""));
    if (hooks.before_remove) hooks.before_remove(path);
    queued.push_back(Queued{removals.add(real_parent, name, j->st), S_ISDIR(j->st.st_mode), path});
    going.insert(path);
  }
  settle();
  unread.report();

  // Second pass: the copies go to the Trash, each move journalled. A copy is
  // judged again now, after the first pass: where it really lies at this
  // moment, and the entry then judged is the one moved.
  if (hooks.after_first_pass) hooks.after_first_pass();
  std::vector<TrashMove> moves;
  for (const auto& path : dups) {
    if (scan_cancelled()) break;
    auto j = judge->judge(Purpose::copy, path);
    if (!j) {
      ++r.failed;
      continue;
    }
    const std::uint64_t size = measure(path, j->st);
    moves.push_back(TrashMove{std::move(*j), size});
  }
  for (const auto& moved : move_items_to_trash(moves, hooks.before_move)) {
    if (moved) {
      ++r.moved;
    } else {
      ++r.failed;
    }
  }
  return r;
}

}  // namespace kb
