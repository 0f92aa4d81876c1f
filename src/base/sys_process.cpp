/*
 * Wraps the POSIX calls that start, feed, watch and stop child processes, turning a failed call
 * into its error number. In a typical run one end of a pipe goes to spawn, the caller polls the
 * other end, and wait_child or try_wait reaps the pid. spawn makes the child's pid its process
 * group number as well, which kill_group depends on. BlockSigpipe surrounds one thread's writes
 * and keeps that thread's earlier mask to put back.
 */
#include "base/sys_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/sys.h"

extern char** environ;

namespace kb::sys {

namespace {

std::unexpected<int> fail(int e) { return std::unexpected(e); }

}  // namespace

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
  for (int& fd : fds) {
    // F_DUPFD_CLOEXEC takes the lowest free descriptor from 3 up. With stdin closed, pipe2 may
    // give 0 and 3; the 0 then becomes 4. Writing through the reference keeps fds current for the
    // next pass and the error path.
    if (fd < 3) {
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      if (moved < 0) {
        ::close(fds[0] == fd ? fds[1] : fds[0]);
        return fail(e);
      }
      fd = moved;
    }
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<void> set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail(errno);
  return {};
}

Result<pid_t> spawn(std::string_view program, const std::vector<std::string>& args, const ChildStreams& s) {
  if (cut_short(program) || std::ranges::any_of(args, [](const std::string& a) { return cut_short(a); }))
    return fail(EINVAL);
  std::string name(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(name.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  if (int e = posix_spawn_file_actions_init(&fa); e != 0) return fail(e);
  posix_spawnattr_t attr;
  if (int e = posix_spawnattr_init(&attr); e != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return fail(e);
  }

  int e = 0;
  // e holds the first error; once it is set, every later setup step is skipped and the two destroy
  // calls still run.
  auto stream = [&](int fd, int target, int null_flags) {
    if (e != 0) return;
    e = fd >= 0 ? posix_spawn_file_actions_adddup2(&fa, fd, target)
                : posix_spawn_file_actions_addopen(&fa, target, "/dev/null", null_flags, 0);
  };
  // The child performs these actions in order, so a descriptor of 0 passed for out would already
  // have been replaced by in.
  stream(s.in, 0, O_RDONLY);
  stream(s.out, 1, O_WRONLY);
  stream(s.err, 2, O_WRONLY);
  // Has to follow the three streams, since it closes the descriptors they were copied from.
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (e == 0) e = posix_spawnattr_setsigmask(&attr, &empty);
  if (e == 0) e = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (e == 0) e = posix_spawnattr_setpgroup(&attr, 0);
  if (e == 0)
    e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  // The posix_spawn functions return the error number instead of setting errno, so e is passed on
  // directly.
  if (e == 0) e = posix_spawnp(&pid, name.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) return fail(e);
  return pid;
}

Result<int> wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno);
  }
  return status;
}

Result<std::optional<int>> try_wait(pid_t pid) {
  int status = 0;
  const pid_t w = ::waitpid(pid, &status, WNOHANG);
  // With WNOHANG, waitpid gives 0 while the child runs; that and EINTR both end as nullopt.
  if (w == pid) return status;
  if (w < 0 && errno != EINTR) return fail(errno);
  return std::nullopt;
}

Result<void> kill_group(pid_t pid, int sig) {
  // A negative pid addresses a whole group, so pid must come from spawn: 0 would signal the
  // caller's own group.
  if (::kill(-pid, sig) != 0) return fail(errno);
  return {};
}

Result<int> poll(pollfd* fds, std::size_t n, int timeout_ms) {
  const int r = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
  if (r < 0) return fail(errno);
  return r;
}

Result<std::size_t> write_some(int fd, std::string_view text) {
  for (;;) {
    const ssize_t w = ::write(fd, text.data(), text.size());
    if (w >= 0) return static_cast<std::size_t>(w);
    if (errno != EINTR) return fail(errno);
  }
}

bool can_execute(const std::string& path) { return !cut_short(path) && ::access(path.c_str(), X_OK) == 0; }

pid_t process_id() { return ::getpid(); }
pid_t parent_process_id() { return ::getppid(); }
uid_t user_id() { return ::getuid(); }

void exit_now(int code) { ::_exit(code); }

std::optional<std::string> user_temp_dir() {
#ifdef _CS_DARWIN_USER_TEMP_DIR
  char buf[1024];
  const std::size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buf, sizeof buf);
  // confstr returns the size needed including the terminator, so a larger value means buf holds a
  // cut path.
  if (n > 0 && n <= sizeof buf) return std::string(buf);
#endif
  return std::nullopt;
}

BlockSigpipe::BlockSigpipe() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) == 0) was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  active_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
}

BlockSigpipe::~BlockSigpipe() {
  if (!active_) return;
  if (raised_ && !was_pending_) {
    // The zero timeout takes a pending SIGPIPE without waiting. This must precede restoring the
    // mask, which would otherwise deliver the signal.
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace kb::sys
