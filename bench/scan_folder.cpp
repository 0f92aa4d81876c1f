// The Large & Old Files scan against `find <tree> -type f -size +100M` on the
// same generated home-shaped tree (home_tree.h), and against the floor: a
// stat of every entry of the tree by as many threads as there are
// processors.
//
//   scan_folder [files] [runs] [other keelbrix-call]
//       (defaults: 100000 files in files/10 folders, 5 runs)
//
// The tree's files get types of their own (a few dozen extensions, junk ones
// among them, some without one), a third of them a time more than a year
// back, and about one in 8,000 a length above 100 MiB (sparse, from a few
// steps, so that equal lengths meet in the list). After one warm-up round
// it runs rounds of the floor, `keelbrix-call scan_folder '{"path":<tree>}'`
// and `find`, each timed as a whole (a child process; the floor in this
// process), and prints a line of each round's times. Our answer is
// checked against the generator (total, file and folder counts, the three
// categories' counts and sizes, the large list: the 50 largest, largest
// first), find's lines against the generator's large files and the floor's
// count of files against the generator; a mismatch fails the run. Given
// another keelbrix-call (an older build), it is timed in the same rounds and
// its answer must equal ours exactly.
//
// Prints the medians, "floor ratio <ours / floor>" and, last,
// "ratio <ours / find>". The tree is removed at the end.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/sys.h"
#include "bench_support.h"
#include "home_tree.h"
#include "services/work_share.h"

namespace {

using namespace kb::bench;
using nlohmann::json;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::int64_t kDay = 86'400;
constexpr std::size_t kListed = 50;

// What the shape made, beyond the generator's sums.
struct Shaped {
  std::vector<std::pair<std::uint64_t, std::string>> large;  // length, path
  std::uint64_t large_size = 0, junk = 0, old = 0;
};

FileShape shape_files(std::int64_t now, Shaped& s) {
  // Weighted like a home: many pictures and documents, fewer of the rest.
  static constexpr std::array<const char*, 32> kExt = {"jpg", "jpg", "jpg",  "png",  "png",   "heic",  "pdf", "pdf",
                                                       "txt", "md",  "docx", "xlsx", "pptx",  "mp3",   "m4a", "mov",
                                                       "mp4", "zip", "dmg",  "json", "plist", "html",  "js",  "swift",
                                                       "c",   "h",   "",     "log",  "tmp",   "cache", "bak", "JPG"};
  auto rng = std::make_shared<Rng>(Rng{0x5ca1'ab1e'f11eull});
  return [rng, now, &s](HomeFile& f) {
    const char* ext = kExt[rng->below(kExt.size())];
    f.path.resize(f.path.size() - 4);  // ".dat"
    if (*ext) f.path += std::string(".") + ext;
    const std::string_view e(ext);
    if (e == "log" || e == "tmp" || e == "cache" || e == "bak") s.junk += 1;
    if (rng->below(3) == 0) {
      f.mtime = now - 400 * kDay - static_cast<std::int64_t>(rng->below(2000)) * kDay;
      s.old += 1;
    }
    if (rng->below(8000) == 0) {
      // Above find's +100M (which rounds up to whole MiB) as well as ours.
      f.size = 100 * kMiB + 1 + rng->below(12) * 64 * kMiB;
      s.large.emplace_back(f.size, f.path);
      s.large_size += f.size;
    }
  };
}

// The floor: every entry of the tree read with one metadata read (links not
// followed), the folders shared out among `threads` threads. Gives the
// regular files met.
std::uint64_t stat_floor(const std::string& tree, unsigned threads) {
  std::atomic<std::uint64_t> files{0};
  kb::WorkShare<std::string>* self = nullptr;
  kb::WorkShare<std::string> share(threads, kb::WorkOrder::newest_first, [&](std::string& dir, unsigned) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::uint64_t mine = 0;
    while (const dirent* de = ::readdir(d)) {
      if (de->d_name[0] == '.' && (!de->d_name[1] || (de->d_name[1] == '.' && !de->d_name[2]))) continue;
      struct stat st;
      if (::fstatat(::dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode)) ++mine;
      if (S_ISDIR(st.st_mode)) self->push(dir + "/" + de->d_name);
    }
    ::closedir(d);
    files.fetch_add(mine, std::memory_order_relaxed);
  });
  self = &share;
  share.push(tree);
  share.start();
  share.drain();
  return files.load();
}

// Our answer against the generator; prints what differs.
bool check_ours(const json& v, const HomeTree& x, const Shaped& s) {
  bool good = true;
  auto expect = [&](const char* what, std::uint64_t got, std::uint64_t want) {
    if (got == want) return;
    std::fprintf(stderr, "%s %llu, expected %llu\n", what, static_cast<unsigned long long>(got),
                 static_cast<unsigned long long>(want));
    good = false;
  };
  expect("total_size", v["total_size"].get<std::uint64_t>(), x.files_total);
  expect("file_count", v["file_count"].get<std::uint64_t>(), x.files);
  expect("dir_count", v["dir_count"].get<std::uint64_t>(), x.folders);
  const json& cats = v["categories"];
  if (cats.size() != 3) {
    std::fprintf(stderr, "%zu categories\n", cats.size());
    return false;
  }
  expect("junk count", cats[0]["count"].get<std::uint64_t>(), s.junk);
  expect("old count", cats[2]["count"].get<std::uint64_t>(), s.old);
  const json& large = cats[1];
  expect("large count", large["count"].get<std::uint64_t>(), s.large.size());
  expect("large size", large["size"].get<std::uint64_t>(), s.large_size);
  // The 50 largest, largest first; among equal lengths the walk decides.
  std::vector<std::pair<std::uint64_t, std::string>> want = s.large;
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (want.size() > kListed) want.resize(kListed);
  const json& files = large["files"];
  expect("large files", files.size(), want.size());
  for (std::size_t i = 0; good && i < files.size(); ++i) {
    const auto size = files[i]["size"].get<std::uint64_t>();
    const auto path = files[i]["path"].get<std::string>();
    const bool known = std::find(s.large.begin(), s.large.end(), std::pair{size, path}) != s.large.end();
    if (size != want[i].first || !known) {
      std::fprintf(stderr, "large file %zu: %s (%llu)\n", i, path.c_str(), static_cast<unsigned long long>(size));
      good = false;
    }
  }
  return good;
}

