/*
 * Wraps the system's file calls so that each result carries either a value or an errno number.
 * Paths given as strings are tested with cut_short before they reach a system call, and opens,
 * reads and writes that a signal interrupts are tried again. Above the plain calls stand three
 * groups: whole-file reading and replacing, temporary files whose names carry the writer's pid so
 * that leftovers can be found later, and calls relative to an open folder, which let a caller hold
 * on to a place while names around it change. DirReader supplies the entries for both the listing
 * and the cleaning code.
 */
#include "base/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/os_error.h"
#include "base/paths.h"

namespace kb {

// Prefers the processors this process may run on to those of the machine: a process bound to 2 of
// 16 gets 2. The affinity call can fail, for example when the machine has more processors than the
// set has bits, and the library's count then stands in.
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

// An error number of 0 would read as success to whoever tests it, so it becomes EIO.
std::unexpected<int> fail(int err) { return std::unexpected(err != 0 ? err : EIO); }

std::atomic<OpenObserver> g_open_observer{nullptr};

// Called before the system call it announces, so the observer also hears of attempts that then
// fail. It may run on whichever thread does the opening.
void observe(int dir, const char* name, bool opens) {
  if (const OpenObserver o = g_open_observer.load(std::memory_order_relaxed)) o(dir, name, opens);
}

FileType from_dirent(unsigned char t) {
  switch (t) {
    case DT_REG: return FileType::regular;
    case DT_DIR: return FileType::directory;
    case DT_LNK: return FileType::symlink;
    case DT_UNKNOWN: return FileType::unknown;
    default: return FileType::other;
  }
}

// Shared by all threads: the pid in a temporary name tells processes apart, this number tells
// apart the writers within one.
std::atomic<unsigned> g_temp_seq{0};

// How a regular file is opened to be read: without blocking, and never
// becoming the process's terminal.
constexpr int kReadRegular = O_RDONLY | O_NONBLOCK | O_NOCTTY;

// The status s of a file opened with kReadRegular, which must be a regular
// one: EISDIR for a folder, EINVAL for anything else.
Result<void> regular_status(int fd, struct stat& s) {
  // The status comes from the open descriptor, not the path, so what is checked is the very file
  // that will be read.
  if (::fstat(fd, &s) != 0) return fail(errno);
  if (S_ISDIR(s.st_mode)) return fail(EISDIR);
  if (!S_ISREG(s.st_mode)) return fail(EINVAL);
  return {};
}

}  // namespace

