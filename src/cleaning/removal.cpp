#include "cleaning/removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "cleaning/exclusions.h"
#include "cleaning/journal.h"
#include "commands/progress.h"
#include "commands/table.h"
#include "shell/folders.h"
#include "shell/fs_walk.h"
#include "shell/home.h"
#include "shell/path_checks.h"
#include "shell/sys_path.h"

namespace kb {

// The engine works on descriptors on purpose (openat/fstatat/unlinkat from
// "/" without following links, re-checking each entry against what was
// judged), so it calls the system directly instead of through base/sys.h.

namespace {

#ifdef O_PATH
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kWalkFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

using Fd = UniqueFd;

bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Rules 1 to 4, common to both commands: the entry's own status when the
// path may be removed.
std::optional<struct stat> passes_common_rules(const std::string& path, const ExclusionSet& excl) {
  if (excl.touched_by_removal_of(path)) return std::nullopt;
  auto st = sys::stat(path, false);
  if (!st) return std::nullopt;
  if (st->st_uid != ::getuid()) return std::nullopt;
  if (S_ISLNK(st->st_mode)) return std::nullopt;
  return *st;
}

// Where deletion may act, worked out once per call (rules 6 to 9).
struct DeletionScope {
  std::optional<std::string> home;  // canonical when possible
  std::string tmp;
  std::vector<std::string> personal;  // lexical and real locations

  DeletionScope() {
    auto h = home_dir();
    if (!h) return;
    home = canonical_or_same(*h);
    tmp = canonical_or_same(temp_folder());
    for (const char* rel : {"Desktop", "Documents", "Downloads", "Pictures", "Movies", "Music",
                            "Library/Mobile Documents", "Library/CloudStorage"}) {
      std::string p = join_path(*home, rel);
      // A personal folder that is a link still protects where it really is.
      if (auto real = sys::canonical_path(p); real && *real != p) personal.push_back(*real);
      personal.push_back(std::move(p));
    }
  }

  // Rules 5 to 9: the canonical path when the path may be deleted.
  std::optional<std::string> admit(const std::string& path) const {
    auto canon = sys::canonical_path(path);
    if (!canon || !home) return std::nullopt;
    if (!path_within(*canon, *home) && !path_within(*canon, tmp)) return std::nullopt;
    if (path_within(*home, *canon)) return std::nullopt;  // the home folder itself
    // Neither inside a personal folder nor above one: removing ~/Library
    // would take Library/Mobile Documents with it.
    for (const auto& p : personal)
      if (paths_overlap(*canon, p)) return std::nullopt;
    return *canon;
  }
};

// Opens the folder holding the last component of an absolute canonical path,
// one component at a time from "/" and never following a link; gives the
// last component's name too.
Fd open_parent(const std::string& canon, std::string& last) {
  if (canon.empty() || canon.front() != '/') return Fd();
  std::vector<std::string> parts;
  std::size_t i = 1;
  while (i <= canon.size()) {
    std::size_t j = canon.find('/', i);
    if (j == std::string::npos) j = canon.size();
    if (j > i) parts.emplace_back(canon.substr(i, j - i));
    i = j + 1;
  }
  if (parts.empty()) return Fd();
  Fd dir(::open("/", kWalkFlags));
  for (std::size_t k = 0; k + 1 < parts.size() && dir.ok(); ++k) {
    if (parts[k] == "." || parts[k] == "..") return Fd();
    dir = Fd(::openat(dir.get(), parts[k].c_str(), kWalkFlags));
  }
  last = parts.back();
  if (last == "." || last == "..") return Fd();
  return dir;
}

bool remove_tree_at(int parent, const char* name, const struct stat& expect, std::uint64_t& bytes);

// Removes everything inside the open folder fd; true when all of it went.
bool remove_contents(int fd, std::uint64_t& bytes) {
  std::vector<std::string> names;
  {
    int dfd = ::dup(fd);
    if (dfd < 0) return false;
    DIR* d = ::fdopendir(dfd);
    if (!d) {
      ::close(dfd);
      return false;
    }
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    bool read_ok = errno == 0;
    ::closedir(d);
    if (!read_ok) return false;
  }
  bool all = true;
  for (const auto& n : names) {
    struct stat st;
    if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) all = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!remove_tree_at(fd, n.c_str(), st, bytes)) all = false;
      continue;
    }
    // Links, files and everything else are removed themselves.
    if (::unlinkat(fd, n.c_str(), 0) == 0) {
      if (S_ISREG(st.st_mode)) {
        bytes += static_cast<std::uint64_t>(st.st_size);
        SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
      }
    } else if (errno != ENOENT) {
      all = false;
    }
  }
  return all;
}

