// Permanent deletion against `rm -rf` on the same generated tree.
//
//   delete_paths [files] [runs]     (defaults: 5000 files in files/10 folders, 5 runs)
//
// Each run builds the tree twice under a fresh temporary folder (which is
// also HOME and TMPDIR, so the deletion rules admit it), removes one copy
// with delete_paths_core and the other with `rm -rf`, alternately, and checks
// that both are gone and that delete_paths counted every byte. Prints both
// medians and, as its last line, "ratio <delete_paths time / rm time>".
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cleaning/removal.h"
#include "services/process.h"

namespace {

using namespace kb::bench;

// root/pA/dB leaves, 100 to a parent; files round-robin, 0 to 511 bytes.
bool build_tree(const std::string& root, std::size_t files, std::size_t folders, std::uint64_t& bytes) {
  if (::mkdir(root.c_str(), 0755) != 0) return false;
  std::vector<std::string> leaves;
  for (std::size_t i = 0; i < folders; ++i) {
    stop_point();
    std::string p = root + "/p" + std::to_string(i / 100);
    std::string d = p + "/d" + std::to_string(i % 100);
    if (i % 100 == 0) ::mkdir(p.c_str(), 0755);
    if (::mkdir(d.c_str(), 0755) != 0) return false;
    leaves.push_back(std::move(d));
  }
  static char buf[512];
  std::memset(buf, 'k', sizeof buf);
  bytes = 0;
  for (std::size_t j = 0; j < files; ++j) {
    std::size_t n = j * 7919 % 512;
    if (!write_bytes(leaves[j % folders] + "/file-" + std::to_string(j) + ".dat", buf, n)) return false;
    bytes += n;
  }
  return true;
}

bool run_rm(const std::string& root) {
  std::string out;
  return kb::bench::run_for_output({"rm", "-rf", root}, out);
}

bool exists(const std::string& p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

}  // namespace

int main(int argc, char** argv) {
  auto args = kb::bench::parse_tree_args(argc, argv, "delete_paths", 5000, 5);
  if (!args) return 2;
  const std::size_t files = args->files;
  const int runs = args->runs;
  std::size_t folders = std::max<std::size_t>(1, files / 10);
  auto made = kb::bench::make_temp_root("delete");
  if (!made) return 1;
  const std::string tmpl = *made;
  const std::string base = tmpl;
  plan("delete_paths",
       "2 trees of " + std::to_string(files) + " files in " + std::to_string(folders) +
           " folders, made afresh for each run",
       runs, base);
  ::setenv("HOME", base.c_str(), 1);
  ::setenv("TMPDIR", base.c_str(), 1);

  const std::string a = base + "/a", b = base + "/b";
  std::uint64_t bytes_a = 0, bytes_b = 0;
  // Both trees are built afresh before each run, outside the timing.
  auto prepare = [&](int) {
    if (build_tree(a, files, folders, bytes_a) && build_tree(b, files, folders, bytes_b)) {
      ::sync();
      return true;
    }
    std::fprintf(stderr, "could not build the trees\n");
    return false;
  };
  auto ours = [&] { return kb::delete_paths_core({a}).value_or(std::pair<std::uint64_t, std::uint64_t>{0, 0}); };
  auto theirs = [&] { return run_rm(b); };
  auto agree = [&](int, const auto& got, bool rm_ok) {
    const auto [removed, freed] = got;
    bool ok = true;
    if (removed != 1 || freed != bytes_a || exists(a)) {
      std::fprintf(stderr, "delete_paths removed %llu, freed %llu of %llu bytes\n",
                   static_cast<unsigned long long>(removed), static_cast<unsigned long long>(freed),
                   static_cast<unsigned long long>(bytes_a));
      ok = false;
    }
    if (!rm_ok || exists(b)) {
      std::fprintf(stderr, "rm -rf failed\n");
      ok = false;
    }
    return ok;
  };
  const auto m = compare(runs, ours, theirs, agree, prepare);
  run_rm(base);
  if (!m) return 1;
  std::printf("tree %zu files in %zu folders, %d runs\n", files, folders, runs);
  std::printf("delete_paths median %.1f ms\n", m->ours_ms);
  std::printf("rm -rf median %.1f ms\n", m->theirs_ms);
  std::printf("ratio %.2f\n", m->ratio());
  return 0;
}
