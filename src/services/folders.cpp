/*
 * Composes the well-known folders from the home folder, which is looked up anew on each call, and
 * filters lists of candidates by what is on disk. Without a home folder the functions that depend
 * on it answer empty or none, while temp_folder and app_roots still give a path.
 */
#include "services/folders.h"

#include <cstdlib>
#include <utility>

#include "base/sys.h"
#include "base/sys_process.h"
#include "base/utf8.h"
#include "services/home.h"
#include "services/path_checks.h"
#include "services/records.h"
#include "services/sys_path.h"

namespace kb {

std::string temp_folder() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  if (auto own = sys::user_temp_dir()) return std::move(*own);
  return sys_path("/tmp");
}

std::optional<std::string> app_config_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return join_path(*home, "Library/Application Support/Keelbrix");
}

std::vector<std::string> own_folders() {
  auto home = home_dir();
  if (!home) return {};
  // These must stay the same paths that app_config_dir and log_error build, or touches_own_folder
  // would no longer cover what they use.
  return {join_path(*home, "Library/Application Support/Keelbrix"), join_path(*home, "Library/Logs/Keelbrix")};
}

bool touches_own_folder(std::string_view path) {
  for (const auto& f : own_folders())
    if (paths_overlap(path, f)) return true;
  return false;
}

std::vector<std::string> app_roots() {
  std::vector<std::string> roots{sys_path("/Applications")};
  // Neither root is checked for existence here, unlike the folders of common_dirs, so a caller
  // must expect one that is missing.
  if (auto home = home_dir()) roots.push_back(join_path(*home, "Applications"));
  return roots;
}

std::vector<DirPreset> common_dirs() {
  std::vector<DirPreset> out;
  auto home = home_dir();
  if (!home) return out;
  // clang-format off
  const std::pair<const char*, const char*> presets[] = {
      {"Downloads", "Downloads"}, {"Desktop", "Desktop"}, {"Documents", "Documents"},
      {"Pictures", "Pictures"},   {"Movies", "Movies"},   {"Music", "Music"},
  };
  // clang-format on
  if (sys::is_dir(*home)) out.push_back(DirPreset{"Home", *home});
  for (const auto& [name, rel] : presets) {
    std::string p = join_path(*home, rel);
    if (sys::is_dir(p)) out.push_back(DirPreset{name, std::move(p)});
  }
  return out;
}

std::vector<std::string> existing_home_subdirs(std::string_view home, const std::vector<std::string_view>& names) {
  std::vector<std::string> out;
  for (std::string_view name : names) {
    std::string p = join_path(home, name);
    if (sys::exists(p)) out.push_back(std::move(p));
  }
  return out;
}

// The result can be shorter than paths, so indexes do not carry over: "/a/b/", "/" and "/c" give
// "b" and "c". Equal names are kept as often as they occur.
std::vector<std::string> root_folder_names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    // "a/b/." and "a/b/" both end in "b".
    auto last = last_component(path);
    if (!last) continue;
    out.push_back(utf8_lossy(*last));
  }
  return out;
}

}  // namespace kb
