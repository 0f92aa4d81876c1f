// Small pieces every benchmark uses: a clock, medians, the timed comparison
// of our routine with the tool a user would pick instead, file writing and a
// fresh temporary folder, a child run timed; the plan line a bench prints
// before it starts, a line per run, and a clean stop on Ctrl+C or SIGTERM
// (or SIGHUP, SIGPIPE) that removes every tree the bench made.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/process.h"
#include "services/progress.h"

extern char** environ;

namespace kb::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- Stopping on Ctrl+C, SIGTERM, SIGHUP and SIGPIPE ----
//
// Removing a tree allocates and walks folders, which a signal handler may
// not do. Exec'ing `rm -rf` from the handler (execve is async-signal-safe)
// would race the bench's own children: run_program starts each in a process
// group of its own, out of the terminal's reach, so a `du`, `mv` or
// keelbrix-call would go on working in the tree while rm removes it, and the
// bench would end with rm's exit status. So the handler only notes the
// signal, says so with write(2), raises SCAN_CANCEL (a lock-free atomic) so
// that a scan in this process ends early, and passes the signal on to the
// children started through run_child. The main thread looks at the note at
// its stop points: before each file written, around every timed run, when a
// child of run_child ends, and at exit. There nothing else of the bench is
// running any more (a run_program child has been waited for, a scan's
// workers have joined), so it kills what is still watched, removes every
// tree make_temp_root made, and ends by the same signal, as a shell expects
// of a program stopped by Ctrl+C. The handlers are installed with
// SA_RESTART, and run_program retries its waits, so a wait under way goes
// on to the child's end: a run that cannot be told to stop (a run_program
// child) is waited out, one run at most.
namespace stop_detail {

// Ctrl+C, SIGTERM, and the terminal closing or the reader of the output
// going away (`| head`), after which the output is lost anyway.
inline constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

inline sigset_t stop_set() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int sig : kStops) ::sigaddset(&set, sig);
  return set;
}

inline std::atomic<int> seen{0};  // the signal, 0 before any
inline char note[256];            // "\n<bench>: stopping ...\n", written by the handler
inline std::size_t note_length = 0;
inline constexpr std::size_t kChildSlots = 8;
inline std::atomic<pid_t> children[kChildSlots];  // children the signal is passed on to
// What the handler touches is lock-free, and so safe in a handler.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// The trees to remove; only the main thread touches them. Never destroyed,
// so that they outlive every exit handler.
inline std::vector<std::string>& roots() {
  static auto* r = new std::vector<std::string>;
  return *r;
}

inline bool in_main_thread() { return ::gettid() == ::getpid(); }

inline void on_signal(int sig) {
  const int saved = errno;
  int none = 0;
  if (seen.compare_exchange_strong(none, sig)) {
    if (::write(2, note, note_length) < 0) {
      // Nothing to do about a standard error that cannot be written.
    }
  }
  kb::SCAN_CANCEL.store(true, std::memory_order_relaxed);
  // A child has no use for SIGPIPE: it is told to end.
  const int passed = sig == SIGPIPE ? SIGTERM : sig;
  for (auto& c : children) {
    const pid_t pid = c.load();
    if (pid > 0) ::kill(pid, passed);
  }
  errno = saved;
}

