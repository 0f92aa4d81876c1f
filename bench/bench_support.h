// Small pieces every benchmark uses: a clock, medians, the timed comparison
// of our routine with the tool a user would pick instead, file writing and a
// fresh temporary folder, a child run timed.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/process.h"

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

// The medians of a comparison, in milliseconds.
struct Comparison {
  double ours_ms = 0, theirs_ms = 0;
  double ratio() const { return ours_ms / theirs_ms; }
};

// Times `ours()` and then `theirs()` once per run, `runs` times, and checks
// each run with `agree(run, what ours gave, what theirs gave)`, which prints
// what went wrong and gives false when the two disagree. `prepare(run)`, when
// given, sets up each run before either is timed (false: it could not).
// Gives both medians, or nothing after the first disagreement or failed
// preparation. Warming the cache is the caller's, before the first run.
//
//   auto m = compare(runs, [&] { return dir_size(root); }, [&] { return run_du(root); },
//                    [&](int run, std::uint64_t a, long long b) { return a == expect && b == du_total; });
//   if (m) std::printf("ratio %.3f\n", m->ratio());
template <class Ours, class Theirs, class Agree>
std::optional<Comparison> compare(int runs, Ours&& ours, Theirs&& theirs, Agree&& agree,
                                  const std::function<bool(int)>& prepare = {}) {
  std::vector<double> a, b;
  for (int run = 0; run < runs; ++run) {
    if (prepare && !prepare(run)) return std::nullopt;
    const auto t0 = Clock::now();
    auto got_ours = ours();
    a.push_back(ms_since(t0));
    const auto t1 = Clock::now();
    auto got_theirs = theirs();
    b.push_back(ms_since(t1));
    if (!agree(run, got_ours, got_theirs)) return std::nullopt;
  }
  if (a.empty()) return std::nullopt;
  return Comparison{median(std::move(a)), median(std::move(b))};
}

inline bool write_bytes(const std::string& path, const char* data, std::size_t n) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = n == 0 || ::write(fd, data, n) == static_cast<ssize_t>(n);
  return ::close(fd) == 0 && ok;
}

// A fresh folder under TMPDIR (or /tmp) named after the benchmark.
inline std::optional<std::string> make_temp_root(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kb-bench-" + name + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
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

// Runs argv[0] with the rest as its arguments and gives its standard output;
// false when it could not start, did not exit with 0 or ran past the watched
// limit (a peer on a busy machine can take longer than the standard one).
inline bool run_for_output(const std::vector<std::string>& argv, std::string& out) {
  auto r = kb::run_program(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()),
                           kb::RunOptions{.deadline = kb::Deadline(kb::Limit::watched)});
  if (!r || !r->success()) {
    if (!r) std::fprintf(stderr, "%s: %s\n", argv.front().c_str(), r.error().c_str());
    return false;
  }
  out = std::move(r->out);
  return true;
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

// One run of a child process: wall time, peak RSS (from wait4) and what it
// wrote to standard output.
struct Run {
  bool ok = false;
  double ms = 0;
  long rss_kib = 0;
  std::string out;
};

// Runs args (the first found on PATH) as a child with standard output
// captured.
inline Run run_child(const std::vector<std::string>& args) {
  Run r;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  char b[65536];
  for (ssize_t n; rc == 0 && (n = ::read(fds[0], b, sizeof b)) > 0;) r.out.append(b, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (rc != 0) return r;
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  r.ms = ms_since(t0);
  r.rss_kib = ru.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

}  // namespace kb::bench
