// The Smart Care run against `du -sb` then `rm -rf` of the same entries, the
// two commands a user would type to measure and clear the same caches.
//
//   smart_care [files] [runs]     (defaults: 10000 files, 3 runs)
//
// Each run builds two copies of a home-shaped tree under a fresh temporary
// folder: ~/Library/Caches with `files` files in files/100 folders,
// ~/Library/Logs with files/10 files directly inside, and 200 sandbox
// containers with a few cache files each. One copy is HOME for
// `keelbrix-call run_smart_care {"duplicatePaths":[]}`; on the other, `du
// -sb` and then `rm -rf` are given the same entries. Checks that both trees
// lost every entry, that `deleted` is the number of entries and `freed` the
// bytes written, prints both medians and, as its last line,
// "ratio <ours / (du + rm)>". The tree is removed at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "services/process.h"

namespace {

using namespace kb::bench;

constexpr std::size_t kContainers = 200;
constexpr std::size_t kContainerFiles = 5;

struct Tree {
  std::vector<std::string> entries;  // what the run must remove
  std::uint64_t bytes = 0;
};

bool mkdirs(const std::string& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  return !ec;
}

// home/Library/{Caches,Logs,Containers}; file sizes 0 to 1023 bytes.
bool build_home(const std::string& home, std::size_t files, Tree& t) {
  static char buf[1024];
  std::memset(buf, 'c', sizeof buf);
  t = Tree{};
  std::size_t seq = 0;
  auto write = [&](const std::string& p) {
    const std::size_t n = seq++ * 7919 % sizeof buf;
    t.bytes += n;
    return write_bytes(p, buf, n);
  };
  const std::string lib = home + "/Library";
  const std::size_t folders = std::max<std::size_t>(1, files / 100);
  for (std::size_t i = 0; i < folders; ++i) {
    const std::string d = lib + "/Caches/com.example.app" + std::to_string(i);
    if (!mkdirs(d + "/fsCachedData")) return false;
    t.entries.push_back(d);
  }
  for (std::size_t j = 0; j < files; ++j) {
    const std::string d = t.entries[j % folders] + (j % 2 ? "/fsCachedData" : "");
    if (!write(d + "/blob-" + std::to_string(j))) return false;
  }
  if (!mkdirs(lib + "/Logs")) return false;
  for (std::size_t j = 0; j < files / 10; ++j) {
    const std::string p = lib + "/Logs/app-" + std::to_string(j) + ".log";
    if (!write(p)) return false;
    t.entries.push_back(p);
  }
  for (std::size_t c = 0; c < kContainers; ++c) {
    const std::string d = lib + "/Containers/com.example.sandboxed" + std::to_string(c) + "/Data/Library/Caches";
    if (!mkdirs(d) || !mkdirs(lib + "/Containers/com.example.sandboxed" + std::to_string(c) + "/Data/Documents"))
      return false;
    for (std::size_t k = 0; k < kContainerFiles; ++k)
      if (!write(d + "/c" + std::to_string(k))) return false;
    t.entries.push_back(d);
  }
  return true;
}

bool all_gone(const std::vector<std::string>& entries) {
  for (const auto& p : entries) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = parse_tree_args(argc, argv, "smart_care", 10000, 3);
  if (!args) return 2;
  auto made = make_temp_root("smart-care");
  if (!made) return 1;
  const std::string base = *made;
  const std::string ours_home = base + "/ours", theirs_home = base + "/theirs";
  plan("smart_care",
       "2 homes of " + std::to_string(args->files) + " cache files, " + std::to_string(args->files / 10) +
           " log files and " + std::to_string(kContainers) + " containers, made afresh for each run",
       args->runs, base);
  ::setenv("HOME", ours_home.c_str(), 1);
  ::setenv("TMPDIR", base.c_str(), 1);

  Tree a, b;
  auto prepare = [&](int) {
    (void)kb::run_program("rm", {"-rf", ours_home, theirs_home});
    if (build_home(ours_home, args->files, a) && build_home(theirs_home, args->files, b)) {
      ::sync();
      return true;
    }
    std::fprintf(stderr, "could not build the trees\n");
    return false;
  };
  auto ours = [&] { return call_ok(KB_CALL_EXE, "run_smart_care", {{"duplicatePaths", nlohmann::json::array()}}); };
  std::uint64_t du_total = 0;
  auto theirs = [&] {
    std::vector<std::string> du = {"du", "-sbc"}, rm = {"rm", "-rf"};
    du.insert(du.end(), b.entries.begin(), b.entries.end());
    rm.insert(rm.end(), b.entries.begin(), b.entries.end());
    std::string du_out, rm_out;
    const bool measured = kb::bench::run_for_output(du, du_out);
    const bool removed = kb::bench::run_for_output(rm, rm_out);
    du_total = 0;
    if (measured) {
      // The last line is the grand total: "<bytes>\ttotal".
      auto at = du_out.rfind('\n', du_out.size() - 2);
      du_total = std::strtoull(du_out.c_str() + (at == std::string::npos ? 0 : at + 1), nullptr, 10);
    }
    return measured && removed;
  };
  auto agree = [&](int, const std::optional<nlohmann::json>& got, bool theirs_ok) {
    bool ok = true;
    if (!got || (*got)["deleted"] != a.entries.size() || (*got)["freed"] != a.bytes || (*got)["failed"] != 0 ||
        !all_gone(a.entries)) {
      std::fprintf(stderr, "run_smart_care answered %s for %zu entries, %llu bytes\n",
                   got ? got->dump().c_str() : "nothing", a.entries.size(), static_cast<unsigned long long>(a.bytes));
      ok = false;
    }
    if (!theirs_ok || !all_gone(b.entries)) {
      std::fprintf(stderr, "du or rm -rf failed\n");
      ok = false;
    }
    return ok;
  };
  const auto m = compare(args->runs, ours, theirs, agree, prepare);
  (void)kb::run_program("rm", {"-rf", base});
  if (!m) return 1;
  std::printf("tree %zu cache files in %zu folders, %zu log files, %zu containers, %zu entries, %d runs\n", args->files,
              std::max<std::size_t>(1, args->files / 100), args->files / 10, kContainers, a.entries.size(), args->runs);
  std::printf("du -sb counted %llu bytes of the copy\n", static_cast<unsigned long long>(du_total));
  std::printf("run_smart_care median %.1f ms\n", m->ours_ms);
  std::printf("du -sb + rm -rf median %.1f ms\n", m->theirs_ms);
  std::printf("ratio %.2f\n", m->ratio());
  return 0;
}