std::size_t lines(const std::string& out) { return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')); }

}  // namespace

int main(int argc, char** argv) {
  auto args = parse_tree_args(argc, argv, "scan_folder", 100'000, 5);
  if (!args) return 2;
  const std::string other = argc > 3 ? argv[3] : "";
  const std::size_t folders = std::max<std::size_t>(kTopFolders + 1, args->files / 10);
  const unsigned threads = kb::available_processors().value_or(1);

  auto made = make_temp_root("scan-folder");
  if (!made) return 1;
  const std::string root = *made, tree = root + "/tree";
  plan("scan_folder",
       "a home-shaped tree of " + std::to_string(args->files) + " files in about " + std::to_string(folders) +
           " folders" + (other.empty() ? "" : ", and " + other + " in the same rounds"),
       args->runs, root);

  HomeTree x;
  Shaped s;
  auto t0 = Clock::now();
  const bool built = build_home_tree(tree, args->files, folders, x, shape_files(::time(nullptr), s));
  std::printf("tree %zu files in %zu folders (%zu large, %llu junk, %llu old), built in %.0f ms\n", x.files, x.folders,
              s.large.size(), static_cast<unsigned long long>(s.junk), static_cast<unsigned long long>(s.old),
              ms_since(t0));

  int status = 0;
  const std::vector<std::string> ours = {KB_CALL_EXE, "scan_folder", json{{"path", tree}}.dump()};
  const std::vector<std::string> theirs = {other, "scan_folder", json{{"path", tree}}.dump()};
  const std::vector<std::string> find = {"find", tree, "-type", "f", "-size", "+100M"};
  // One run of each, checked; false after a failure or a mismatch.
  struct Times {
    std::vector<double> ours, other, find, floor;
  } times;
  json first_answer;
  auto round = [&](bool timed, int run) {
    const auto t1 = Clock::now();
    const std::uint64_t seen = stat_floor(tree, threads);
    const double floor_ms = ms_since(t1);
    stop_point();
    if (seen != x.files) {
      std::fprintf(stderr, "the floor met %llu files, expected %zu\n", static_cast<unsigned long long>(seen), x.files);
      return false;
    }
    Run o = run_child(ours);
    auto j = json::parse(o.out, nullptr, false);
    if (!o.ok || j.is_discarded() || !j.contains("ok") || !check_ours(j["ok"], x, s)) {
      std::fprintf(stderr, "keelbrix-call scan_folder failed the check: %.300s\n", o.out.c_str());
      return false;
    }
    if (first_answer.is_null()) first_answer = j["ok"];
    if (!other.empty()) {
      Run p = run_child(theirs);
      auto k = json::parse(p.out, nullptr, false);
      if (!p.ok || k.is_discarded() || !k.contains("ok") || k["ok"] != first_answer || j["ok"] != first_answer) {
        std::fprintf(stderr, "%s answered otherwise: %.300s\n", other.c_str(), p.out.c_str());
        return false;
      }
      if (timed) times.other.push_back(p.ms);
    }
    Run f = run_child(find);
    if (!f.ok || lines(f.out) != s.large.size()) {
      std::fprintf(stderr, "find listed %zu files, expected %zu\n", lines(f.out), s.large.size());
      return false;
    }
    if (timed) {
      times.ours.push_back(o.ms);
      times.find.push_back(f.ms);
      times.floor.push_back(floor_ms);
      std::vector<std::pair<std::string, double>> line = {{"floor", floor_ms}, {"ours", o.ms}};
      if (!other.empty()) line.emplace_back("other", times.other.back());
      line.emplace_back("find", f.ms);
      say_run(run, args->runs, line);
    }
    return true;
  };
  if (!built) {
    std::fprintf(stderr, "could not build the tree\n");
    status = 1;
  } else if (!round(false, 0)) {  // warm-up
    status = 1;
  } else {
    for (int i = 0; status == 0 && i < args->runs; ++i) {
      if (!round(true, i)) {
        std::fprintf(stderr, "run %d failed\n", i);
        status = 1;
      }
    }
  }
  if (status == 0) {
    const double m_ours = median(times.ours), m_find = median(times.find), m_floor = median(times.floor);
    std::printf("keelbrix-call scan_folder median %.1f ms over %d runs\n", m_ours, args->runs);
    if (!other.empty()) {
      const double m_other = median(times.other);
      std::printf("other scan_folder         median %.1f ms (ours / other %.3f)\n", m_other, m_ours / m_other);
    }
    std::printf("find -type f -size +100M  median %.1f ms\n", m_find);
    std::printf("stat floor, %u threads     median %.1f ms\n", threads, m_floor);
    std::printf("floor ratio %.3f\n", m_ours / m_floor);
    std::printf("ratio %.3f\n", m_ours / m_find);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (ec) std::fprintf(stderr, "could not remove %s: %s\n", root.c_str(), ec.message().c_str());
  return status;
}