// Kills and reaps the children still watched, removes the trees, says what
// it removed and ends the process by the signal it was given.
[[noreturn]] inline void stop_now() {
  const int sig = seen.load();
  std::fflush(stdout);
  for (auto& c : children) {
    const pid_t pid = c.exchange(0);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  for (const std::string& r : roots()) {
    std::fprintf(stderr, "%s: removing %s\n", program_invocation_short_name, r.c_str());
    std::error_code ec;
    std::filesystem::remove_all(r, ec);
    if (ec)
      std::fprintf(stderr, "%s: could not remove %s: %s\n", program_invocation_short_name, r.c_str(),
                   ec.message().c_str());
  }
  roots().clear();
  std::fprintf(stderr, "%s: stopped by SIG%s\n", program_invocation_short_name, ::sigabbrev_np(sig));
  std::fflush(stderr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

// At exit: a stop noted after the last stop point ends as a stop; otherwise
// a tree its bench left (an early return) is removed.
inline void at_exit() {
  if (!in_main_thread()) return;
  if (seen) stop_now();
  for (const std::string& r : roots()) {
    std::error_code ec;
    std::filesystem::remove_all(r, ec);
  }
}

}  // namespace stop_detail

// Installs the stop handlers, once; make_temp_root does it before the first
// tree, shell_bench before its first child. Standard output becomes line
// buffered, so that each line is seen as it is printed, also through a pipe.
inline void catch_stops() {
  static bool done = false;
  if (done) return;
  done = true;
  using namespace stop_detail;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  note_length = static_cast<std::size_t>(
      std::snprintf(note, sizeof note, "\n%s: stopping after the step under way\n", program_invocation_short_name));
  note_length = std::min(note_length, sizeof note - 1);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sa.sa_mask = stop_set();
  sa.sa_flags = SA_RESTART;
  // A signal ignored from the start (nohup, a background job) stays ignored.
  for (int sig : kStops) {
    struct sigaction was {};
    if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) ::sigaction(sig, &sa, nullptr);
  }
  std::atexit(at_exit);
}

// Whether a stop was asked for (for a worker thread, which leaves its work;
// the main thread stops at its next stop point).
inline bool stopping() { return stop_detail::seen != 0; }

// A stop point: in the main thread, after one of the stop signals, removes the
// bench's trees and ends the process; otherwise returns at once.
inline void stop_point() {
  if (stop_detail::seen && stop_detail::in_main_thread()) stop_detail::stop_now();
}

// A child whose stop is the bench's: the signal is passed on to it, and a
// stop kills it. At most kChildSlots at a time; false when they are taken.
inline bool watch_child(pid_t pid) {
  for (auto& c : stop_detail::children) {
    pid_t none = 0;
    if (c.compare_exchange_strong(none, pid)) return true;
  }
  return false;
}

// Waits for a child (watched or not) to end and reaps it; its status (and
// resource use, when asked). The child stays a zombie, its pid not free for
// another, until it is no longer watched.
inline int reap_child(pid_t pid, struct rusage* usage = nullptr) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  for (auto& c : stop_detail::children) {
    pid_t mine = pid;
    c.compare_exchange_strong(mine, 0);
  }
  int status = 0;
  while (::wait4(pid, &status, 0, usage) < 0 && errno == EINTR) {
  }
  return status;
}

// Prints what a bench is about to do, before it builds anything:
//
//   plan("dir_size", "20000 files in 2000 folders", 5, root);
//   // dir_size: 20000 files in 2000 folders, 5 runs, tree under /tmp/kb-bench-dir-size-Xb41Tq
inline void plan(const char* bench, const std::string& what, int runs, const std::string& dir) {
  std::printf("%s: %s, %d run%s, tree under %s\n", bench, what.c_str(), runs, runs == 1 ? "" : "s", dir.c_str());
}

// The line of one run, its times by name:
//
//   say_run(0, 5, {{"ours", 65.1}, {"du -sb", 87.5}});  // run 1/5: ours 65.1 ms, du -sb 87.5 ms
inline void say_run(int run, int runs, const std::vector<std::pair<std::string, double>>& times) {
  std::string line = "run " + std::to_string(run + 1) + "/" + std::to_string(runs) + ":";
  char ms[32];
  bool first = true;
  for (const auto& [who, t] : times) {
    std::snprintf(ms, sizeof ms, " %.1f ms", t);
    line += (first ? " " : ", ") + who + ms;
    first = false;
  }
  std::printf("%s\n", line.c_str());
}

// The medians of a comparison, in milliseconds.
struct Comparison {
  double ours_ms = 0, theirs_ms = 0;
  double ratio() const { return ours_ms / theirs_ms; }
};

// Times `ours()` and then `theirs()` once per run, `runs` times, prints the
// run's line ("run 2/5: ours 65.1 ms, theirs 87.5 ms") and checks each run
// with `agree(run, what ours gave, what theirs gave)`, which prints what went
// wrong and gives false when the two disagree. `prepare(run)`, when given,
// sets up each run before either is timed (false: it could not). Gives both
// medians, or nothing after the first disagreement or failed preparation.
// Warming the cache is the caller's, before the first run. A stop asked for
// meanwhile ends the bench after the step under way.
//
//   auto m = compare(runs, [&] { return dir_size(root); }, [&] { return run_du(root); },
//                    [&](int run, std::uint64_t a, long long b) { return a == expect && b == du_total; });
//   if (m) std::printf("ratio %.3f\n", m->ratio());
template <class Ours, class Theirs, class Agree>
std::optional<Comparison> compare(int runs, Ours&& ours, Theirs&& theirs, Agree&& agree,
                                  const std::function<bool(int)>& prepare = {}) {
  std::vector<double> a, b;
  for (int run = 0; run < runs; ++run) {
    stop_point();
    const bool prepared = !prepare || prepare(run);
    stop_point();
    if (!prepared) return std::nullopt;
    const auto t0 = Clock::now();
    auto got_ours = ours();
    a.push_back(ms_since(t0));
    stop_point();
    const auto t1 = Clock::now();
    auto got_theirs = theirs();
    b.push_back(ms_since(t1));
    stop_point();
    say_run(run, runs, {{"ours", a.back()}, {"theirs", b.back()}});
    if (!agree(run, got_ours, got_theirs)) return std::nullopt;
  }
  if (a.empty()) return std::nullopt;
  return Comparison{median(std::move(a)), median(std::move(b))};
}

