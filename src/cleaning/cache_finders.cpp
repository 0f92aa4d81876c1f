#include "cleaning/cache_finders.h"

#include <sys/stat.h>

#include "base/paths.h"
#include "base/sys.h"
#include "base/time.h"
#include "base/utf8.h"
#include "services/folders.h"

namespace kb {

namespace {

// The names of a folder's entries in listing order; false when the folder
// cannot be listed.
bool list_names(const std::string& dir, std::vector<std::string>& out) {
  auto entries = sys::list_dir(dir);
  if (!entries) return false;
  for (auto& e : *entries) out.push_back(std::move(e.name));
  return true;
}

template <class Names>
void append_existing(const std::string& dir, const Names& names, std::vector<std::string>& out) {
  for (std::string_view n : names) {
    std::string p = join_path(dir, n);
    if (sys::is_dir(p)) out.push_back(std::move(p));
  }
}

bool ascii_lower_equals(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

}  // namespace

std::vector<std::string> per_app_subdirs(const std::string& root, const std::vector<std::string_view>& subpaths) {
  std::vector<std::string> out;
  std::vector<std::string> names;
  if (!list_names(root, names)) return out;
  for (const auto& n : names) {
    std::string app = join_path(root, n);
    if (!sys::is_dir(app)) continue;
    append_existing(app, subpaths, out);
  }
  return out;
}

std::vector<std::string> electron_app_caches(const std::string& app_support) {
  std::vector<std::string> out;
  std::vector<std::string> apps;
  if (!list_names(app_support, apps)) return out;
  for (const auto& a : apps) {
    std::string app = join_path(app_support, a);
    if (!sys::is_dir(app)) continue;
    append_existing(app, ELECTRON_CACHE_DIRS, out);
    std::string partitions = join_path(app, "Partitions");
    std::vector<std::string> parts;
    if (!list_names(partitions, parts)) continue;
    for (const auto& p : parts) {
      std::string part = join_path(partitions, p);
      if (sys::is_dir(part)) append_existing(part, ELECTRON_CACHE_DIRS, out);
    }
  }
  return out;
}

std::vector<std::string> old_files_by_ext(const std::string& folder, const std::vector<std::string_view>& exts,
                                          unsigned days, struct timespec now) {
  struct timespec cutoff = now;
  cutoff.tv_sec -= static_cast<time_t>(days) * 86400;
  std::vector<std::string> out;
  std::vector<std::string> names;
  if (!list_names(folder, names)) return out;
  for (const auto& n : names) {
    const auto ext = extension(n);
    if (!ext || !utf8_valid(*ext)) continue;
    bool listed = false;
    for (auto want : exts) listed = listed || ascii_lower_equals(*ext, want);
    if (!listed) continue;
    std::string p = join_path(folder, n);
    auto st = sys::stat(p, false);
    if (!st || !S_ISREG(st->st_mode)) continue;
    if (!earlier(st->st_mtim, cutoff)) continue;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> old_files_by_ext(const std::string& folder, const std::vector<std::string_view>& exts,
                                          unsigned days) {
  return old_files_by_ext(folder, exts, days, unix_now());
}

bool is_screenshot_name(std::string_view path) {
  std::string_view n = last_component(path).value_or("");
  if (n.size() < 11 || !utf8_valid(n)) return false;
  if (n.starts_with("Screenshot ")) return true;
  return n.size() >= 12 && n.starts_with("Screen Shot ");
}

}  // namespace kb