Result<struct stat> stat(const std::string& path, bool follow) {
  if (cut_short(path)) return fail(EINVAL);
  observe(AT_FDCWD, path.c_str(), false);
  struct stat st = {};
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

// Lists names in the order the system gives them, unsorted. An error part way fails the whole
// call, so a caller never takes a partial list for a full one.
Result<std::vector<DirEntry>> list_dir(const std::string& path) {
  auto fd = open(path, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  DirReader reader;
  if (auto started = reader.start(fd->get()); !started) return std::unexpected(started.error());
  std::vector<DirEntry> out;
  const char* name = nullptr;
  FileType type = FileType::unknown;
  for (;;) {
    auto more = reader.next(name, type);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // Some file systems give no type with the name, so it is looked up without following links. If
    // that fails too, because the entry has just vanished for instance, the entry is kept as
    // unknown.
    if (type == FileType::unknown) {
      if (auto st = stat_at(fd->get(), name)) type = file_type(st->st_mode);
    }
    out.push_back({std::string(name), type});
  }
  return out;
}

Result<UniqueFd> open(const std::string& path, int flags, mode_t mode) {
  if (cut_short(path)) return fail(EINVAL);
  observe(AT_FDCWD, path.c_str(), true);
  for (;;) {
    // Close-on-exec is added for each caller, so a program started later doesn't inherit the
    // descriptor.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return fail(errno);
  }
}

// Gives an error only for a place that exists but can't be opened as a folder. None covers both a
// folder that opens and one that isn't there, so it must not be read as proof that the folder
// exists.
std::optional<int> unopenable_dir(const std::string& path) {
  auto fd = open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (fd || nothing_there(fd.error())) return std::nullopt;
  return fd.error();
}

// Non-blocking mode matters before the type is known: opening a FIFO for reading would otherwise
// wait for a writer. The file is refused after the open if it is not regular, and the caller's st
// is filled from the same descriptor.
Result<UniqueFd> open_regular(const std::string& path, bool follow, struct stat* st) {
  auto fd = open(path, kReadRegular | (follow ? 0 : O_NOFOLLOW));
  if (!fd) return fd;
  struct stat own = {};
  if (auto ok = regular_status(fd->get(), st ? *st : own); !ok) return std::unexpected(ok.error());
  return fd;
}

// Goes on after short reads, so a count below n means the end of the file was reached. pread
// leaves the descriptor's own position alone, which lets several readers share one descriptor.
Result<std::size_t> read_at(int fd, void* buf, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

Result<std::string> read_head(int fd, std::size_t n) {
  std::string out(n, '\0');
  auto got = read_at(fd, out.data(), n, 0);
  if (!got) return std::unexpected(got.error());
  // Cut to what was there: asking for 512 bytes of a 100-byte file gives 100, not a tail of zeros.
  out.resize(*got);
  return out;
}

Result<std::size_t> read_some(int fd, void* buf, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return fail(errno);
  }
}

// Reads from the descriptor's current position to the end. The size from the status is only a
// first guess: it sizes the buffer in one go, and a second loop then reads on until the system
// reports the end. Exactly cap bytes are accepted, one more gives EFBIG. After a failure out may
// hold part of the content.
Result<void> read_whole(int fd, std::string& out, std::size_t cap) {
  auto st = stat_fd(fd);
  if (!st) return std::unexpected(st.error());
  const std::size_t size = st->st_size > 0 ? static_cast<std::size_t>(st->st_size) : 0;
  if (size > cap) return fail(EFBIG);
  int err = 0;
  out.clear();  // a buffer that has to grow then copies nothing over
  // Reads straight into the string's storage without filling it with zeros first. The value
  // returned becomes the length, so a file that shrank meanwhile ends where its data ends.
  out.resize_and_overwrite(size, [&](char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n && err == 0) {
      auto r = read_some(fd, buf + got, n - got);
      // The callback can only return a length, so the error leaves through the captured variable
      // and is looked at after the resize.
      if (!r) err = r.error();
      if (!r || *r == 0) break;
      got += *r;
    }
    return got;
  });
  if (err != 0) return fail(err);
  // Whatever lies past the size given (0 for /proc files, or a file that grew).
  char more[65536];
  for (;;) {
    auto r = read_some(fd, more, sizeof more);
    if (!r) return std::unexpected(r.error());
    if (*r == 0) return {};
    if (out.size() + *r > cap) return fail(EFBIG);
    out.append(more, *r);
  }
}

Result<std::string> read_file(const std::string& path, std::size_t cap) {
  auto fd = open_regular(path);
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  if (auto r = read_whole(fd->get(), out, cap); !r) return std::unexpected(r.error());
  return out;
}

// The system may take less than it is given, so the rest is offered again until none is left. On
// an error, a beginning of the text may already have been written.
Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // A write that takes nothing and reports no error would keep this loop going for ever.
    if (n == 0) return fail(EIO);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> sync_fd(int fd) {
  if (::fsync(fd) != 0) return fail(errno);
  return {};
}

Result<void> append_file(const std::string& path, std::string_view text) {
  // With O_APPEND the system moves to the end of the file on each write, so text added by others
  // meanwhile is not overwritten.
  auto fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (!fd) return std::unexpected(fd.error());
  return write_all(fd->get(), text);
}

// Writes the text to a temporary file beside the target, syncs it and renames it over the target,
// so a reader sees either the old content or the whole new one. The temporary file must be in the
// same folder because a rename can't cross file systems. A target that is a link is replaced
// itself; the file it points to is not touched.
Result<void> write_file_atomic(const std::string& path, std::string_view text, const std::string* keep_old_as) {
  if (cut_short(path) || (keep_old_as && cut_short(*keep_old_as))) return fail(EINVAL);
  const std::string dir(parent_path(path).value_or("."));
  const std::string name(last_component(path).value_or(path));
  // parent_path gives an empty text for a bare name such as "a.json", which means the current
  // folder.
  const std::string folder = dir.empty() ? std::string(".") : dir;
  // A hidden name, so that nothing that lists the folder takes it for one of
  // its own files should the program stop half way; O_EXCL keeps two
  // writers, even of two processes, apart.
  const std::string stem = join_path(folder, "." + name + ".tmp-" + std::to_string(::getpid()) + "-");
  std::string tmp;
  int fd = -1;
  // A taken name or an interrupted call moves on to the next number; another error, such as a
  // missing folder, would not change by trying again.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = stem + std::to_string(g_temp_seq.fetch_add(1));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return fail(errno);
  }
  if (fd < 0) return fail(EEXIST);

  int err = 0;
  if (auto w = write_all(fd, text); !w) err = w.error();
  // Synced before the rename, or a crash could leave the new name pointing at a file whose data
  // never reached the disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // Closed whatever happened before, while the first error is the one kept.
  if (::close(fd) != 0 && err == 0) err = errno;
  // The old file is moved aside only once the new text is completely written. Having no old file
  // yet is no error.
  if (err == 0 && keep_old_as) {
    struct stat st = {};
    if (::lstat(path.c_str(), &st) == 0 && ::rename(path.c_str(), keep_old_as->c_str()) != 0) err = errno;
  }
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(err);
  }
  // Make the rename itself durable.
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place by now, so a failure to open or sync the folder is not
  // reported.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

