#include "shell/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>


#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "commands/table.h"
#include "base/utf8.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"

extern char** environ;

namespace kb {

namespace {

using Fd = UniqueFd;

// A close-on-exec pipe whose ends lie above the standard streams, so that
// moving them onto 0, 1 or 2 in the child never collides with one another
// (this matters only when the program was started with a standard stream
// closed). Gives the error number on failure.
int make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  for (int& fd : fds) {
    if (fd < 3) {
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      const int e = errno;
      ::close(fd);
      if (moved < 0) {
        ::close(fds[0] == fd ? fds[1] : fds[0]);
        return e;
      }
      fd = moved;
    }
  }
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return 0;
}

// Where the child's standard streams come from: -1 keeps ours.
struct Streams {
  bool null_input = false;  // standard input from /dev/null
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts the program; gives the pid, or the error number of the start.
std::expected<pid_t, int> spawn(std::string_view program, const std::vector<std::string>& args,
                                const Streams& s) {
  std::string name(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(name.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  if (int e = posix_spawn_file_actions_init(&fa); e != 0) return std::unexpected(e);
  posix_spawnattr_t attr;
  if (int e = posix_spawnattr_init(&attr); e != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return std::unexpected(e);
  }

  int e = 0;
  if (s.null_input) {
    e = posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  } else if (s.in >= 0) {
    e = posix_spawn_file_actions_adddup2(&fa, s.in, 0);
  }
  if (e == 0 && s.out >= 0) e = posix_spawn_file_actions_adddup2(&fa, s.out, 1);
  if (e == 0 && s.err >= 0) e = posix_spawn_file_actions_adddup2(&fa, s.err, 2);
  // Nothing but the three standard streams reaches the child, whatever
  // descriptors the rest of the process holds without close-on-exec.
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  // The child starts with no blocked signals and with SIGPIPE at its default,
  // whatever the calling thread has set for itself.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (e == 0) e = posix_spawnattr_setsigmask(&attr, &empty);
  if (e == 0) e = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (e == 0) e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  if (e == 0) e = posix_spawnp(&pid, name.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) return std::unexpected(e);
  return pid;
}

// Waits for this one child; gives its wait status or the error number.
std::expected<int, int> wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return status;
}

// Children started without waiting whose reaper thread could not be
// created: reaped by pid, without blocking, at the next such start.
std::mutex g_unreaped_mu;
std::vector<pid_t> g_unreaped;

void sweep_unreaped() {
  std::lock_guard lock(g_unreaped_mu);
  std::erase_if(g_unreaped, [](pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

void reap_later(pid_t pid) {
  try {
    std::thread([pid] { (void)wait_child(pid); }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(g_unreaped_mu);
    g_unreaped.push_back(pid);
  }
}


// SIGPIPE blocked in this thread while it writes to a child's standard
// input, so a child that stops reading gives EPIPE instead of ending the
// whole program. A SIGPIPE raised by our writes is taken off again before
// the thread's mask is restored.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0) was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    active_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
  }
  ~SigpipeGuard() {
    if (!active_) return;
    if (raised_ && !was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void note_epipe() { raised_ = true; }

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
  bool active_ = false;
  bool raised_ = false;
};

struct RawResult {
  int status = 0;  // wait status
  std::string out, err;
};

// Runs a program to its end with stdout and stderr captured; standard input
// is the text, or /dev/null without one. Gives the error number of a failed
// start, read or wait.
std::expected<RawResult, int> run_captured(std::string_view program,
                                           const std::vector<std::string>& args,
                                           std::optional<std::string_view> input) {
  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  if (int e = make_pipe(out_r, out_w); e != 0) return std::unexpected(e);
  if (int e = make_pipe(err_r, err_w); e != 0) return std::unexpected(e);
  if (input) {
    if (int e = make_pipe(in_r, in_w); e != 0) return std::unexpected(e);
  }

  Streams s;
  s.null_input = !input;
  s.in = in_r.get();
  s.out = out_w.get();
  s.err = err_w.get();
  auto pid = spawn(program, args, s);
  if (!pid) return std::unexpected(pid.error());
  out_w.reset();
  err_w.reset();
  in_r.reset();

  std::optional<SigpipeGuard> sigpipe;
  std::string_view to_write;
  if (input) {
    to_write = *input;
    if (to_write.empty()) {
      in_w.reset();
    } else {
      sigpipe.emplace();
      ::fcntl(in_w.get(), F_SETFL, ::fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
    }
  }

  RawResult r;
  int failure = 0;
  char buf[65536];
  while ((out_r || err_r || in_w) && failure == 0) {
    pollfd fds[3];
    Fd* owners[3];
    nfds_t n = 0;
    auto watch = [&](Fd& fd, short events) {
      if (!fd) return;
      owners[n] = &fd;
      fds[n++] = {fd.get(), events, 0};
    };
    watch(out_r, POLLIN);
    watch(err_r, POLLIN);
    watch(in_w, POLLOUT);
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    for (nfds_t i = 0; i < n && failure == 0; ++i) {
      if (fds[i].revents == 0) continue;
      Fd& fd = *owners[i];
      if (&fd == &in_w) {
        const ssize_t w = ::write(fd.get(), to_write.data(), to_write.size());
        if (w >= 0) {
          to_write.remove_prefix(static_cast<std::size_t>(w));
          if (to_write.empty()) fd.reset();
        } else if (errno == EPIPE) {
          // The child closed its input: the rest is not wanted.
          sigpipe->note_epipe();
          fd.reset();
        } else if (errno != EINTR && errno != EAGAIN) {
          failure = errno;
        }
        continue;
      }
      // Pipes pumped under poll(): partial, non-blocking reads and writes, not whole files.
      const ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0) {
        (&fd == &out_r ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0) {
        fd.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        failure = errno;
      }
    }
  }
  // Close our ends before waiting so a child still writing gets EPIPE
  // instead of blocking for ever on a full pipe.
  out_r.reset();
  err_r.reset();
  in_w.reset();
  sigpipe.reset();

  auto status = wait_child(*pid);
  if (failure != 0) return std::unexpected(failure);
  if (!status) return std::unexpected(status.error());
  r.status = *status;
  return r;
}

}  // namespace

std::expected<void, std::string> start_detached(std::string_view program,
                                                const std::vector<std::string>& args) {
  sweep_unreaped();
  auto pid = spawn(program, args, Streams{});
  if (!pid) return std::unexpected(os_error(pid.error()));
  reap_later(*pid);
  return {};
}

std::expected<int, std::string> run_and_wait(std::string_view program, const std::vector<std::string>& args) {
  auto pid = spawn(program, args, Streams{});
  if (!pid) return std::unexpected(os_error(pid.error()));
  auto status = wait_child(*pid);
  if (!status) return std::unexpected(os_error(status.error()));
  return *status;
}

std::expected<ProgramResult, std::string> run_program(std::string_view program,
                                                      const std::vector<std::string>& args,
                                                      std::optional<std::string_view> input) {
  auto raw = run_captured(program, args, input);
  if (!raw) return std::unexpected(os_error(raw.error()));
  ProgramResult r;
  if (WIFEXITED(raw->status)) {
    r.exit_code = WEXITSTATUS(raw->status);
  } else if (WIFSIGNALED(raw->status)) {
    r.signal = WTERMSIG(raw->status);
  }
  r.out = utf8_lossy(raw->out);
  r.err = utf8_lossy(raw->err);
  return r;
}

std::string cmd_out(std::string_view program, const std::vector<std::string>& args) {
  auto raw = run_captured(program, args, std::nullopt);
  if (!raw) return {};
  return utf8_lossy(raw->out) + utf8_lossy(raw->err);
}

std::expected<std::string, std::string> osa(std::string_view script) {
  auto r = run_program("osascript", {"-e", std::string(script)});
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->success()) return std::string(trim_white_space(r->out));
  return std::unexpected(std::string(trim_white_space(r->err)));
}

std::string applescript_literal(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(valid.data());
  std::size_t i = 0;
  while (i < valid.size()) {
    const int n = utf8_sequence(p + i, valid.size() - i);
    const std::size_t len = static_cast<std::size_t>(n > 0 ? n : -n);
    const unsigned char c = p[i];
    if (len == 1) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
          if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);  // other C0 and DEL dropped
      }
    } else if (!(len == 2 && c == 0xc2 && p[i + 1] < 0xa0)) {  // C1 controls (U+0080..U+009F) dropped
      out.append(valid, i, len);
    }
    i += len;
  }
  out += '"';
  return out;
}

std::expected<void, std::string> notify(std::string_view title, std::string_view body) {
  std::string script = "display notification " + applescript_literal(body) + " with title " +
                       applescript_literal(title);
  return start_detached("osascript", {"-e", std::move(script)});
}

std::expected<void, std::string> reveal_path(std::string_view path) {
  std::string arg(path);
  if (arg.starts_with('-')) arg.insert(0, "./");
  return start_detached("open", {"-R", std::move(arg)});
}

std::expected<void, std::string> open_disk_access_settings() {
  return start_detached("open", {"x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"});
}

void register_process_commands(Table& t) {
  t.quick(
      "notify",
      [](std::string title, std::string body) { return notify(title, body); },
      Arg<std::string>{"title"}, Arg<std::string>{"body"});
  t.quick(
      "reveal_path", [](std::string path) { return reveal_path(path); }, Arg<std::string>{"path"});
  t.quick("open_disk_access_settings", [] { return open_disk_access_settings(); });
}

}  // namespace kb
