#include "cleaning/cache_finders.h"

#include <sys/stat.h>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/time.h"
#include "base/utf8.h"
#include "services/folders.h"
#include "services/unread_places.h"

namespace kb {

namespace {

// The names of a folder's entries in listing order, through unread: a folder
// that is there but cannot be listed is noted and gives none.
std::vector<std::string> list_names(const std::string& dir, UnreadPlaces& unread) {
  std::vector<std::string> out;
  for (auto& e : unread.list(dir)) out.push_back(std::move(e.name));
  return out;
}

// Notes why the path below dir could not be looked at (err): the topmost
// folder from dir down that is there but cannot be opened (an app's Data
// folder kept private), else the folder holding the path.
void note_blocked(const std::string& dir, std::string_view sub, const std::string& path, int err,
                  UnreadPlaces& unread) {
  // For the sub-path "Data/Library/Caches" this tests dir, dir/Data and dir/Data/Library in that
  // order, so the topmost blocked folder wins. The last component is not tested, because it is the
  // one whose lookup failed.
  std::string at = dir;
  for (std::size_t from = 0;;) {
    if (auto why = sys::unopenable_dir(at)) {
      unread.note(at, *why);
      return;
    }
    const std::size_t slash = sub.find('/', from);
    if (slash == std::string_view::npos) break;
    at = join_path(dir, sub.substr(0, slash));
    from = slash + 1;
  }
  unread.note(std::string(parent_path(path).value_or(path)), err);
}

template <class Names>
void append_existing(const std::string& dir, const Names& names, std::vector<std::string>& out, UnreadPlaces& unread) {
  for (std::string_view n : names) {
    std::string p = join_path(dir, n);
    auto st = sys::stat(p, true);
    if (st) {
      if (S_ISDIR(st->st_mode)) out.push_back(std::move(p));
    } else if (!nothing_there(st.error())) {
      note_blocked(dir, n, p, st.error(), unread);
    }
  }
}

// lower must already be lower case: "PNG" equals "png", but nothing equals "PNG". Bytes outside A
// to Z are compared unchanged.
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

std::vector<std::string> per_app_subdirs(const std::string& root, const std::vector<std::string_view>& subpaths,
                                         UnreadPlaces* unread) {
  UnreadPlaces own;
  UnreadPlaces& u = unread ? *unread : own;
  std::vector<std::string> out;
  for (const auto& n : list_names(root, u)) {
    std::string app = join_path(root, n);
    if (!sys::is_dir(app)) continue;
    append_existing(app, subpaths, out, u);
  }
  return out;
}

std::vector<std::string> electron_app_caches(const std::string& app_support, UnreadPlaces* unread) {
  UnreadPlaces own;
  UnreadPlaces& u = unread ? *unread : own;
  std::vector<std::string> out;
  for (const auto& a : list_names(app_support, u)) {
    std::string app = join_path(app_support, a);
    if (!sys::is_dir(app)) continue;
    // Testing the app folder once here saves looking up nine cache names and Partitions that would
    // all be blocked by the same folder.
    if (auto why = sys::unopenable_dir(app)) {
      u.note(app, *why);
      continue;
    }
    append_existing(app, ELECTRON_CACHE_DIRS, out, u);
    std::string partitions = join_path(app, "Partitions");
    for (const auto& p : list_names(partitions, u)) {
      std::string part = join_path(partitions, p);
      if (sys::is_dir(part)) append_existing(part, ELECTRON_CACHE_DIRS, out, u);
    }
  }
  return out;
}

std::vector<std::string> old_files_by_ext(const std::string& folder, const std::vector<std::string_view>& exts,
                                          unsigned days, struct timespec now, UnreadPlaces* unread) {
  UnreadPlaces own;
  UnreadPlaces& u = unread ? *unread : own;
  struct timespec cutoff = now;
  // The cast comes before the product so that it is computed in time_t; a 32-bit unsigned product
  // would wrap from 49711 days on. 30 days move the cutoff back 2592000 seconds, and 0 days leave
  // it at now.
  cutoff.tv_sec -= static_cast<time_t>(days) * 86400;
  std::vector<std::string> out;
  for (const auto& n : list_names(folder, u)) {
    const auto ext = extension(n);
    if (!ext || !utf8_valid(*ext)) continue;
    bool listed = false;
    for (auto want : exts) listed = listed || ascii_lower_equals(*ext, want);
    if (!listed) continue;
    std::string p = join_path(folder, n);
    // Links are not followed, so a link to an old file fails the regular file test below.
    auto st = sys::stat(p, false);
    if (!st) {
      // Listed but not looked at: the folder lets its names be read only.
      u.note(folder, st.error());
      continue;
    }
    if (!S_ISREG(st->st_mode)) continue;
    // A file changed exactly at the cutoff is not old yet.
    if (!earlier(st->st_mtim, cutoff)) continue;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> old_files_by_ext(const std::string& folder, const std::vector<std::string_view>& exts,
                                          unsigned days, UnreadPlaces* unread) {
  return old_files_by_ext(folder, exts, days, unix_now(), unread);
}

bool is_screenshot_name(std::string_view path) {
  std::string_view n = last_component(path).value_or("");
  if (n.size() < 11 || !utf8_valid(n)) return false;
  if (n.starts_with("Screenshot ")) return true;
  return n.size() >= 12 && n.starts_with("Screen Shot ");
}

}  // namespace kb
