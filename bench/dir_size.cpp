// Folder measuring against `du -sb` on the same generated tree.
//
//   dir_size [files] [runs]     (defaults: 20000 files in files/10 folders, 5 runs)
//
// Builds the tree under a fresh temporary folder, warms the cache, times
// dir_size and `du -sb` alternately, prints both medians and, as its last
// line, "ratio <dir_size time / du time>". The tree is removed at the end.
// Only times are compared: du also counts folders and counts a hard-linked
// file once, so its total differs.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "services/dir_size.h"
#include "services/process.h"
#include "services/progress.h"

namespace {

using namespace kb::bench;

// leaf folders root/gA/pB/dC, 100 to a parent and 10 parents to a group;
// files spread round-robin over the leaves, sizes 0 to 511 bytes, every 50th
// one hidden.
bool build_tree(const std::string& root, std::size_t files, std::size_t folders, std::uint64_t& expect) {
  std::vector<std::string> leaves;
  leaves.reserve(folders);
  for (std::size_t i = 0; i < folders; ++i) {
    std::string g = root + "/g" + std::to_string(i / 1000);
    std::string p = g + "/p" + std::to_string(i / 100 % 10);
    std::string d = p + "/d" + std::to_string(i % 100);
    stop_point();
    if (i % 1000 == 0) ::mkdir(g.c_str(), 0755);
    if (i % 100 == 0) ::mkdir(p.c_str(), 0755);
    if (::mkdir(d.c_str(), 0755) != 0) return false;
    leaves.push_back(std::move(d));
  }
  static char buf[512];
  std::memset(buf, 'k', sizeof buf);
  expect = 0;
  for (std::size_t j = 0; j < files; ++j) {
    std::size_t n = j * 7919 % 512;
    std::string name = leaves[j % folders] + (j % 50 == 0 ? "/.hidden-" : "/file-") + std::to_string(j) + ".dat";
    if (!write_bytes(name, buf, n)) return false;
    expect += n;
  }
  return true;
}

// Runs `du -sb root`; its total, or -1 when it could not run.
long long run_du(const std::string& root) {
  auto r = kb::run_program("du", {"-sb", root});
  if (!r || !r->success()) return -1;
  return std::atoll(r->out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  auto args = kb::bench::parse_tree_args(argc, argv, "dir_size", 20000, 5);
  if (!args) return 2;
  const std::size_t files = args->files;
  const int runs = args->runs;
  std::size_t folders = std::max<std::size_t>(1, files / 10);

  auto made = kb::bench::make_temp_root("dir-size");
  if (!made) return 1;
  const std::string root = *made;
  plan("dir_size", std::to_string(files) + " files in " + std::to_string(folders) + " folders", runs, root);
  std::uint64_t expect = 0;
  auto t0 = Clock::now();
  bool built = build_tree(root, files, folders, expect);
  std::printf("tree %zu files in %zu folders, built in %.0f ms\n", files, folders, ms_since(t0));

  int status = 0;
  if (!built) {
    std::fprintf(stderr, "could not build the tree\n");
    status = 1;
  } else {
    // Warm the cache with one pass of each.
    std::uint64_t total = kb::dir_size_notick(root);
    long long du_total = run_du(root);
    stop_point();
    if (total != expect) {
      std::fprintf(stderr, "dir_size measured %llu bytes, expected %llu\n", static_cast<unsigned long long>(total),
                   static_cast<unsigned long long>(expect));
      status = 1;
    }
    if (du_total < 0) {
      std::fprintf(stderr, "du -sb could not run\n");
      status = 1;
    }
    kb::SCAN_CANCEL = false;
    std::uint64_t ticks = 0;
    auto ours = [&] {
      const std::uint64_t before = kb::SCAN_COUNT.load();
      const std::uint64_t n = kb::dir_size(root);
      ticks = kb::SCAN_COUNT.load() - before;
      return n;
    };
    auto theirs = [&] { return run_du(root); };
    auto agree = [&](int run, std::uint64_t n, long long d) {
      if (n == expect && d == du_total && ticks == files) return true;
      std::fprintf(stderr, "run %d: dir_size %llu bytes and %llu files, du %lld bytes\n", run,
                   static_cast<unsigned long long>(n), static_cast<unsigned long long>(ticks), d);
      return false;
    };
    std::optional<Comparison> m;
    if (status == 0) m = compare(runs, ours, theirs, agree);
    if (!m) status = 1;
    if (status == 0) {
      std::printf("dir_size median %.1f ms over %d runs (%llu bytes, %llu files counted)\n", m->ours_ms, runs,
                  static_cast<unsigned long long>(total), static_cast<unsigned long long>(ticks));
      std::printf("du -sb  median %.1f ms over %d runs (%lld bytes, folders included)\n", m->theirs_ms, runs, du_total);
      std::printf("ratio %.3f\n", m->ratio());
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (ec) std::fprintf(stderr, "could not remove %s: %s\n", root.c_str(), ec.message().c_str());
  return status;
}