// Removes the folder name of parent with everything below it, when it is
// still the folder expect describes.
bool remove_tree_at(int parent, const char* name, const struct stat& expect, std::uint64_t& bytes) {
  Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !same_entry(st, expect)) return false;
  bool all = remove_contents(fd.get(), bytes);
  fd.reset();
  if (!all) return false;
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// Removes one admitted path through its canonical form; adds to bytes what
// went. True when the entry is gone completely.
bool remove_admitted(const std::string& canon, const struct stat& judged, std::uint64_t& bytes) {
  std::string last;
  Fd parent = open_parent(canon, last);
  if (!parent.ok()) return false;
  struct stat st;
  if (::fstatat(parent.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // Still the entry the rules judged, and still a plain entry of ours.
  if (!same_entry(st, judged) || S_ISLNK(st.st_mode) || st.st_uid != ::getuid()) return false;
  if (S_ISDIR(st.st_mode)) return remove_tree_at(parent.get(), last.c_str(), st, bytes);
  if (::unlinkat(parent.get(), last.c_str(), 0) != 0) return false;
  if (S_ISREG(st.st_mode)) bytes += static_cast<std::uint64_t>(st.st_size);
  return true;
}

// Anything at all, a dangling link included.
bool entry_exists(const std::string& p) { return sys::exists(p, /*follow=*/false); }

}  // namespace

std::string clash_name(std::string_view component, std::uint64_t n) {
  // ".." is a name of its own, not a stem "." with an empty extension.
  const auto ext = component == ".." ? std::nullopt : extension(component);
  std::string out = utf8_lossy(ext ? file_stem(component) : component);
  out += ' ';
  out += std::to_string(n);
  if (ext) {
    out += '.';
    out += utf8_lossy(*ext);
  }
  return out;
}

int rename_noreplace(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without exclusive renames: test, then rename.
#elif defined(__APPLE__) && defined(RENAME_EXCL)
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return 0;
  if (errno != ENOTSUP && errno != EINVAL) return errno;
#endif
  // The exclusive rename is this engine's own primitive: no sys:: form.
  if (entry_exists(to)) return EEXIST;
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  return errno;
}

std::expected<std::string, std::string> move_path_to_trash(const std::string& path) {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("HOME ausente"));
  const std::string trash = join_path(*home, ".Trash");
  (void)sys::make_dirs(trash);  // a failure shows in the rename
  auto name = last_component(path);
  if (!name) return std::unexpected(std::string("sem nome"));

  std::string dest = join_path(trash, *name);
  if (!entry_exists(dest)) {
    int err = rename_noreplace(path, dest);
    if (err == 0) return dest;
    if (err != EEXIST) return std::unexpected(os_error(err));
    // Another move took the name first: go on with a clash name.
  }
  for (;;) {
    dest = join_path(trash, clash_name(*name, TRASH_SEQ.fetch_add(1)));
    if (entry_exists(dest)) continue;
    int err = rename_noreplace(path, dest);
    if (err == 0) return dest;
    if (err != EEXIST) return std::unexpected(os_error(err));
  }
}

std::pair<std::uint64_t, std::uint64_t> delete_paths_core(const std::vector<std::string>& paths,
                                                          const RemovalHooks& hooks) {
  const ExclusionSet excl(load_exclusions());
  const DeletionScope scope;
  std::uint64_t removed = 0, freed = 0;
  for (const auto& path : paths) {
    auto st = passes_common_rules(path, excl);
    if (!st) continue;
    auto canon = scope.admit(path);
    if (!canon) continue;
    if (hooks.before_remove) hooks.before_remove(path);
    std::uint64_t bytes = 0;
    if (remove_admitted(*canon, *st, bytes)) ++removed;
    // What went is freed, also when a folder could only be removed in part.
    freed += bytes;
  }
  return {removed, freed};
}

std::uint64_t move_to_trash_core(const std::vector<std::string>& paths) {
  const ExclusionSet excl(load_exclusions());
  std::uint64_t moved = 0;
  for (const auto& path : paths) {
    auto st = passes_common_rules(path, excl);
    if (!st) continue;
    std::uint64_t size = S_ISDIR(st->st_mode) ? dir_size(path) : static_cast<std::uint64_t>(st->st_size);
    auto dest = move_path_to_trash(path);
    if (!dest) continue;
    push_removal(path, *dest, size);
    ++moved;
  }
  return moved;
}

void register_removal_commands(Table& t) {
  t.long_(
      "delete_paths", [](std::vector<std::string> paths) { return delete_paths_core(paths); },
      Arg<std::vector<std::string>>{"paths"});
  t.long_(
      "move_to_trash", [](std::vector<std::string> paths) { return move_to_trash_core(paths); },
      Arg<std::vector<std::string>>{"paths"});
}

}  // namespace kb