namespace {

// The writer's pid in a temporary name of remove_stale_temps_in's form.
std::optional<pid_t> temp_writer(std::string_view entry, std::string_view prefix, std::string_view pid_mark) {
  // With the prefix ".a.json.tmp-" the entry ".a.json.tmp-123-4" gives 123. A name is matched
  // strictly, since a match can lead to its removal: digits, then "-" or "_", then at least one
  // more character.
  if (!entry.starts_with(prefix)) return std::nullopt;
  entry.remove_prefix(prefix.size());
  // With a mark, the pid starts right after the first place the mark is found behind the prefix;
  // what lies between may be any text.
  if (!pid_mark.empty()) {
    const auto mark = entry.find(pid_mark);
    if (mark == std::string_view::npos) return std::nullopt;
    entry.remove_prefix(mark + pid_mark.size());
  }
  std::size_t digits = 0;
  while (digits < entry.size() && entry[digits] >= '0' && entry[digits] <= '9') ++digits;
  if (digits == 0 || digits + 1 >= entry.size() || (entry[digits] != '-' && entry[digits] != '_')) return std::nullopt;
  long long pid = 0;
  auto [end, ec] = std::from_chars(entry.data(), entry.data() + digits, pid);
  // A pid of 0 or below must not get through, because kill would take it for a process group.
  // Numbers too large for a pid are refused rather than cut down to some other process's.
  if (ec != std::errc() || end != entry.data() + digits || pid <= 0 || pid > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// The names in the folder open at fd ("." and ".." dropped).
std::vector<std::string> names_at(int fd) {
  // The names are copied out in full before the callers remove anything, so the folder doesn't
  // change under the reader. An error ends the list early with the names found so far.
  std::vector<std::string> out;
  DirReader reader;
  if (!reader.start(fd)) return out;
  const char* name = nullptr;
  FileType type = FileType::unknown;
  while (reader.next(name, type).value_or(false)) out.emplace_back(name);
  return out;
}

// Removes the folder name in the folder open at parent with what is
// directly in it. Opened without following a link, so a link put there
// instead only fails the open; a folder inside fails the last step.
bool remove_temp_dir(int parent, const std::string& name) {
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  // Single failures are ignored here because they show in the next step: a folder that still holds
  // something can't be removed.
  for (const auto& entry : names_at(fd.get())) (void)::unlinkat(fd.get(), entry.c_str(), 0);
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

Result<void> remove_file(const std::string& path) {
  if (cut_short(path)) return fail(EINVAL);
  if (::unlink(path.c_str()) != 0) return fail(errno);
  return {};
}

// Must build the same folder and prefix as write_file_atomic does; if one of the two name forms
// changes, the other has to follow or leftovers are no longer found.
std::size_t remove_stale_temps(const std::string& path) {
  if (cut_short(path)) return 0;
  const std::string dir(parent_path(path).value_or("."));
  const std::string folder = dir.empty() ? std::string(".") : dir;
  const std::string name(last_component(path).value_or(path));
  return remove_stale_temps_in(folder, "." + name + ".tmp-");
}

// Removes an entry only when its name holds the pid of a process that no longer exists. If the pid
// has since been given to a new process, the entry stays until a later call. Counts what was
// really removed; entries that fail are passed over.
std::size_t remove_stale_temps_in(const std::string& folder, std::string_view prefix, std::string_view pid_mark) {
  if (cut_short(folder)) return 0;
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return 0;
  std::size_t removed = 0;
  const pid_t self = ::getpid();
  for (const auto& name : names_at(dir.get())) {
    auto pid = temp_writer(name, prefix, pid_mark);
    // This process's own files may be in use by another thread right now.
    if (!pid || *pid == self) continue;
    // EPERM: the process exists (another user's); only ESRCH says it is gone.
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st = {};
    // Links are not followed, and as neither a regular file nor a folder they are left in place.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      if (::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
    } else if (S_ISDIR(st.st_mode)) {
      if (remove_temp_dir(dir.get(), name)) ++removed;
    }
  }
  return removed;
}

Result<TempFile> make_temp_file(const std::string& folder, std::string_view prefix, std::string_view suffix,
                                mode_t mode) {
  if (cut_short(folder) || cut_short(prefix) || cut_short(suffix)) return fail(EINVAL);
  // The pid followed by "-" is the form temp_writer looks for, so these files can be cleaned up by
  // remove_stale_temps_in when given the same prefix.
  std::string path = join_path(folder, std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX");
  path += suffix;
  // The call replaces the six X in place, so path holds the real name afterwards. It has to be
  // told the suffix length because it expects the X right before the suffix.
  UniqueFd fd(::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (!fd) return fail(errno);
  // The file is created with mode 0600. fchmod sets another mode exactly, without the process's
  // umask taking bits away.
  if (mode != 0600 && ::fchmod(fd.get(), mode) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return fail(err);
  }
  return TempFile{std::move(fd), std::move(path)};
}

Result<std::string> make_temp_dir(const std::string& folder, std::string_view prefix, char sep) {
  if (cut_short(folder) || cut_short(prefix)) return fail(EINVAL);
  // temp_writer knows only "-" and "_" after the pid, so a folder made with another sep is not
  // recognised as a leftover.
  std::string path = join_path(folder, std::string(prefix) + std::to_string(::getpid()) + sep + "XXXXXX");
  if (!::mkdtemp(path.data())) return fail(errno);
  return path;
}

Result<void> remove_dir(const std::string& path) {
  if (cut_short(path)) return fail(EINVAL);
  if (::rmdir(path.c_str()) != 0) return fail(errno);
  return {};
}

// Takes an exclusive lock that lasts as long as the returned descriptor, or a copy of it, stays
// open. The file itself is created when missing and is left behind afterwards. flock is advisory:
// it holds off only those who also lock the file.
Result<UniqueFd> lock_file(const std::string& path, int wait_ms) {
  auto fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (!fd) return std::unexpected(fd.error());
  struct stat st = {};
  if (::fstat(fd->get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  // The steady clock keeps the wait right when the system's time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    // Tried without blocking, since a blocking flock has no time limit. The first try comes before
    // the deadline is looked at, so a wait of 0 still takes a free lock.
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) return std::move(*fd);
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(errno);
    if (std::chrono::steady_clock::now() >= deadline) return fail(ETIMEDOUT);
    std::this_thread::sleep_for(pause);
    // The pauses run 200, 400, 800, 1600, 3200 and 6400 microseconds, then stay at 10000: short
    // waits end quickly and long ones cost little.
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

// Tries the deepest folder first and goes up only when a parent is missing. For "/a/b/c" with only
// "/a" there, the first mkdir fails with ENOENT, the inner call makes "/a/b", and the second mkdir
// then succeeds. Folders already made stay when a later step fails.
Result<void> make_dirs(const std::string& path, mode_t mode) {
  if (path.empty()) return fail(ENOENT);
  if (cut_short(path)) return fail(EINVAL);
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    // The comparison with path keeps the recursion from calling itself with the same text without
    // end.
    if (auto parent = parent_path(path); parent && !parent->empty() && *parent != path) {
      if (auto up = make_dirs(std::string(*parent), mode); !up) return up;
      if (::mkdir(path.c_str(), mode) == 0) return {};
      err = errno;
    }
  }
  // Reached when the folder already existed or another process made it first; both count as
  // success. A link to a folder may pass as well, depending on how is_dir follows by default.
  if (is_dir(path)) return {};
  return fail(err);
}

Result<std::string> canonical_path(const std::string& path) {
  if (cut_short(path)) return fail(EINVAL);
  // realpath allocates the result with malloc, so it has to go back through free. The path must
  // exist in full, or the call fails.
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  if (!r) return fail(errno);
  return std::string(r.get());
}

// ---------------------------------------------------------------------------
// Descriptor-relative calls

namespace {

bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

Result<UniqueFd> open_at(int dir, const char* name, int flags) {
  // The name is taken relative to dir, so the observer needs both to know which place is meant.
  observe(dir, name, true);
  for (;;) {
    const int fd = ::openat(dir, name, flags | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return fail(errno);
  }
}

#ifdef O_PATH
// An O_PATH descriptor only marks a place: it needs no read permission on the folder and serves as
// a base for further calls, but the folder can't be listed through it.
constexpr int kPathFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW;
#else
constexpr int kPathFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
#endif

}  // namespace

Result<struct stat> stat_at(int dir, const char* name, bool follow) {
  struct stat st;
  if (::fstatat(dir, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
  return st;
}

Result<struct stat> stat_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  return st;
}

Result<FolderId> folder_id(int fd) {
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
  // An empty name with AT_EMPTY_PATH asks about the descriptor itself. statx is preferred because
  // it can also tell whether the folder is the root of a mount, which fstat can't.
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO, &sx) == 0 &&
      (sx.stx_mask & STATX_INO)) {
    return FolderId{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino,
                    (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT)};
  }
#endif
  auto st = stat_fd(fd);
  if (!st) return std::unexpected(st.error());
  // Here mount_root is false because nothing is known, not because the folder was found to be
  // inside a mount. The same goes for the attribute mask above.
  return FolderId{st->st_dev, st->st_ino, false};
}

Result<UniqueFd> open_dir_at(int dir, const char* name, bool follow) {
  return open_at(dir, name, O_RDONLY | O_DIRECTORY | (follow ? 0 : O_NOFOLLOW));
}

Result<UniqueFd> open_dir_path_at(int dir, const char* name) { return open_at(dir, name, kPathFlags); }

// Opens a name that was looked at before and makes sure it is still the same file or folder. The
// identity is compared after the open, on the descriptor, so a swap between the earlier look and
// this call shows up as ESTALE. Types other than regular and directory are refused before anything
// is opened.
Result<UniqueFd> open_same_at(int dir, const char* name, dev_t dev, ino_t ino, Reopen how) {
  const int nofollow = how.follow ? 0 : O_NOFOLLOW;
  const bool regular = how.type == FileType::regular;
  if (!regular && how.type != FileType::directory) return fail(EINVAL);
  auto fd = open_at(dir, name, (regular ? kReadRegular : O_RDONLY | O_DIRECTORY) | nofollow);
  if (!fd) return fd;
  struct stat st;
  if (regular) {
    // Also fills st, which supplies the identity further down without a second status call.
    if (auto ok = regular_status(fd->get(), st); !ok) return std::unexpected(ok.error());
  }
  FolderId id;
  // The dearer lookup is made only when the caller cares about mounts; otherwise the plain device
  // and inode numbers are enough.
  if (how.refuse_mount_root) {
    auto own = folder_id(fd->get());
    if (!own) return std::unexpected(own.error());
    id = *own;
  } else if (regular) {
    id = {st.st_dev, st.st_ino, false};
  } else {
    auto own = stat_fd(fd->get());
    if (!own) return std::unexpected(own.error());
    id = {own->st_dev, own->st_ino, false};
  }
  if (id.dev != dev || id.ino != ino || (how.refuse_mount_root && id.mount_root)) return fail(ESTALE);
  return fd;
}

namespace {

// Opens the folder at an absolute path in one call that refuses every link
// on the way, where the system has one; none where it has not (the caller
// then walks), else the descriptor or the errno.
std::optional<Result<UniqueFd>> open_dir_path_no_links(const std::string& path) {
#if defined(__linux__) && defined(SYS_openat2) && __has_include(<linux/openat2.h>)
  struct open_how how = {};
  how.flags = kPathFlags | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) return Result<UniqueFd>(UniqueFd(static_cast<int>(fd)));
    // The system gives EAGAIN when it couldn't finish a restricted lookup because names changed
    // meanwhile, and asks for another try.
    if (errno == EINTR || errno == EAGAIN) continue;
    // A kernel without the call, or a filter that refuses it.
    if (errno == ENOSYS || errno == E2BIG || errno == EPERM) return std::nullopt;
    return Result<UniqueFd>(fail(errno));
  }
#else
  (void)path;
  return std::nullopt;
#endif
}

}  // namespace

// Opens the folder that holds the last component of an absolute path, refusing a link anywhere on
// the way, and puts that component's name in last. For "/a//b/c" it opens "/a/b" and gives "c".
// The name itself is not looked up, so it need not exist.
Result<UniqueFd> open_parent_nofollow(const std::string& canon, std::string& last) {
  if (canon.empty() || canon.front() != '/' || cut_short(canon)) return std::unexpected(EINVAL);
  std::vector<std::string_view> parts;
  std::size_t i = 1;
  while (i <= canon.size()) {
    std::size_t j = canon.find('/', i);
    if (j == std::string::npos) j = canon.size();
    // Empty pieces from doubled or trailing slashes are dropped.
    if (j > i) parts.push_back(std::string_view(canon).substr(i, j - i));
    i = j + 1;
  }
  // The root has no last component to hand back.
  if (parts.empty()) return std::unexpected(EINVAL);
  for (auto part : parts)
    if (part == "." || part == "..") return std::unexpected(EINVAL);
  last = std::string(parts.back());
  std::string folder;
  // Stops before the last part, which belongs to the caller.
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    folder += '/';
    folder += parts[k];
  }
  if (folder.empty()) return open_dir_path_at(AT_FDCWD, "/");
  if (auto once = open_dir_path_no_links(folder)) return std::move(*once);
  // Walks down one component at a time, each opened relative to the one before and without
  // following a link. The old descriptor is replaced only after the next folder has been opened
  // through it, and the loop ends at the first failure.
  auto dir = open_dir_path_at(AT_FDCWD, "/");
  for (std::size_t k = 0; k + 1 < parts.size() && dir; ++k)
    dir = open_dir_path_at(dir->get(), std::string(parts[k]).c_str());
  return dir;
}

Result<UniqueFd> open_dir_nofollow(const std::string& canon) {
  std::string last;
  auto parent = open_parent_nofollow(canon, last);
  if (!parent) return parent;
  // The last step refuses a link too, as its flags include O_NOFOLLOW.
  return open_dir_path_at(parent->get(), last.c_str());
}

Result<void> unlink_at(int dir, const char* name) {
  if (::unlinkat(dir, name, 0) != 0) return fail(errno);
  return {};
}

Result<void> remove_dir_at(int dir, const char* name) {
  // Only an empty folder can go this way; one with entries fails and stays as it is.
  if (::unlinkat(dir, name, AT_REMOVEDIR) != 0) return fail(errno);
  return {};
}

Result<void> rename_noreplace_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (cut_short(from) || cut_short(to)) return fail(EINVAL);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // These two errors mean that the kernel or the file system doesn't know the exclusive rename.
  // Any other, such as EEXIST, is the real answer.
  if (errno != EINVAL && errno != ENOSYS) return fail(errno);
    // A file system without exclusive renames: test, then rename.
#elif defined(__APPLE__) && defined(RENAME_EXCL)
  if (::renameatx_np(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_EXCL) == 0) return {};
  if (errno != ENOTSUP && errno != EINVAL) return fail(errno);
#endif
  // Links are not followed by default here, so a dangling link at the target should count as
  // something that is there.
  if (stat_at(to_dir, to.c_str())) return fail(EEXIST);
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return fail(errno);
  return {};
}

Result<void> rename_noreplace(const std::string& from, const std::string& to) {
  return rename_noreplace_at(AT_FDCWD, from, AT_FDCWD, to);
}

DirReader::~DirReader() { stop(); }

DirReader::DirReader(DirReader&& o) noexcept
    : buf_(std::move(o.buf_)), len_(o.len_), pos_(o.pos_), fd_(o.fd_), dir_(o.dir_) {
  // The source must forget its handle, or both destructors would close the same one.
  o.fd_ = -1;
  o.dir_ = nullptr;
}

DirReader& DirReader::operator=(DirReader&& o) noexcept {
  if (this != &o) {
    stop();
    buf_ = std::move(o.buf_);
    len_ = o.len_;
    pos_ = o.pos_;
    fd_ = o.fd_;
    dir_ = o.dir_;
    o.fd_ = -1;
    o.dir_ = nullptr;
  }
  return *this;
}

// Begins reading the folder open at fd, ending any reading before it. On Linux the descriptor is
// only borrowed, so the caller must keep it open while calling next.
Result<void> DirReader::start(int fd) {
  stop();
#if defined(__linux__)
  // Allocated once and kept through stop, so one reader can go through many folders without
  // allocating again.
  if (!buf_) buf_.reset(new char[kBuffer]);
  len_ = pos_ = 0;
  fd_ = fd;
#else
  // closedir closes the descriptor it was given, so it gets a copy and the caller's stays open.
  // The copy shares its reading position with the original.
  const int own = ::dup(fd);
  if (own < 0) return fail(errno);
  DIR* d = ::fdopendir(own);
  if (!d) {
    const int err = errno;
    ::close(own);
    return fail(err);
  }
  dir_ = d;
  fd_ = fd;
#endif
  return {};
}

// Gives true with an entry, false at the end, or an error. name points into the reader's own
// memory and holds only until the next call, so a caller that keeps it has to copy it.
Result<bool> DirReader::next(const char*& name, FileType& type) {
#if defined(__linux__)
  for (;;) {
    if (pos_ >= len_) {
      // One call fills the buffer with many entries, which later calls hand out without going to
      // the system. Zero bytes mean the end of the folder.
      const long n = ::getdents64(fd_, buf_.get(), kBuffer);
      if (n < 0) return fail(errno);
      if (n == 0) return false;
      len_ = static_cast<std::size_t>(n);
      pos_ = 0;
    }
    const auto* d = reinterpret_cast<const struct dirent64*>(buf_.get() + pos_);
    // Records differ in length, so each says how far the next one is. Moving on before the dot
    // test keeps a skipped entry from being read again.
    pos_ += d->d_reclen;
    if (is_dot_or_dotdot(d->d_name)) continue;
    name = d->d_name;
    type = from_dirent(d->d_type);
    return true;
  }
#else
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* d = ::readdir(static_cast<DIR*>(dir_));
    if (!d) {
      if (errno != 0) return fail(errno);
      return false;
    }
    if (is_dot_or_dotdot(d->d_name)) continue;
    name = d->d_name;
    type = from_dirent(d->d_type);
    return true;
  }
#endif
}

void DirReader::stop() {
  // Closes only the stream made by start; the caller's descriptor is merely forgotten.
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
  dir_ = nullptr;
  fd_ = -1;
  len_ = pos_ = 0;
}

Result<UniqueFd> open_exit_watch(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  // The descriptor becomes readable when the process ends, so it can be waited on with poll beside
  // others.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);  // close-on-exec by itself
  if (fd < 0) return fail(errno);
  return UniqueFd(static_cast<int>(fd));
#else
  (void)pid;
  return fail(ENOSYS);
#endif
}

std::optional<std::size_t> open_file_limit() {
  struct rlimit lim;
  // This is the soft limit, the one in force for the process. None stands both for no limit and
  // for a failed query.
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(lim.rlim_cur);
}

// ---------------------------------------------------------------------------
// Descriptors handed on, modes, volumes

Result<UniqueFd> dup_fd(int fd) {
  // Copy and close-on-exec flag are made in one step, which leaves no moment for another thread to
  // start a program that inherits the copy.
  const int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return fail(errno);
  return UniqueFd(d);
}

// On success the stream owns the descriptor, and fclose closes both. On failure it was not
// released and is still owned by fd.
Result<std::FILE*> fd_stream(UniqueFd fd, const char* mode) {
  std::FILE* f = ::fdopen(fd.get(), mode);
  if (!f) return fail(errno);
  (void)fd.release();
  return f;
}

void advise_sequential(int fd) {
#if defined(POSIX_FADV_SEQUENTIAL)
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
  (void)fd;
#endif
}

Result<void> set_mode(const std::string& path, mode_t mode) {
  if (cut_short(path)) return fail(EINVAL);
  // chmod follows links and sets the mode exactly, without the umask.
  if (::chmod(path.c_str(), mode) != 0) return fail(errno);
  return {};
}

void set_open_observer(OpenObserver observer) { g_open_observer.store(observer); }

Result<VolumeSpace> volume_space(const std::string& path) {
  if (cut_short(path)) return fail(EINVAL);
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return fail(errno);
  // Both counts are in units of f_frsize: 1000 blocks of 4096 make 4096000 bytes. f_bavail leaves
  // out the blocks reserved for the superuser, so it can be less than what is free.
  return VolumeSpace{st.f_frsize, st.f_blocks, st.f_bavail};
}

}  // namespace sys

}  // namespace kb
