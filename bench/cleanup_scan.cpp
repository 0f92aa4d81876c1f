// The cleanup scan against one single-threaded measuring walk of the same
// tree: what the 24 categories, the per-root sizing workers and the
// de-duplication cost or save over measuring Library/Caches in one go.
//
//   cleanup_scan [files] [runs]     (defaults: 200000 files in 400 app folders, 7 runs)
//
// Builds <tmp>/home/Library/Caches (plus a few later roots below it, so the
// de-duplication has work), points HOME at <tmp>/home, warms the cache,
// times cleanup_scan_impl and dir_size_notick alternately, checks that both
// found the same byte total, prints both medians and, as its last line,
// "ratio <scan time / walk time>". The tree is removed at the end.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cleaning/cleanup_scan.h"
#include "commands/progress.h"
#include "shell/fs_walk.h"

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

}  // namespace

int main(int argc, char** argv) {
  auto args = kb::bench::parse_tree_args(argc, argv, "cleanup_scan", 200000, 7);
  if (!args) return 2;
  const std::size_t files = args->files;
  const int runs = args->runs;
  const std::size_t apps = 400;

  auto made = kb::bench::make_caches_home("cleanup-scan");
  if (!made) return 1;
  const std::string tmpl = made->root;
  const std::string caches = made->caches;

  auto t0 = Clock::now();
  bool built = build_tree(caches, files, apps);
  std::printf("tree %zu files in %zu app folders, built in %.0f ms\n", files, apps, ms_since(t0));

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
      std::printf("ratio %.3f\n", m->ratio());
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  if (ec) std::fprintf(stderr, "could not remove %s: %s\n", tmpl.c_str(), ec.message().c_str());
  return status;
}
