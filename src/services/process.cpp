#include "services/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/sys_process.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace kb {

namespace {

using Fd = UniqueFd;

// Children started without waiting whose reaper thread could not be
// created: reaped by pid, without blocking, at the next such start.
// These lists outlive the program's static destructors (never destroyed): a
// detached reaper thread may still take them while the process exits.
std::mutex& g_unreaped_mu = *new std::mutex;
std::vector<pid_t>& g_unreaped = *new std::vector<pid_t>;

using Clock = std::chrono::steady_clock;

// The children started and not yet reaped. A pid leaves the list under the
// same lock as it is reaped, so end_children never signals a pid that may
// already belong to another process.
std::mutex& g_children_mu = *new std::mutex;
std::vector<pid_t>& g_children = *new std::vector<pid_t>;

void child_started(pid_t pid) {
  std::lock_guard lock(g_children_mu);
  g_children.push_back(pid);
}

// Before a blocking wait for a child whose group was just killed.
void child_forgotten(pid_t pid) {
  std::lock_guard lock(g_children_mu);
  std::erase(g_children, pid);
}

// sys::try_wait, the child leaving the list when it is reaped (or is no
// child of ours any more).
sys::Result<std::optional<int>> reap_if_ended(pid_t pid) {
  std::lock_guard lock(g_children_mu);
  auto w = sys::try_wait(pid);
  if (w ? w->has_value() : w.error() == ECHILD) std::erase(g_children, pid);
  return w;
}

void sweep_unreaped() {
  std::lock_guard lock(g_unreaped_mu);
  std::erase_if(g_unreaped, [](pid_t pid) {
    auto r = reap_if_ended(pid);
    return r ? r->has_value() : r.error() == ECHILD;
  });
}

// Kills the child's group and reaps it.
void kill_and_reap(pid_t pid) {
  (void)sys::kill_group(pid, SIGKILL);
  child_forgotten(pid);
  (void)sys::wait_child(pid);
}

// The lengths of the three limits, in milliseconds.
std::array<std::atomic<std::int64_t>, 3> g_limit_ms = {5'000, 30'000, 1'800'000};

// The name a message gives a program: its last component when it is a path.
std::string shown_name(std::string_view program) { return std::string(last_component(program).value_or(program)); }

// What the scan run under way remembers: the programs that passed their
// deadline in it, and whether programs are still running or ended lately.
struct ScanStalls {
  struct Stall {
    std::string program;
    Clock::time_point at;  // when its run gave up
  };
  std::mutex mu;
  std::size_t running = 0;
  Clock::time_point last_end{};
  std::vector<Stall> stalled;

  bool has(std::string_view program) const {
    return std::any_of(stalled.begin(), stalled.end(), [&](const Stall& s) { return s.program == program; });
  }
};

// How long a stall is remembered at most, in standard limits: longer than a
// page's run in which every tool hangs, so that a program polled all the
// while (the activity monitor's) is still tried again now and then.
constexpr int kStallMemoryLimits = 20;

ScanStalls& scan_stalls() {
  static ScanStalls s;
  return s;
}

std::atomic<bool> g_scan_stall_memory{true};

// The failure of a run of a program that stalled earlier in the scan, but
// for a run with the watched limit. What was remembered lapses once nothing
// has run for a standard limit, and a stall kStallMemoryLimits standard
// limits after it was noted.
std::optional<RunError> scan_stalled(std::string_view program, const Deadline& deadline) {
  if (deadline.limit() == Limit::watched || !g_scan_stall_memory.load()) return std::nullopt;
  ScanStalls& s = scan_stalls();
  std::lock_guard lock(s.mu);
  if (s.stalled.empty()) return std::nullopt;
  const auto now = Clock::now();
  const auto standard = limit_length(Limit::standard);
  if (s.running == 0 && now - s.last_end > standard) {
    s.stalled.clear();
    return std::nullopt;
  }
  std::erase_if(s.stalled, [&](const ScanStalls::Stall& st) { return now - st.at > kStallMemoryLimits * standard; });
  if (!s.has(program)) return std::nullopt;
  return RunError{RunFailure::deadline, scan_stall_text(last_component(program).value_or(program))};
}

// One run, counted while it goes; a deadline failure is remembered by the
// scan.
class ScanRun {
 public:
  explicit ScanRun(std::string_view program) : program_(program) {
    ScanStalls& s = scan_stalls();
    std::lock_guard lock(s.mu);
    ++s.running;
  }
  ~ScanRun() {
    ScanStalls& s = scan_stalls();
    std::lock_guard lock(s.mu);
    --s.running;
    s.last_end = Clock::now();
    if (stalled_ && g_scan_stall_memory.load() && !s.has(program_))
      s.stalled.push_back({std::string(program_), s.last_end});
  }
  ScanRun(const ScanRun&) = delete;
  ScanRun& operator=(const ScanRun&) = delete;
  void stalled() { stalled_ = true; }

