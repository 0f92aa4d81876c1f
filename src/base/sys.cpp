#include "base/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/paths.h"

namespace kb {

std::optional<unsigned> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  if (const unsigned n = std::thread::hardware_concurrency(); n > 0) return n;
  return std::nullopt;
}

namespace sys {

namespace {

std::unexpected<int> fail(int err) { return std::unexpected(err != 0 ? err : EIO); }

FileType from_dirent(unsigned char t) {
  switch (t) {
    case DT_REG: return FileType::regular;
    case DT_DIR: return FileType::directory;
    case DT_LNK: return FileType::symlink;
    case DT_UNKNOWN: return FileType::unknown;
    default: return FileType::other;
  }
}

std::atomic<unsigned> g_temp_seq{0};

}  // namespace

Result<struct stat> stat(const std::string& path, bool follow) {
  struct stat st{};
  const int r = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (r != 0) return fail(errno);
  return st;
}

bool exists(const std::string& path, bool follow) { return stat(path, follow).has_value(); }

bool is_dir(const std::string& path, bool follow) {
  auto st = stat(path, follow);
  return st && S_ISDIR(st->st_mode);
}

bool is_regular(const std::string& path, bool follow) {
  auto st = stat(path, follow);
  return st && S_ISREG(st->st_mode);
}

FileType file_type(mode_t mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::directory;
  if (S_ISLNK(mode)) return FileType::symlink;
  return FileType::other;
}

Result<std::vector<DirEntry>> list_dir(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(path.c_str()), ::closedir);
  if (!d) return fail(errno);
  const int fd = ::dirfd(d.get());
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) return fail(errno);
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    FileType type = from_dirent(e->d_type);
    if (type == FileType::unknown) {
      struct stat st{};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = file_type(st.st_mode);
    }
    out.push_back({std::string(name), type});
  }
  return out;
}

Result<UniqueFd> open(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return fail(errno);
  }
}

Result<std::string> read_file(const std::string& path, std::size_t cap) {
  auto fd = open(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > cap) return fail(EFBIG);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) return fail(EIO);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> append_file(const std::string& path, std::string_view text) {
  auto fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (!fd) return std::unexpected(fd.error());
  return write_all(fd->get(), text);
}

Result<void> write_file_atomic(const std::string& path, std::string_view text, const std::string* keep_old_as) {
  const std::string dir(parent_path(path).value_or("."));
  const std::string name(last_component(path).value_or(path));
  const std::string folder = dir.empty() ? std::string(".") : dir;
  // A hidden name, so that nothing that lists the folder takes it for one of
  // its own files should the program stop half way; O_EXCL keeps two
  // writers, even of two processes, apart.
  const std::string stem = join_path(folder, "." + name + ".tmp-" + std::to_string(::getpid()) + "-");
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = stem + std::to_string(g_temp_seq.fetch_add(1));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return fail(errno);
  }
  if (fd < 0) return fail(EEXIST);

  int err = 0;
  if (auto w = write_all(fd, text); !w) err = w.error();
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && keep_old_as) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && ::rename(path.c_str(), keep_old_as->c_str()) != 0) err = errno;
  }
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(err);
  }
  // Make the rename itself durable.
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

namespace {

// The writer's pid in a temporary name of remove_stale_temps_in's form.
std::optional<pid_t> temp_writer(std::string_view entry, std::string_view prefix, std::string_view pid_mark) {
  if (!entry.starts_with(prefix)) return std::nullopt;
  entry.remove_prefix(prefix.size());
  if (!pid_mark.empty()) {
    const auto mark = entry.find(pid_mark);
    if (mark == std::string_view::npos) return std::nullopt;
    entry.remove_prefix(mark + pid_mark.size());
  }
  std::size_t digits = 0;
  while (digits < entry.size() && entry[digits] >= '0' && entry[digits] <= '9') ++digits;
  if (digits == 0 || digits + 1 >= entry.size() || (entry[digits] != '-' && entry[digits] != '_'))
    return std::nullopt;
  long long pid = 0;
  auto [end, ec] = std::from_chars(entry.data(), entry.data() + digits, pid);
  if (ec != std::errc() || end != entry.data() + digits || pid <= 0 || pid > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// The names in the folder open at fd ("." and ".." dropped).
std::vector<std::string> names_at(int fd) {
  std::vector<std::string> out;
  const int own = ::dup(fd);
  if (own < 0) return out;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(own), ::closedir);
  if (!d) {
    ::close(own);
    return out;
  }
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  return out;
}

// Removes the folder name in the folder open at parent with what is
// directly in it. Opened without following a link, so a link put there
// instead only fails the open; a folder inside fails the last step.
bool remove_temp_dir(int parent, const std::string& name) {
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  for (const auto& entry : names_at(fd.get())) (void)::unlinkat(fd.get(), entry.c_str(), 0);
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

Result<void> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(errno);
  return {};
}

std::size_t remove_stale_temps(const std::string& path) {
  const std::string dir(parent_path(path).value_or("."));
  const std::string folder = dir.empty() ? std::string(".") : dir;
  const std::string name(last_component(path).value_or(path));
  return remove_stale_temps_in(folder, "." + name + ".tmp-");
}

std::size_t remove_stale_temps_in(const std::string& folder, std::string_view prefix, std::string_view pid_mark) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return 0;
  std::size_t removed = 0;
  const pid_t self = ::getpid();
  for (const auto& name : names_at(dir.get())) {
    auto pid = temp_writer(name, prefix, pid_mark);
    if (!pid || *pid == self) continue;
    // EPERM: the process exists (another user's); only ESRCH says it is gone.
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st{};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      if (::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
    } else if (S_ISDIR(st.st_mode)) {
      if (remove_temp_dir(dir.get(), name)) ++removed;
    }
  }
  return removed;
}

Result<UniqueFd> lock_file(const std::string& path, int wait_ms) {
  auto fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (!fd) return std::unexpected(fd.error());
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) return std::move(*fd);
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(errno);
    if (std::chrono::steady_clock::now() >= deadline) return fail(ETIMEDOUT);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

Result<void> make_dirs(const std::string& path, mode_t mode) {
  if (path.empty()) return fail(ENOENT);
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    if (auto parent = parent_path(path); parent && !parent->empty() && *parent != path) {
      if (auto up = make_dirs(std::string(*parent), mode); !up) return up;
      if (::mkdir(path.c_str(), mode) == 0) return {};
      err = errno;
    }
  }
  if (is_dir(path)) return {};
  return fail(err);
}

Result<std::string> canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  if (!r) return fail(errno);
  return std::string(r.get());
}

}  // namespace sys

}  // namespace kb
