// The application list against `du -sb` over the same bundles.
//
//   list_apps [bundles] [runs]     (defaults: 200 bundles of 250 files, 7 runs)
//
// Builds the bundles (each with an Info.plist naming its icon, the .icns
// file and the rest spread over a few folders) under a fresh
// KEELBRIX_SYSROOT, points HOME at an empty folder and PATH at an empty
// folder (no macOS tools, as on a machine without them), warms the cache,
// times list_apps_impl and `du -sb` over the bundles alternately, checks the
// listed sizes against the bytes written, prints both medians and, as its
// last line, "ratio <list_apps time / du time>". Before that, a second run
// puts fake `mdls` and `sips` of 10 ms each on PATH and times the list on
// the pool of workers against the same list made one app at a time (equal
// answers checked): "tools ratio <pool / one at a time>". The tree is
// removed at the end.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/sys.h"
#include "bench_support.h"
#include "services/process.h"
#include "system_items/apps.h"

namespace {

using namespace kb::bench;

constexpr std::size_t kFilesPerBundle = 250;

bool build_bundles(const std::string& apps, std::size_t bundles, std::uint64_t& expect) {
  static char buf[4096];
  std::memset(buf, 'b', sizeof buf);
  expect = 0;
  for (std::size_t b = 0; b < bundles; ++b) {
    const std::string bundle = apps + "/App" + std::to_string(b) + ".app";
    const std::string contents = bundle + "/Contents";
    const std::string res = contents + "/Resources";
    for (const std::string& d : {bundle, contents, res, contents + "/MacOS", res + "/en.lproj", res + "/img"}) {
      if (::mkdir(d.c_str(), 0755) != 0) return false;
    }
    const std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
        "<key>CFBundleIdentifier</key><string>com.bench.app" +
        std::to_string(b) +
        "</string>\n"
        "<key>CFBundleIconFile</key><string>AppIcon</string>\n</dict></plist>\n";
    if (!write_bytes(contents + "/Info.plist", plist.data(), plist.size())) return false;
    expect += plist.size();
    if (!write_bytes(res + "/AppIcon.icns", buf, 2048)) return false;
    expect += 2048;
    const std::string folders[] = {contents + "/MacOS", res, res + "/en.lproj", res + "/img"};
    for (std::size_t j = 0; j + 2 < kFilesPerBundle; ++j) {
      const std::size_t n = (b * 131 + j * 7919) % sizeof buf;
      const std::string name = folders[j % 4] + "/f" + std::to_string(j);
      if (!write_bytes(name, buf, n)) return false;
      expect += n;
    }
  }
  return true;
}

long long run_du(const std::string& du, const std::vector<std::string>& args) {
  auto r = kb::run_program(du, args);
  if (!r || !r->success()) return -1;
  long long total = 0;
  for (const char* p = r->out.c_str(); *p;) {
    total += std::atoll(p);
    p = std::strchr(p, '\n');
    if (!p) break;
    ++p;
  }
  return total;
}

std::optional<std::string> find_du() {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string p = dirs.substr(start, end - start) + "/du";
    if (end > start && ::access(p.c_str(), X_OK) == 0) return p;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = parse_tree_args(argc, argv, "list_apps", 200, 7);
  if (!args) return 2;
  const std::size_t bundles = args->files;
  const auto du = find_du();
  if (!du) {
    std::fprintf(stderr, "du not found\n");
    return 1;
  }
  auto made = make_temp_root("list-apps");
  if (!made) return 1;
  const std::string root = *made;
  plan("list_apps",
       std::to_string(bundles) + " bundles of " + std::to_string(kFilesPerBundle) +
           " files, then one run with 10 ms tools on the pool and one app at a time",
       args->runs, root);
  const std::string sysroot = root + "/sysroot", apps = sysroot + "/Applications", home = root + "/home",
                    tools = root + "/no-tools";
  // The system temporary folder below the root too: the icon conversion
  // writes its picture there.
  for (const std::string& d : {sysroot, apps, sysroot + "/tmp", home, tools}) ::mkdir(d.c_str(), 0755);
  ::setenv("KEELBRIX_SYSROOT", sysroot.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("PATH", tools.c_str(), 1);

  std::uint64_t expect = 0;
  auto t0 = Clock::now();
  const bool built = build_bundles(apps, bundles, expect);
  std::printf("%zu bundles of %zu files, %llu bytes, built in %.0f ms\n", bundles, kFilesPerBundle,
              static_cast<unsigned long long>(expect), ms_since(t0));

  int status = 0;
  if (!built) {
    std::fprintf(stderr, "could not build the bundles\n");
    status = 1;
  } else {
    std::vector<std::string> du_args{"-sb"};
    for (std::size_t b = 0; b < bundles; ++b) du_args.push_back(apps + "/App" + std::to_string(b) + ".app");
    auto sum = [](const std::vector<kb::AppEntry>& list) {
      std::uint64_t s = 0;
      for (const auto& a : list) s += a.size;
      return s;
    };
    // Warm the cache with one pass of each.
    const auto first = kb::list_apps_impl().value_or(std::vector<kb::AppEntry>{});
    const long long du_total = run_du(*du, du_args);
    auto ours = [&] { return kb::list_apps_impl().value_or(std::vector<kb::AppEntry>{}); };
    auto theirs = [&] { return run_du(*du, du_args); };
    auto agree = [&](int run, const std::vector<kb::AppEntry>& list, long long d) {
      if (list.size() == bundles && sum(list) == expect && d == du_total && d > 0) return true;
      std::fprintf(stderr, "run %d: %zu apps of %llu bytes (expected %llu), du %lld\n", run, list.size(),
                   static_cast<unsigned long long>(sum(list)), static_cast<unsigned long long>(expect), d);
      return false;
    };
    std::optional<Comparison> m;
    if (first.size() == bundles && sum(first) == expect) m = compare(args->runs, ours, theirs, agree);
    if (!m) {
      std::fprintf(stderr, "the list did not match the bundles written\n");
      status = 1;
    } else {
      // Tools that take 10 ms each, as a busy Spotlight or sips would.
      const std::string slow = root + "/slow-tools";
      ::mkdir(slow.c_str(), 0755);
      for (const char* name : {"mdls", "sips"}) {
        const std::string p = slow + "/" + name;
        if (FILE* f = std::fopen(p.c_str(), "w")) {
          std::fputs("#!/bin/sh\nexec /bin/sleep 0.01\n", f);
          std::fclose(f);
          ::chmod(p.c_str(), 0755);
        }
      }
      ::setenv("PATH", slow.c_str(), 1);
      auto pooled = [&] {
        return kb::list_apps_on(kb::available_processors().value_or(1)).value_or(std::vector<kb::AppEntry>{});
      };
      auto serial = [&] { return kb::list_apps_on(1).value_or(std::vector<kb::AppEntry>{}); };
      auto same = [&](int, const std::vector<kb::AppEntry>& a, const std::vector<kb::AppEntry>& b) {
        if (a == b && a.size() == bundles) return true;
        std::fprintf(stderr, "the pool's list differs from the one made one app at a time\n");
        return false;
      };
      const auto tm = compare(1, pooled, serial, same);  // two tool runs an app, a side
      ::setenv("PATH", tools.c_str(), 1);
      if (!tm) {
        status = 1;
      } else {
        std::printf("with 10 ms tools: pool median %.1f ms, one at a time %.1f ms\n", tm->ours_ms, tm->theirs_ms);
        std::printf("tools ratio %.3f\n", tm->ratio());
      }
      std::printf("list_apps_impl median %.1f ms over %d runs (%zu apps)\n", m->ours_ms, args->runs, bundles);
      std::printf("du -sb         median %.1f ms over %d runs (%lld bytes, folders included)\n", m->theirs_ms,
                  args->runs, du_total);
      std::printf("ratio %.3f\n", m->ratio());
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
