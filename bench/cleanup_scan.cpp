// The cleanup scan on two homes.
//
//   cleanup_scan [files] [runs]     (defaults: 20000 files per home, 5 runs)
//
// A flat home: Library/Caches with 400 app folders (a few named like later
// category roots, so the de-duplication has work), timed against one
// single-threaded measuring walk of Library/Caches: what the 24 categories,
// the sizing workers and the de-duplication cost or save over measuring it
// in one go.
//
// A home shaped like a real one: one cache folder deep in subfolders with 40 %
// of the files, the browsers' caches inside Library/Caches (and so inside
// the first category), the package managers' caches there too, many small
// app caches, Library/Logs with DiagnosticReports, and an editor's caches in
// Application Support. Timed against `du -sb` over the same roots.
//
// Each run points HOME at the home, warms the cache, times the scan and its
// peer alternately, checks that the scan found every byte written, and prints
// both medians; the last line is "ratio <scan time / du time>" for the real
// home. On a loaded machine the scan's workers get fewer processors than it
// starts, so the processors it had on average (its processor time over its
// wall time) are printed too. The trees are removed at the end.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cleaning/cleanup_scan.h"
#include "services/dir_size.h"
#include "services/process.h"
#include "services/progress.h"

namespace {

using namespace kb::bench;

bool build_tree(const std::string& caches, std::size_t files, std::size_t apps) {
  // Some app folders share their names with later category roots.
  const char* named[] = {"Google", "com.apple.Safari", "Homebrew", "pip", "JetBrains", "Adobe"};
  std::vector<std::string> dirs;
  for (std::size_t i = 0; i < apps; ++i) {
    std::string app = caches + "/" + (i < std::size(named) ? std::string(named[i]) : "app" + std::to_string(i));
    std::string sub = app + "/data";
    if (::mkdir(app.c_str(), 0755) != 0 || ::mkdir(sub.c_str(), 0755) != 0) return false;
    dirs.push_back(app);
    dirs.push_back(sub);
  }
  static char buf[4096];
  std::memset(buf, 'c', sizeof buf);
  for (std::size_t j = 0; j < files; ++j) {
    std::size_t n = 1 + j * 7919 % 4095;
    if (!write_bytes(dirs[j % dirs.size()] + "/f" + std::to_string(j), buf, n)) return false;
  }
  return true;
}

// Writes `files` files below dir, `per_folder` to a folder, the folders
// nested three deep (dir/aI/bJ/cK). Adds the bytes written to total.
bool fill(const std::string& dir, std::size_t files, std::size_t per_folder, std::uint64_t& total) {
  static char buf[4096];
  std::memset(buf, 'r', sizeof buf);
  std::string leaf;
  for (std::size_t j = 0; j < files; ++j) {
    if (j % per_folder == 0) {
      const std::size_t f = j / per_folder;
      std::string a = dir + "/a" + std::to_string(f / 100);
      std::string b = a + "/b" + std::to_string(f / 10 % 10);
      leaf = b + "/c" + std::to_string(f % 10);
      std::error_code ec;
      std::filesystem::create_directories(leaf, ec);
      if (ec) return false;
    }
    const std::size_t n = 1 + j * 7919 % 4095;
    if (!write_bytes(leaf + "/f" + std::to_string(j), buf, n)) return false;
    total += n;
  }
  return true;
}

// The real-shaped home below home; its measuring roots (for du) and the bytes
// of every file in it.
bool build_real_home(const std::string& home, std::size_t files, std::vector<std::string>& roots,
                     std::uint64_t& total) {
  const std::string caches = home + "/Library/Caches";
  const std::string logs = home + "/Library/Logs";
  const std::string code = home + "/Library/Application Support/Code";
  roots = {caches, logs, code};
  struct Part {
    std::string dir;
    double share;
  };
  // clang-format off
  const std::vector<Part> parts = {
      {caches + "/com.big.app", 0.40},
      {caches + "/Google/Chrome/Default/Cache", 0.10},
      {caches + "/com.apple.Safari/WebKitCache", 0.05},
      {caches + "/Firefox/Profiles/x.default/cache2", 0.05},
      {caches + "/BraveSoftware/Brave-Browser/Default", 0.02},
      {caches + "/Homebrew/downloads", 0.04},
      {caches + "/pip/http", 0.04},
      {caches + "/JetBrains/IdeaIC/caches", 0.04},
      {logs + "/DiagnosticReports", 0.02},
      {logs + "/com.app.log", 0.02},
      {code + "/Cache", 0.03},
      {code + "/CachedData", 0.03},
  };
  // clang-format on
  double used = 0;
  for (const auto& p : parts) {
    if (!fill(p.dir, static_cast<std::size_t>(p.share * files), 50, total)) return false;
    used += p.share;
  }
  // The rest: small caches of 300 apps.
  const std::size_t rest = files - static_cast<std::size_t>(used * files);
  for (std::size_t i = 0; i < 300; ++i) {
    const std::size_t n = rest / 300 + (i < rest % 300 ? 1 : 0);
    if (!fill(caches + "/com.app" + std::to_string(i), n, 20, total)) return false;
  }
  return true;
}

// Processor time of this process so far, all threads.
double cpu_self_ms() {
  struct rusage r {};
  ::getrusage(RUSAGE_SELF, &r);
  auto ms = [](const struct timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(r.ru_utime) + ms(r.ru_stime);
}

// `du -sb` over the roots; the sum of its lines, or -1 when it could not run.
long long run_du(const std::vector<std::string>& roots) {
  std::vector<std::string> args = {"-sb", "--"};
  args.insert(args.end(), roots.begin(), roots.end());
  auto r = kb::run_program("du", args);
  if (!r || !r->success()) return -1;
  long long sum = 0;
  for (const char* p = r->out.c_str(); *p;) {
    sum += std::atoll(p);
    const char* nl = std::strchr(p, '\n');
    if (!nl) break;
    p = nl + 1;
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = kb::bench::parse_tree_args(argc, argv, "cleanup_scan", 20000, 5);
  if (!args) return 2;
  const std::size_t files = args->files;
  const int runs = args->runs;
  const std::size_t apps = 400;

  auto made = kb::bench::make_caches_home("cleanup-scan");
  if (!made) return 1;
  const std::string tmpl = made->root;
  const std::string caches = made->caches;
  plan("cleanup_scan",
       "two homes of " + std::to_string(files) +
           " files, one after the other (a flat one, then one shaped like a real one)",
       runs, tmpl);

  auto t0 = Clock::now();
  bool built = build_tree(caches, files, apps);
  std::printf("flat home: %zu files in %zu app folders, built in %.0f ms\n", files, apps, ms_since(t0));

  int status = 0;
  if (!built) {
    std::fprintf(stderr, "could not build the tree\n");
    status = 1;
  } else {
    kb::SCAN_CANCEL = false;
    (void)kb::cleanup_scan_impl();  // warm the cache
    auto ours = [] { return kb::cleanup_scan_impl(); };
    auto walk = [&] { return kb::dir_size_notick(caches); };
    auto agree = [](int run, const auto& r, std::uint64_t want) {
      if (r && r->total == want && r->categories.size() == 1) return true;
      std::fprintf(stderr, "run %d: the scan and the walk disagree\n", run);
      return false;
    };
    const auto m = compare(runs, ours, walk, agree);
    if (!m) {
      status = 1;
    } else {
      std::printf("scan_cleanup       median %.1f ms over %d runs\n", m->ours_ms, runs);
      std::printf("one-thread walk    median %.1f ms over %d runs\n", m->theirs_ms, runs);
      std::printf("flat ratio %.3f\n", m->ratio());
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(made->home, ec);

  // The real-shaped home, in the same temporary folder.
  const std::string home = tmpl + "/real";
  ::setenv("HOME", home.c_str(), 1);
  std::vector<std::string> roots;
  std::uint64_t written = 0;
  t0 = Clock::now();
  built = status == 0 && build_real_home(home, files, roots, written);
  std::printf("real home: %zu files, %.0f %% in one cache folder, built in %.0f ms\n", files, 40.0, ms_since(t0));
  if (status == 0 && !built) {
    std::fprintf(stderr, "could not build the real home\n");
    status = 1;
  }
  if (status == 0) {
    (void)kb::cleanup_scan_impl();  // warm the cache
    const long long du_total = run_du(roots);
    double cpu_ms = 0, wall_ms = 0;
    auto ours = [&] {
      const double c0 = cpu_self_ms();
      const auto t = Clock::now();
      auto r = kb::cleanup_scan_impl();
      wall_ms += ms_since(t);
      cpu_ms += cpu_self_ms() - c0;
      return r;
    };
    auto theirs = [&] { return run_du(roots); };
    auto agree = [&](int run, const auto& r, long long d) {
      if (r && r->total == written && d == du_total && d >= 0) return true;
      std::fprintf(stderr, "run %d: the scan found %llu of %llu bytes, du %lld\n", run,
                   r ? static_cast<unsigned long long>(r->total) : 0ull, static_cast<unsigned long long>(written), d);
      return false;
    };
    const auto m = compare(runs, ours, theirs, agree);
    if (!m) {
      status = 1;
    } else {
      std::printf("scan_cleanup       median %.1f ms over %d runs\n", m->ours_ms, runs);
      std::printf("du -sb             median %.1f ms over %d runs (%lld bytes, folders included)\n", m->theirs_ms, runs,
                  du_total);
      std::printf("the scan had %.1f processors on average\n", cpu_ms / wall_ms);
      std::printf("ratio %.3f\n", m->ratio());
    }
  }
  std::filesystem::remove_all(tmpl, ec);
  if (ec) std::fprintf(stderr, "could not remove %s: %s\n", tmpl.c_str(), ec.message().c_str());
  return status;
}