 private:
  std::string_view program_;
  bool stalled_ = false;
};

RunError deadline_error(std::string_view program, const Deadline& d) {
  return {RunFailure::deadline, deadline_text(shown_name(program), d.length())};
}

// The failure of a run not started because its deadline had passed.
RunError late_start_error(std::string_view program) {
  return {RunFailure::deadline, late_start_text(shown_name(program))};
}

// A descriptor that becomes readable when the child ends (a pidfd), so that
// its end is noticed at once while its pipes may still be held open by what
// it started. None where the system has no such thing: the end is then
// looked for at short intervals.
Fd exit_watch(pid_t pid) {
  auto watch = sys::open_exit_watch(pid);
  return watch ? std::move(*watch) : Fd();
}

// Reads what the pipe holds now without waiting for more. Gives the error
// number of a read error other than "nothing there", else 0.
int drain(Fd& fd, std::string& into, std::size_t& total) {
  char buf[65536];
  while (fd && total <= kOutputCap) {
    auto got = sys::read_some(fd.get(), buf, sizeof buf);
    if (!got) return got.error() == EAGAIN || got.error() == EWOULDBLOCK ? 0 : got.error();
    if (*got == 0) {
      fd.reset();
    } else {
      into.append(buf, *got);
      total += *got;
    }
  }
  return 0;
}

// Waits for the child to end, at most until the deadline; once that passes,
// kills the child's process group and reaps the child. Gives the wait status,
// or ETIMEDOUT when the deadline passed, or the error number of the wait.
std::expected<int, int> wait_or_kill(pid_t pid, Clock::time_point end) {
  const Fd watch = exit_watch(pid);
  int tick_ms = 1;
  for (;;) {
    auto w = reap_if_ended(pid);
    if (!w) {
      child_forgotten(pid);
      return std::unexpected(w.error());
    }
    if (*w) return **w;
    const Clock::time_point now = Clock::now();
    if (now >= end) break;
    int timeout = static_cast<int>(
        std::min<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count(), 60'000));
    if (!watch) {
      timeout = std::min(timeout, tick_ms);
      tick_ms = std::min(tick_ms * 2, 50);
    }
    pollfd fd{watch.get(), POLLIN, 0};
    (void)sys::poll(&fd, watch ? 1 : 0, timeout);
  }
  kill_and_reap(pid);
  return std::unexpected(ETIMEDOUT);
}

// A child started without waiting is reaped by a thread of its own, and
// stopped with its group after the standard limit: the programs started so
// (`open`, a notification's osascript) hand their work on and end at once.
void reap_later(pid_t pid) {
  const Clock::time_point end = Deadline(Limit::standard).end();
  try {
    std::thread([pid, end] { (void)wait_or_kill(pid, end); }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(g_unreaped_mu);
    g_unreaped.push_back(pid);
  }
}

struct RawResult {
  int status = 0;  // wait status
  std::string out, err;
};

// Runs a program to its end or its deadline, stdout and stderr captured
// through pipes and standard input the text (/dev/null without one).
std::expected<RawResult, RunError> run_captured(std::string_view program, const std::vector<std::string>& args,
                                                const RunOptions& o) {
  const Clock::time_point end = o.deadline.end();
  if (Clock::now() >= end) return std::unexpected(late_start_error(program));

  const bool has_input = o.input.has_value();
  std::string_view to_write = has_input ? *o.input : std::string_view();
  auto io_error = [](int e) { return std::unexpected(RunError{RunFailure::io, os_error(e)}); };
  auto out = sys::make_pipe();
  if (!out) return io_error(out.error());
  auto err = sys::make_pipe();
  if (!err) return io_error(err.error());
  sys::Pipe in;
  if (has_input) {
    auto p = sys::make_pipe();
    if (!p) return io_error(p.error());
    in = std::move(*p);
  }
  Fd &out_r = out->read, &out_w = out->write, &err_r = err->read, &err_w = err->write, &in_r = in.read,
     &in_w = in.write;

  auto started = sys::spawn(program, args, {.in = in_r.get(), .out = out_w.get(), .err = err_w.get()});
  if (!started) return std::unexpected(RunError{RunFailure::start, os_error(started.error())});
  const pid_t pid = *started;
  child_started(pid);
  out_w.reset();
  err_w.reset();
  in_r.reset();
  for (Fd* fd : {&out_r, &err_r})
    if (*fd) (void)sys::set_nonblocking(fd->get());

  std::optional<sys::BlockSigpipe> sigpipe;
  if (has_input) {
    if (to_write.empty()) {
      in_w.reset();
    } else {
      sigpipe.emplace();
      (void)sys::set_nonblocking(in_w.get());
    }
  }

  Fd watch = exit_watch(pid);
  RawResult r;
  std::size_t total = 0;
  bool ended = false;
  std::optional<RunError> failure;
  int tick_ms = 1;  // without a watch: how long to sleep before looking again
  while (!failure) {
    if (!ended) {
      auto w = reap_if_ended(pid);
      if (!w) {
        failure = RunError{RunFailure::io, os_error(w.error())};
        break;
      }
      if (*w) {
        r.status = **w;
        ended = true;
      }
    }
    if (ended) {
      // The program is gone: what its pipes hold now is taken, and anything
      // it started that keeps them open is not waited for.
      int e = drain(out_r, r.out, total);
      if (e == 0) e = drain(err_r, r.err, total);
      if (e != 0) {
        failure = RunError{RunFailure::io, os_error(e)};
      } else if (total > kOutputCap) {
        failure = RunError{RunFailure::output, "`" + shown_name(program) + "` printed more than 16 MiB."};
      }
      if (out_r || err_r) (void)sys::kill_group(pid, SIGKILL);
      break;
    }

    const Clock::time_point now = Clock::now();
    if (now >= end) {
      failure = deadline_error(program, o.deadline);
      break;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
    int timeout = static_cast<int>(std::min<std::int64_t>(left, 60'000));
    if (!watch) {
      timeout = std::min(timeout, tick_ms);
      tick_ms = std::min(tick_ms * 2, 50);
    }

    pollfd fds[4];
    Fd* owners[4];
    nfds_t n = 0;
    auto add = [&](Fd& fd, short events) {
      if (!fd) return;
      owners[n] = &fd;
      fds[n++] = {fd.get(), events, 0};
    };
    add(out_r, POLLIN);
    add(err_r, POLLIN);
    add(in_w, POLLOUT);
    add(watch, POLLIN);
    if (auto ready = sys::poll(fds, n, timeout); !ready) {
      if (ready.error() == EINTR) continue;
      failure = RunError{RunFailure::io, os_error(ready.error())};
      break;
    }
    for (nfds_t i = 0; i < n && !failure; ++i) {
      if (fds[i].revents == 0) continue;
      Fd& fd = *owners[i];
      if (&fd == &watch) continue;  // the end is taken by waitpid above
      if (&fd == &in_w) {
        auto w = sys::write_some(fd.get(), to_write);
        if (w) {
          to_write.remove_prefix(*w);
          if (to_write.empty()) fd.reset();
        } else if (w.error() == EPIPE) {
          // The child closed its input: the rest is not wanted.
          sigpipe->note_epipe();
          fd.reset();
        } else if (w.error() != EAGAIN) {
          failure = RunError{RunFailure::io, os_error(w.error())};
        }
        continue;
      }
      if (int e = drain(fd, &fd == &out_r ? r.out : r.err, total); e != 0) {
        failure = RunError{RunFailure::io, os_error(e)};
      } else if (total > kOutputCap) {
        failure = RunError{RunFailure::output, "`" + shown_name(program) + "` printed more than 16 MiB."};
      }
    }
  }
  // Our ends are closed before any wait, so a child still writing gets EPIPE
  // instead of blocking on a full pipe.
  out_r.reset();
  err_r.reset();
  in_w.reset();
  sigpipe.reset();
  if (!ended) kill_and_reap(pid);
  if (failure) return std::unexpected(std::move(*failure));
  return r;
}

// run_captured, unless the program stalled before with the same guard or
// earlier in the scan run; a stall of this run is remembered by both (a run
// not started because its deadline had passed is none).
std::expected<RawResult, RunError> run_guarded(std::string_view program, const std::vector<std::string>& args,
                                               const RunOptions& o) {
  if (o.stalls) {
    if (auto stalled = o.stalls->stalled(program)) return std::unexpected(std::move(*stalled));
  }
  if (Clock::now() >= o.deadline.end()) return std::unexpected(late_start_error(program));
  if (auto stalled = scan_stalled(program, o.deadline)) return std::unexpected(std::move(*stalled));
  ScanRun counted(program);
  const bool in_time = Clock::now() < o.deadline.end();
  auto r = run_captured(program, args, o);
  if (!r && in_time && r.error().kind == RunFailure::deadline) {
    counted.stalled();
    if (o.stalls) o.stalls->note(program, r.error());
  }
  return r;
}

ProgramResult decoded(const RawResult& raw) {
  ProgramResult r;
  if (WIFEXITED(raw.status)) {
    r.exit_code = WEXITSTATUS(raw.status);
  } else if (WIFSIGNALED(raw.status)) {
    r.signal = WTERMSIG(raw.status);
  }
  r.out = utf8_lossy(raw.out);
  r.err = utf8_lossy(raw.err);
  return r;
}

}  // namespace

std::chrono::milliseconds limit_length(Limit limit) {
  return std::chrono::milliseconds(g_limit_ms[static_cast<std::size_t>(limit)].load(std::memory_order_relaxed));
}

void set_limit_length(Limit limit, std::chrono::milliseconds length) {
  g_limit_ms[static_cast<std::size_t>(limit)].store(length.count(), std::memory_order_relaxed);
}

std::optional<RunError> StallGuard::stalled(std::string_view program) const {
  std::lock_guard lock(mu_);
  for (const auto& [name, text] : stalled_)
    if (name == program) return RunError{RunFailure::deadline, text};
  return std::nullopt;
}

void StallGuard::note(std::string_view program, const RunError& failure) {
  if (failure.kind != RunFailure::deadline) return;
  std::lock_guard lock(mu_);
  for (const auto& entry : stalled_)
    if (entry.first == program) return;
  stalled_.emplace_back(std::string(program), failure.message);
}

std::string deadline_text(std::string_view program, std::chrono::milliseconds length) {
  const std::int64_t ms = std::max<std::int64_t>(length.count(), 0);
  std::string seconds = std::to_string(ms / 1000);
  if (const std::int64_t frac = ms % 1000; frac != 0) {
    std::string digits = std::to_string(1000 + frac).substr(1);
    while (digits.back() == '0') digits.pop_back();
    seconds += "." + digits;
  }
  return "`" + std::string(program) + "` did not answer within " + seconds + " s.";
}

std::string scan_stall_text(std::string_view program) {
  return "`" + std::string(program) + "` did not answer earlier in this scan.";
}

void forget_scan_stalls() {
  ScanStalls& s = scan_stalls();
  std::lock_guard lock(s.mu);
  s.stalled.clear();
}

void set_scan_stall_memory(bool on) {
  g_scan_stall_memory.store(on);
  if (!on) forget_scan_stalls();
}

std::size_t end_children() {
  std::lock_guard lock(g_children_mu);
  std::size_t n = 0;
  for (pid_t pid : g_children)
    if (sys::kill_group(pid, SIGKILL)) ++n;
  return n;
}

std::string late_start_text(std::string_view program) {
  return "`" + std::string(program) + "` was not started: the time allowed had already run out.";
}

bool tool_can_open(const std::string& path, bool folders_too) {
  auto st = sys::stat(path, /*follow=*/true);
  if (!st) return st.error() != EINVAL;
  return S_ISREG(st->st_mode) || (folders_too && S_ISDIR(st->st_mode));
}

std::expected<void, std::string> start_detached(std::string_view program, const std::vector<std::string>& args) {
  sweep_unreaped();
  auto pid = sys::spawn(program, args, {});
  if (!pid) return std::unexpected(os_error(pid.error()));
  child_started(*pid);
  reap_later(*pid);
  return {};
}

std::expected<int, std::string> run_and_wait(std::string_view program, const std::vector<std::string>& args,
                                             RunOptions options) {
  if (options.stalls) {
    if (auto stalled = options.stalls->stalled(program)) return std::unexpected(std::move(stalled->message));
  }
  if (Clock::now() >= options.deadline.end()) return std::unexpected(late_start_error(program).message);
  if (auto stalled = scan_stalled(program, options.deadline)) return std::unexpected(std::move(stalled->message));
  ScanRun counted(program);
  auto pid = sys::spawn(program, args, {});
  if (!pid) return std::unexpected(os_error(pid.error()));
  child_started(*pid);
  auto status = wait_or_kill(*pid, options.deadline.end());
  if (!status && status.error() == ETIMEDOUT) {
    const RunError stall = deadline_error(program, options.deadline);
    counted.stalled();
    if (options.stalls) options.stalls->note(program, stall);
    return std::unexpected(stall.message);
  }
  if (!status) return std::unexpected(os_error(status.error()));
  return *status;
}

std::expected<ProgramResult, RunError> run_tool(std::string_view program, const std::vector<std::string>& args,
                                                RunOptions options) {
  auto raw = run_guarded(program, args, options);
  if (!raw) return std::unexpected(std::move(raw.error()));
  return decoded(*raw);
}

std::expected<ProgramResult, std::string> run_program(std::string_view program, const std::vector<std::string>& args,
                                                      RunOptions options) {
  auto r = run_tool(program, args, options);
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

std::expected<ProgramResult, std::string> run_program(std::string_view program, const std::vector<std::string>& args,
                                                      std::optional<std::string_view> input) {
  return run_program(program, args, RunOptions{.input = input});
}

bool on_path(std::string_view program) {
  if (program.find('/') != std::string_view::npos) return sys::can_execute(std::string(program));
  const char* path = std::getenv("PATH");
  if (!path) return true;
  std::string_view dirs(path);
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + std::string(program);
    if (sys::is_regular(candidate) && sys::can_execute(candidate)) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

std::string cmd_out(std::string_view program, const std::vector<std::string>& args, RunOptions options) {
  auto raw = run_guarded(program, args, options);
  if (!raw) return {};
  return utf8_lossy(raw->out) + utf8_lossy(raw->err);
}

std::string couldnt_check(std::string_view reason) { return std::string(kCouldntCheck) + std::string(reason); }

std::string not_started_text(std::string_view program) {
  return "`" + std::string(program) + "` could not be started.";
}

std::string unreadable_text(std::string_view program) {
  return "`" + std::string(program) + "` gave an answer that could not be read.";
}

std::string refusal_text(std::string_view program, const ProgramResult& result) {
  for (const std::string* stream : {&result.err, &result.out}) {
    std::string first;
    for_each_line_crlf(*stream, [&](std::string_view line) {
      if (first.empty()) first = trim_white_space(line);
    });
    if (!first.empty()) return "`" + std::string(program) + "` failed: " + first;
  }
  const int status = result.signal != 0 ? 128 + result.signal : result.exit_code;
  return "`" + std::string(program) + "` failed with exit status " + std::to_string(status) + ".";
}

std::string check_failure_text(std::string_view program, const RunError& failure) {
  return failure.kind == RunFailure::start ? not_started_text(program) : failure.message;
}

std::expected<ProgramResult, std::string> run_check(std::string_view program, const std::vector<std::string>& args,
                                                    RunOptions options) {
  auto r = run_tool(program, args, options);
  if (!r) return std::unexpected(check_failure_text(program, r.error()));
  return std::move(*r);
}

std::expected<std::string, std::string> check_out(std::string_view program, const std::vector<std::string>& args,
                                                  RunOptions options) {
  auto r = run_check(program, args, options);
  if (!r) return std::unexpected(std::move(r.error()));
  return r->out + r->err;
}

std::expected<std::string, std::string> osa(std::string_view script, RunOptions options) {
  auto r = run_program("osascript", {"-e", std::string(script)}, options);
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
  std::string script =
      "display notification " + applescript_literal(body) + " with title " + applescript_literal(title);
  return start_detached("osascript", {"-e", std::move(script)});
}

std::expected<void, std::string> reveal_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(std::string(kInvalidRevealPath));
  std::string arg(path);
  if (arg.starts_with('-')) arg.insert(0, "./");
  // Waited for, so that a Finder that was never shown the item is said.
  auto r = run_check("open", {"-R", std::move(arg)}, {.deadline = Deadline(Limit::quick)});
  if (!r) return std::unexpected(std::move(r.error()));
  if (!r->success()) return std::unexpected(refusal_text("open", *r));
  return {};
}

std::expected<void, std::string> open_disk_access_settings() {
  return start_detached("open", {"x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"});
}

}  // namespace kb
