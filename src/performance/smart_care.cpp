#include "performance/smart_care.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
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
#include "commands/progress.h"
#include "shell/fs_walk.h"
#include "shell/home.h"
#include "shell/path_checks.h"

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
// is resolved.
bool accepted_duplicate(const std::string& home, const std::string& path) {
  if (path.find('\0') != std::string::npos || has_dotdot(path)) return false;
  auto st = sys::stat(path, false);
  if (!st || !S_ISREG(st->st_mode)) return false;
  for (auto name : kPersonalFolders) {
    const std::string folder = join_path(home, name);
    if (!path_within(path, folder) || path_within(folder, path)) continue;
    auto parent = parent_path(path);
    if (!parent) return false;
    auto real_parent = sys::canonical_path(std::string(*parent));
    auto real_folder = sys::canonical_path(folder);
    return real_parent && real_folder && path_within(*real_parent, *real_folder);
  }
  return false;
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
    if (accepted_duplicate(home, p)) set.insert(p);
  return {set.begin(), set.end()};
}

std::expected<SmartCareRunResult, std::string> smart_care_run_impl(const std::vector<std::string>& duplicate_paths) {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string(kNoHomeFolder));
  auto protected_list = load_exclusions_logged("run_smart_care");
  if (!protected_list) return std::unexpected(std::move(protected_list.error()));
  const ExclusionSet excl(*protected_list);
  const uid_t me = ::getuid();

  SmartCareRunResult r{0, 0, 0, 0};
  const auto caches = smart_care_cache_paths(*home);
  const auto dups = smart_care_duplicate_paths(*home, duplicate_paths);
  const auto real_library = sys::canonical_path(join_path(*home, "Library"));

  // First pass: deletion, each item judged in the folder it really lies in.
  for (const auto& path : caches) {
    if (scan_cancelled()) break;
    auto name = last_component(path);
    auto parent = parent_path(path);
    sys::Result<std::string> real_parent = std::unexpected(ENOENT);
    if (parent) real_parent = sys::canonical_path(std::string(*parent));
    if (!name || !real_parent || !real_library || !path_within(*real_parent, *real_library)) {
      ++r.failed;
      continue;
    }
    const std::string entry = join_path(*real_parent, *name);
    auto st = sys::stat(entry, false);
    if (!st || st->st_uid != me || excl.touched_by_removal_of(entry)) {
      ++r.failed;
      continue;
    }
    const std::uint64_t size = measure(entry, *st);
    std::uint64_t removed_bytes = 0;
    if (remove_judged_entry(*real_parent, std::string(*name), *st, removed_bytes)) {
      ++r.failed;
      continue;
    }
    ++r.deleted;
    r.freed = sat_add(r.freed, size);
  }

  // Second pass: the copies go to the Trash, each move journalled.
  for (const auto& path : dups) {
    if (scan_cancelled()) break;
    auto st = sys::stat(path, false);
    if (!st || st->st_uid != me || excl.touched_by_removal_of(path)) {
      ++r.failed;
      continue;
    }
    const std::uint64_t size = measure(path, *st);
    auto dest = move_path_to_trash(path);
    if (!dest) {
      ++r.failed;
      continue;
    }
    push_removal(path, *dest, size);
    ++r.moved;
  }
  return r;
}

}  // namespace kb
