// The folder-size map against `gdu -n -p -s` on the same generated tree.
//
//   folder_sizes [--cold] [files] [runs]   (defaults: 50000 files in files/10 folders, 5 runs)
//
// Generates, from a fixed seed, a tree shaped like a home folder: 40
// top-level folders of uneven size (the largest holds about 15 % of the
// files), folders up to 6 levels deep, sparse files of 0 to 64 KiB, a few
// links and a few loose files, and a HOME that holds Library/Mail (so the
// measuring is not held back for privacy). After one warm-up of each it
// alternates the runs of `keelbrix-call folder_sizes '{"path":<tree>}'` and
// `gdu -n -p -s <tree>`, each a child process: wall time, and peak RSS from
// wait4. Our answer (total and every entry) is checked against the
// generator, and one untimed `gdu -n -p -s -a --no-prefix` against the
// generator's sum plus the folders' and links' own sizes; a mismatch fails
// the run. Prints the medians, both peak RSS, "rss ratio" and, last,
// "ratio <ours / gdu>" for time. The tree is removed at the end.
//
// --cold writes the file system out and drops the page cache before every
// timed run, ours and gdu's alike (the warm-up stays warm). That takes root
// and a writable drop_caches; without them the bench says so and exits with
// 1 before it builds anything, so that no warm figure passes for a cold one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "home_tree.h"

namespace {

using namespace kb::bench;

// Our answer against the generator; prints what differs.
bool check_ours(const std::string& out, const HomeTree& x) {
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.contains("ok")) {
    std::fprintf(stderr, "folder_sizes answered: %s\n", out.c_str());
    return false;
  }
  const auto& v = j["ok"];
  bool good = true;
  if (v["total"].get<std::uint64_t>() != x.files_total) {
    std::fprintf(stderr, "total %llu, expected %llu\n",
                 static_cast<unsigned long long>(v["total"].get<std::uint64_t>()),
                 static_cast<unsigned long long>(x.files_total));
    good = false;
  }
  if (v["entries"].size() != x.sizes.size()) {
    std::fprintf(stderr, "%zu entries, expected %zu\n", v["entries"].size(), x.sizes.size());
    good = false;
  }
  for (const auto& e : v["entries"]) {
    const std::string name = e["name"];
    auto it = x.sizes.find(name);
    if (it == x.sizes.end() || e["size"].get<std::uint64_t>() != it->second ||
        e["is_dir"].get<bool>() != x.is_dir.at(name)) {
      std::fprintf(stderr, "entry %s\n", e.dump().c_str());
      good = false;
    }
  }
  return good;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

constexpr const char* kDropCaches = "/proc/sys/vm/drop_caches";

// Whether this process may drop the page cache.
bool can_drop_caches() { return ::geteuid() == 0 && ::access(kDropCaches, W_OK) == 0; }

// Writes dirty data out and drops the page cache, dentries and inodes.
bool drop_caches() {
  ::sync();
  const int fd = ::open(kDropCaches, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "3", 1) == 1;
  return ::close(fd) == 0 && ok;
}

// Takes --cold out of the arguments; true when it was there.
bool take_cold_switch(int& argc, char** argv) {
  bool cold = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--cold") {
      cold = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return cold;
}

}  // namespace

