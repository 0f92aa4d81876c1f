// The system junk scan against `find -printf | sort -rn | head -50`, the
// command line a user would type for "the 50 largest files below my caches",
// on the same generated tree.
//
//   system_junk [files] [runs]     (defaults: 20000 files in files/10 folders, 5 runs)
//
// Builds <tmp>/home/Library/Caches, points HOME at <tmp>/home, warms the
// cache, times system_junk_impl and the pipeline alternately, checks that
// both found the same 50 largest sizes, prints both medians and, as its last
// line, "ratio <scan time / pipeline time>". The tree is removed at the end.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cleaning/system_junk.h"
#include "services/process.h"
#include "services/progress.h"

namespace {

using namespace kb::bench;

// Leaf folders root/appA/dB, 100 to an app; files round-robin over the
// leaves with sizes 0 to 4095 bytes.
bool build_tree(const std::string& root, std::size_t files, std::size_t folders) {
  std::vector<std::string> leaves;
  for (std::size_t i = 0; i < folders; ++i) {
    stop_point();
    std::string app = root + "/app" + std::to_string(i / 100);
    if (i % 100 == 0 && ::mkdir(app.c_str(), 0755) != 0) return false;
    std::string d = app + "/d" + std::to_string(i % 100);
    if (::mkdir(d.c_str(), 0755) != 0) return false;
    leaves.push_back(std::move(d));
  }
  static char buf[4096];
  std::memset(buf, 'c', sizeof buf);
  for (std::size_t j = 0; j < files; ++j) {
    std::size_t n = j * 7919 % 4096;
    if (!write_bytes(leaves[j % folders] + "/cache-" + std::to_string(j) + ".bin", buf, n)) return false;
  }
  return true;
}

// The sizes the pipeline lists, in its order; empty when it did not run.
std::vector<std::uint64_t> run_pipeline(const std::string& root) {
  auto r = kb::run_program("sh", {"-c", "find \"$0\" -type f -printf '%s\\t%p\\n' | sort -rn | head -50", root});
  std::vector<std::uint64_t> sizes;
  if (!r || !r->success()) return sizes;
  std::istringstream in(r->out);
  std::string line;
  while (std::getline(in, line)) sizes.push_back(std::strtoull(line.c_str(), nullptr, 10));
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = kb::bench::parse_tree_args(argc, argv, "system_junk", 20000, 5);
  if (!args) return 2;
  const std::size_t files = args->files;
  const int runs = args->runs;
  std::size_t folders = std::max<std::size_t>(1, files / 10);

  auto made = kb::bench::make_caches_home("system-junk");
  if (!made) return 1;
  const std::string tmpl = made->root;
  const std::string caches = made->caches;
  plan("system_junk", std::to_string(files) + " files in " + std::to_string(folders) + " folders", runs, tmpl);

  auto t0 = Clock::now();
  bool built = build_tree(caches, files, folders);
  std::printf("tree %zu files in %zu folders, built in %.0f ms\n", files, folders, ms_since(t0));

  int status = 0;
  if (!built) {
    std::fprintf(stderr, "could not build the tree\n");
    status = 1;
  } else {
    kb::SCAN_CANCEL = false;
    (void)kb::system_junk_impl();  // warm the cache
    (void)run_pipeline(caches);
    stop_point();
    auto ours = [] { return kb::system_junk_impl(); };
    auto theirs = [&] { return run_pipeline(caches); };
    auto agree = [&](int run, const auto& r, const std::vector<std::uint64_t>& want) {
      std::vector<std::uint64_t> got;
      if (r) {
        for (const auto& f : r->categories[0].files) got.push_back(f.size);
      }
      if (r && r->categories[0].count == files && got == want) return true;
      std::fprintf(stderr, "run %d: the scan and the pipeline disagree\n", run);
      return false;
    };
    const auto m = compare(runs, ours, theirs, agree);
    if (!m) {
      status = 1;
    } else {
      std::printf("scan_system_junk median %.1f ms over %d runs\n", m->ours_ms, runs);
      std::printf("find|sort|head   median %.1f ms over %d runs\n", m->theirs_ms, runs);
      std::printf("ratio %.3f\n", m->ratio());
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  if (ec) std::fprintf(stderr, "could not remove %s: %s\n", tmpl.c_str(), ec.message().c_str());
  return status;
}