// Writes a file of n bytes; a stop point first (false in a worker thread
// once a stop is asked for).
inline bool write_bytes(const std::string& path, const char* data, std::size_t n) {
  stop_point();
  if (stopping()) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = n == 0 || ::write(fd, data, n) == static_cast<ssize_t>(n);
  return ::close(fd) == 0 && ok;
}

// A fresh folder under TMPDIR (or /tmp) named after the benchmark, removed
// when the bench is stopped (and at exit, if the bench left it).
inline std::optional<std::string> make_temp_root(const std::string& name) {
  catch_stops();
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kb-bench-" + name + "-XXXXXX";
  // No stop between the folder's making and its registration.
  const sigset_t stops = stop_detail::stop_set();
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  const bool made = ::mkdtemp(tmpl.data()) != nullptr;
  const int err = errno;
  if (made) stop_detail::roots().push_back(tmpl);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!made) {
    std::fprintf(stderr, "mkdtemp: %s\n", std::strerror(err));
    return std::nullopt;
  }
  return tmpl;
}

// The command line every tree benchmark takes: [files] [runs].
struct TreeArgs {
  std::size_t files;
  int runs;
};

// Reads [files] [runs] with their defaults; prints the usage line and gives
// nothing when either is not a positive number.
inline std::optional<TreeArgs> parse_tree_args(int argc, char** argv, const char* name, std::size_t default_files,
                                               int default_runs) {
  TreeArgs a{argc > 1 ? std::strtoull(argv[1], nullptr, 10) : default_files,
             argc > 2 ? std::atoi(argv[2]) : default_runs};
  if (a.files == 0 || a.runs <= 0) {
    std::fprintf(stderr, "usage: %s [files] [runs]\n", name);
    return std::nullopt;
  }
  return a;
}

// A fresh temporary folder holding home/Library/Caches, with HOME pointing
// at that home: the tree the cache scans look at.
struct CachesHome {
  std::string root, home, caches;
};

inline std::optional<CachesHome> make_caches_home(const std::string& name) {
  auto root = make_temp_root(name);
  if (!root) return std::nullopt;
  CachesHome h{*root, *root + "/home", *root + "/home/Library/Caches"};
  std::filesystem::create_directories(h.caches);
  ::setenv("HOME", h.home.c_str(), 1);
  return h;
}

// One run of a child process: wall time, peak RSS (from wait4) and what it
// wrote to standard output.
struct Run {
  bool ok = false;
  double ms = 0;
  long rss_kib = 0;
  std::string out;
};

// Runs args (the first found on PATH) as a child with standard output
// captured, standard input /dev/null and standard error this process's (or
// /dev/null when quiet). The child is watched (a stop is passed on to it),
// and a stop point follows its end.
inline Run run_child(const std::vector<std::string>& args, bool quiet = false) {
  Run r;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (quiet) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The stops stay blocked here from the start until the child is watched,
  // and the child starts with none blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, before;
  ::sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const sigset_t stops = stop_detail::stop_set();
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  const auto t0 = Clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
  if (rc == 0) watch_child(pid);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  char b[65536];
  for (ssize_t n; rc == 0 && (n = ::read(fds[0], b, sizeof b)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    r.out.append(b, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (rc != 0) {
    std::fprintf(stderr, "%s could not be started: %s\n", argv[0], std::strerror(rc));
    return r;
  }
  struct rusage ru {};
  const int status = reap_child(pid, &ru);
  r.ms = ms_since(t0);
  r.rss_kib = ru.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  stop_point();
  return r;
}

// Runs argv[0] with the rest as its arguments and gives its standard output
// (its standard error is dropped); false when it could not start or did not
// exit with 0. There is no time limit: a peer on a busy machine can take
// long, and a hung one is stopped with Ctrl+C like the rest of the bench.
inline bool run_for_output(const std::vector<std::string>& argv, std::string& out) {
  Run r = run_child(argv, true);
  out = std::move(r.out);
  return r.ok;
}

// Runs one command through keelbrix-call (its path given) and gives the
// answer's "ok" value; none, with the reason on standard error, otherwise.
inline std::optional<nlohmann::json> call_ok(const char* keelbrix_call, const std::string& command,
                                             const nlohmann::json& args) {
  std::string out;
  if (!run_for_output({keelbrix_call, command, args.dump()}, out)) {
    std::fprintf(stderr, "keelbrix-call failed: %.300s\n", out.c_str());
    return std::nullopt;
  }
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.contains("ok")) {
    std::fprintf(stderr, "keelbrix-call answered %.300s\n", out.c_str());
    return std::nullopt;
  }
  return std::move(j["ok"]);
}

}  // namespace kb::bench