int main(int argc, char** argv) {
  const bool cold = take_cold_switch(argc, argv);
  auto args = parse_tree_args(argc, argv, "folder_sizes", 50000, 5);
  if (!args) return 2;
  if (cold && !can_drop_caches()) {
    std::fprintf(stderr, "--cold: cannot drop the page cache (it takes root and a writable %s)\n", kDropCaches);
    return 1;
  }
  const std::size_t files = args->files;
  const std::size_t folders = std::max<std::size_t>(kTopFolders + 1, files / 10);

  auto made = make_temp_root("folder-sizes");
  if (!made) return 1;
  const std::string root = *made, tree = root + "/tree", home = root + "/home";
  std::filesystem::create_directories(home + "/Library/Mail");
  ::setenv("HOME", home.c_str(), 1);
  plan("folder_sizes",
       std::string(cold ? "cold, " : "") + "a home-shaped tree of " + std::to_string(files) + " files in about " +
           std::to_string(folders) + " folders",
       args->runs, root);

  HomeTree x;
  auto t0 = Clock::now();
  const bool built = build_home_tree(tree, files, folders, x);
  std::printf("tree %zu files in %zu folders (%zu top-level, the largest %zu files), built in %.0f ms\n", x.files,
              x.folders, kTopFolders, x.largest_files, ms_since(t0));

  int status = 0;
  const std::vector<std::string> ours = {KB_CALL_EXE, "folder_sizes", nlohmann::json{{"path", tree}}.dump()};
  const std::vector<std::string> gdu = {"gdu", "-n", "-p", "-s", tree};
  if (!built) {
    std::fprintf(stderr, "could not build the tree\n");
    status = 1;
  } else {
    // Warm-up, and the checks.
    Run a = run_child(ours), g = run_child(gdu);
    if (!a.ok || !check_ours(a.out, x)) {
      std::fprintf(stderr, "keelbrix-call folder_sizes failed the check\n");
      status = 1;
    }
    if (!g.ok) {
      std::fprintf(stderr, "gdu could not run\n");
      status = 1;
    }
    Run exact = run_child({"gdu", "-n", "-p", "-s", "-a", "--no-prefix", tree});
    const std::uint64_t want = x.files_total + x.own_sizes;
    const unsigned long long got = std::strtoull(exact.out.c_str(), nullptr, 10);
    if (!exact.ok || got != want) {
      std::fprintf(stderr, "gdu -a counted %llu bytes, expected %llu (%s)\n", got,
                   static_cast<unsigned long long>(want), exact.out.c_str());
      status = 1;
    }

    std::vector<double> t_ours, t_gdu;
    long rss_ours = 0, rss_gdu = 0;
    // A cold run starts from a dropped cache; false when it could not be dropped.
    const auto timed = [&](const std::vector<std::string>& argv, Run& r) {
      if (cold && !drop_caches()) {
        std::fprintf(stderr, "could not drop the page cache: %s\n", std::strerror(errno));
        return false;
      }
      r = run_child(argv);
      return true;
    };
    for (int i = 0; status == 0 && i < args->runs; ++i) {
      Run o, p;
      if (!timed(ours, o) || !timed(gdu, p)) {
        status = 1;
        break;
      }
      if (!o.ok || !p.ok || !check_ours(o.out, x)) {
        std::fprintf(stderr, "run %d failed\n", i);
        status = 1;
        break;
      }
      say_run(i, args->runs, {{"ours", o.ms}, {"gdu", p.ms}});
      t_ours.push_back(o.ms);
      t_gdu.push_back(p.ms);
      rss_ours = std::max(rss_ours, o.rss_kib);
      rss_gdu = std::max(rss_gdu, p.rss_kib);
    }
    if (status == 0) {
      const double m_ours = median(t_ours), m_gdu = median(t_gdu);
      if (cold) std::printf("cold: the page cache dropped before every timed run\n");
      std::printf("keelbrix-call folder_sizes median %.1f ms over %d runs, peak RSS %.1f MiB (total %llu bytes)\n",
                  m_ours, args->runs, mib(rss_ours), static_cast<unsigned long long>(x.files_total));
      std::printf("gdu -n -p -s              median %.1f ms over %d runs, peak RSS %.1f MiB\n", m_gdu, args->runs,
                  mib(rss_gdu));
      std::printf("rss ratio %.3f\n", static_cast<double>(rss_ours) / static_cast<double>(rss_gdu));
      std::printf("ratio %.3f\n", m_ours / m_gdu);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (ec) std::fprintf(stderr, "could not remove %s: %s\n", root.c_str(), ec.message().c_str());
  return status;
}
