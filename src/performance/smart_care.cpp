#include "performance/smart_care.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include "base/paths.h"
#include "base/saturating.h"
#include "base/sys.h"
#include "cleaning/browser_scan.h"
#include "cleaning/cache_finders.h"
#include "cleaning/exclusions.h"
#include "cleaning/journal.h"
#include "cleaning/removal.h"
#include "services/progress.h"
#include "services/folders.h"
#include "services/fs_walk.h"
#include "services/home.h"
#include "services/path_checks.h"

namespace kb {

namespace {

using PathSet = std::set<std::string, PathLess>;

// The personal folders that bound the duplicate set, in order.
constexpr std::array<std::string_view, 6> kPersonalFolders = {"Desktop", "Documents", "Downloads",
                                                              "Movies",  "Music",     "Pictures"};

void add_entries(PathSet& set, const std::string& dir) {
  auto entries = sys::list_dir(dir);
  if (!entries) return;
  for (const auto& e : *entries) set.insert(join_path(dir, e.name));
}

bool has_dotdot(std::string_view path) {
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (path.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// Where a duplicate may be moved from: a regular file of its own (not a
// link) strictly below a personal folder, also once every link on the way
// is resolved. The entry is judged once and accepted on that judgement's
// canonical path, which is the path the move then walks: resolving the
// path a second time for the check would let a folder swapped for a link in
// between pass a file from elsewhere.
std::optional<JudgedEntry> judged_duplicate(const std::string& home, const std::string& path) {
  if (path.find('\0') != std::string::npos || has_dotdot(path)) return std::nullopt;
  for (auto name : kPersonalFolders) {
    const std::string folder = join_path(home, name);
    if (!path_within(path, folder) || path_within(folder, path)) continue;
    auto j = judge_for_move(path);
    if (!j || !S_ISREG(j->st.st_mode)) return std::nullopt;
    auto real_parent = parent_path(j->canon);
    auto real_folder = sys::canonical_path(folder);
    if (!real_parent || !real_folder || !path_within(*real_parent, *real_folder)) return std::nullopt;
    return std::move(*j);
  }
  return std::nullopt;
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

}  // namespace

std::vector<std::string> smart_care_cache_paths(const std::string& home) {
  const std::string library = join_path(home, "Library");
  const std::string caches = join_path(library, "Caches");
  const std::string logs = join_path(library, "Logs");
  PathSet set;
  add_entries(set, caches);
  add_entries(set, logs);
  for (const auto& target : privacy_targets(home))
    for (const auto& p : target.folders)
      if (sys::exists(p) && !path_within(p, caches) && !path_within(p, logs)) set.insert(p);
  for (auto& p : electron_app_caches(join_path(library, "Application Support"))) set.insert(std::move(p));
  for (auto& p : per_app_subdirs(join_path(library, "Containers"), {"Data/Library/Caches", "Data/Library/Logs"}))
    set.insert(std::move(p));
  for (auto& p : per_app_subdirs(join_path(library, "Group Containers"), {"Library/Caches", "Caches"}))
    set.insert(std::move(p));
  return {set.begin(), set.end()};
}

std::vector<std::string> smart_care_duplicate_paths(const std::string& home,
                                                    const std::vector<std::string>& requested) {
  PathSet set;
  for (const auto& p : requested)
    if (judged_duplicate(home, p)) set.insert(p);
  return {set.begin(), set.end()};
}

std::expected<SmartCareRunResult, std::string> smart_care_run_impl(const std::vector<std::string>& duplicate_paths,
                                                                   const SmartCareHooks& hooks) {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string(kNoHomeFolder));
  auto protected_list = load_exclusions_logged("run_smart_care");
  if (!protected_list) return std::unexpected(std::move(protected_list.error()));
  const ExclusionSet excl(*protected_list);
  const ExclusionSet own(own_folders());
  const DeletionScope scope;
  const uid_t me = ::getuid();

  SmartCareRunResult r{0, 0, 0, 0};
  // The program's own folders (the error log in ~/Library/Logs) are not
  // cache items: left out, not counted.
  auto caches = smart_care_cache_paths(*home);
  std::erase_if(caches, [](const std::string& p) { return touches_own_folder(p); });
  const auto dups = smart_care_duplicate_paths(*home, duplicate_paths);
  const std::string library = join_path(*home, "Library");
  const auto real_library = sys::canonical_path(library);

  // First pass: deletion. Each item must have been listed from a real folder:
  // its folder, resolved, is where its path names it below ~/Library, so no
  // link on the way (a Caches folder linked to "." or into iCloud Drive) can
  // lead the run elsewhere. Then it meets the rules of delete_paths. The
  // removals run side by side, each folder measured as it goes; an item
  // that lies in one still going (or holds one) waits until those are done,
  // as one removal after the other would leave it.
  EntryRemovals removals;
  struct Queued {
    std::size_t at;
    bool folder;
    std::uint64_t size;  // of anything but a folder
  };
  std::vector<Queued> queued;
  std::set<std::string> going;  // the items queued since the last settle
  std::map<std::string, std::optional<std::string>> resolved;  // each folder resolved once
  auto settle = [&] {
    removals.wait();
    for (const auto& q : queued) {
      const auto res = removals.result(q.at);
      if (res.why) {
        ++r.failed;
        continue;
      }
      ++r.deleted;
      r.freed = sat_add(r.freed, q.folder ? res.measured : q.size);
    }
    queued.clear();
    going.clear();
    resolved.clear();
  };
  for (const auto& path : caches) {
    if (scan_cancelled()) break;
    if (overlaps_any(going, path)) settle();
    auto name = last_component(path);
    auto parent = parent_path(path);
    std::optional<std::string> real_parent;
    if (name && parent && real_library) {
      const std::string folder(*parent);
      auto it = resolved.find(folder);
      if (it == resolved.end()) {
        std::optional<std::string> real;
        const auto rel = relative_within(folder, library);
        auto canon = sys::canonical_path(folder);
        if (rel && canon && *canon == (rel->empty() ? *real_library : join_path(*real_library, *rel)))
          real = std::move(*canon);
        it = resolved.emplace(folder, std::move(real)).first;
      }
      real_parent = it->second;
    }
    if (!real_parent) {
      ++r.failed;
      continue;
    }
    const std::string entry = join_path(*real_parent, *name);
    auto st = sys::stat(entry, false);
    // Its canonical form: its folder's joined with its name, unless it is a
    // link (or a name that is no entry of its own).
    const bool plain = st && !S_ISLNK(st->st_mode) && *name != "." && *name != "..";
    const std::string canon = plain ? entry : canonical_or_same(entry);
    if (!st || st->st_uid != me || excl.touched_by_removal_of_canonical(canon) ||
        own.touched_by_removal_of_canonical(canon) || scope.refuse(entry)) {
      ++r.failed;
      continue;
    }
    const bool folder = S_ISDIR(st->st_mode);
    const std::uint64_t size = S_ISREG(st->st_mode) ? static_cast<std::uint64_t>(st->st_size) : 0;
    queued.push_back(Queued{removals.add(*real_parent, std::string(*name), *st), folder, size});
    going.insert(path);
  }
  settle();

  // Second pass: the copies go to the Trash, each move journalled. A copy is
  // judged again now, after the first pass: where it really lies at this
  // moment, and the entry then judged is the one moved.
  if (hooks.after_first_pass) hooks.after_first_pass();
  std::vector<TrashMove> moves;
  for (const auto& path : dups) {
    if (scan_cancelled()) break;
    auto j = judged_duplicate(*home, path);
    if (!j || j->st.st_uid != me || excl.touched_by_removal_of(j->canon) ||
        excl.touched_by_removal_of(path) || own.touched_by_removal_of(j->canon)) {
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
