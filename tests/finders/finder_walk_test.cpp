/*
 * Builds small folder trees on disk, walks them with FinderWalk and parallel_finder_walk, and
 * checks which entries are reported and in what order. The one-thread walk is tested first,
 * against lists written out by hand. Its answer then becomes the reference for the parallel walk,
 * so a mistake in the first can hide one in the second. The remaining tests cover folders that
 * cannot be listed, the per-thread idle callback, and a visit that stops the walk or throws.
 */
#include "finders/finder_walk.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace kb {
namespace {

namespace fs = std::filesystem;
using test::make_dir;
using test::write_file;

// Every reported path, relative to base, in walk order.
std::vector<std::string> walked(const std::vector<std::string>& roots, const fs::path& base) {
  std::vector<std::string> out;
  FinderWalk w(roots);
  // The closing slash keeps a sibling whose name merely begins like base from being cut. A path
  // outside base, or base itself, stays in full.
  const std::string prefix = base.string() + "/";
  while (const WalkEntry* e = w.next()) {
    std::string p = e->path();
    out.push_back(p.starts_with(prefix) ? p.substr(prefix.size()) : p);
  }
  return out;
}

// Taken by value, so the caller's list keeps its walk order. Sorting is needed where a test
// compares with a fixed list, since the order in which a file system lists a folder's entries is
// not fixed.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// One tree with names the walk reports, names it prunes, and links of several kinds. The entries
// under docs test the filters below a start, while those directly under b mostly serve as starts
// themselves.
struct Tree {
  // Has to stay above b: members are initialized in declaration order, and b reads dir.path().
  test::TempDir dir{"fwalk"};
  fs::path b = dir.path();
  Tree() {
    write_file(b / "docs/a.txt", "a");
    write_file(b / "docs/.hidden-file", "h");
    write_file(b / "docs/.git/x", "x");
    write_file(b / "docs/Tool.app/x", "x");
    write_file(b / "docs/node_modules/x", "x");
    write_file(b / "docs/sub/b.txt", "b");
    write_file(b / "photos/p.jpg", "p");
    write_file(b / "build/x", "x");
    // Neither this link nor the next appears in the list expected for docs, so links met below a
    // start are neither reported nor followed.
    fs::create_symlink(b / "photos", b / "docs/link-to-photos");
    fs::create_symlink(b / "docs/a.txt", b / "docs/link-to-a");
    fs::create_symlink(b / "photos", b / "pics");          // a starting link to a folder
    fs::create_symlink(b / "photos", b / "build-link");    // walked: its target's name is not tested
    // The target is a folder that is walked without trouble under its own name, so an empty answer
    // can only come from the link's name.
    fs::create_symlink(b / "photos", b / "node_modules");  // a link whose own name is pruned
    fs::create_symlink(b / "docs/a.txt", b / "file-link");
    fs::create_symlink(b / "missing", b / "dangling");
    ::mkfifo((b / "docs/fifo").c_str(), 0600);
  }
  std::string at(const char* rel) const { return (b / rel).string(); }
};

// Each case walks its starts in the given order and compares sorted paths. A start that is a real
// folder is reported itself, but a start link gives only its contents: photos yields "photos" and
// "photos/p.jpg", pics only "pics/p.jpg".
TEST(FinderWalk, ReportsWhatTheFiltersLetThrough) {
  Tree t;
  struct Case {
    const char* name;
    std::vector<std::string> roots;
    std::vector<std::string> want;  // sorted
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"folder", {t.at("docs")},
       {"docs", "docs/.hidden-file", "docs/a.txt", "docs/fifo", "docs/sub", "docs/sub/b.txt"}},
      {"pruned start", {t.at("build")}, {}},
      {"hidden start", {t.at("docs/.git")}, {}},
      {"start link walked under its own path", {t.at("pics")}, {"pics/p.jpg"}},
      {"start link: its target's name does not prune", {t.at("build-link")}, {"build-link/p.jpg"}},
      {"start link with a pruned name", {t.at("node_modules")}, {}},
      {"start link to a file", {t.at("file-link")}, {}},
      {"dangling start", {t.at("dangling")}, {}},
      {"missing start", {t.at("nothing")}, {}},
      {"regular file start", {t.at("docs/a.txt")}, {"docs/a.txt"}},
      {"folder entered once through two starts", {t.at("photos"), t.at("pics")}, {"photos", "photos/p.jpg"}},
      {"link first, then the folder it names", {t.at("pics"), t.at("photos")}, {"pics/p.jpg"}},
      {"the same start twice", {t.at("docs/sub"), t.at("docs/sub")}, {"docs/sub", "docs/sub/b.txt"}},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(sorted(walked(c.roots, t.b)), c.want) << c.name;
}

TEST(FinderWalk, StartsInListOrderAndFoldersComeBeforeTheirContents) {
  Tree t;
  auto got = walked({t.at("photos"), t.at("docs")}, t.b);
  // Two entries from photos and six from docs. It asserts because the fixed indices below need
  // them.
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0], "photos");
  EXPECT_EQ(got[1], "photos/p.jpg");
  EXPECT_EQ(got[2], "docs");
  auto pos = [&](const char* p) { return std::find(got.begin(), got.end(), p) - got.begin(); };
  EXPECT_LT(pos("docs/sub"), pos("docs/sub/b.txt"));
}

TEST(FinderWalk, UnreadableFolderIsSkippedAndTheRestIsWalked) {
  if (test::running_as_root()) GTEST_SKIP() << "root reads every folder";
  Tree t;
  write_file(t.b / "docs/locked/x", "x");
  ::chmod((t.b / "docs/locked").c_str(), 0);
  auto got = sorted(walked({t.at("docs")}, t.b));
  EXPECT_TRUE(std::binary_search(got.begin(), got.end(), "docs/sub/b.txt"));
  EXPECT_FALSE(std::binary_search(got.begin(), got.end(), "docs/locked/x"));

  // Counted, in both walks, apart from a starting folder that cannot be
  // listed (which the walk of docs then passes over as met before).
  write_file(t.b / "docs/shut/x", "x");
  ::chmod((t.b / "docs/shut").c_str(), 0);
  // The shut folder comes first so that it counts as a start. In the other order it would be met
  // below docs.
  const std::vector<std::string> roots = {t.at("docs/shut"), t.at("docs")};
  FinderWalk w(roots);
  // The walk is run to its end before the counts are read.
  while (w.next()) {
  }
  // One errno value per start, in list order, with 0 for a start that could be listed.
  EXPECT_EQ(w.unread().roots, (std::vector<int>{EACCES, 0}));
  // Only docs/locked: docs/shut is already held in roots and is not counted twice.
  EXPECT_EQ(w.unread().below, 1u);
  for (unsigned threads : {1u, 4u}) {
    UnreadFolders unread;
    parallel_finder_walk(
        roots, threads, [](unsigned, const WalkEntry&) { return WalkVisit{}; }, {}, &unread);
    EXPECT_EQ(unread.roots, w.unread().roots) << threads;
    EXPECT_EQ(unread.below, 1u) << threads;
  }
}

// The paths parallel_finder_walk keeps, in its order: every entry kept, its
// path relative to base as the token's text.
std::optional<std::vector<std::string>> walked_in_parallel(const std::vector<std::string>& roots, const fs::path& base,
                                                           unsigned threads) {
  // One list per thread, so visits can append without a lock. It is a deque because push_back
  // leaves earlier elements where they are; a vector could move them and break the addresses
  // handed out as tokens.
  std::vector<std::deque<std::string>> seen(threads);
  const std::string prefix = base.string() + "/";
  auto order = parallel_finder_walk(roots, threads, [&](unsigned w, const WalkEntry& e) {
    std::string p = e.path();
    seen[w].push_back(p.starts_with(prefix) ? p.substr(prefix.size()) : p);
    return WalkVisit::keep(reinterpret_cast<std::uintptr_t>(&seen[w].back()));
  });
  if (!order) return std::nullopt;
  std::vector<std::string> out;
  // The tokens point into seen, so the texts are copied out before it goes away.
  for (std::uintptr_t t : *order) out.push_back(*reinterpret_cast<const std::string*>(t));
  return out;
}

// Compares unsorted lists, so order counts as much as content. The many folder alone gives 589
// entries: itself, 12 + 144 folders and 432 files.
TEST(ParallelFinderWalk, KeepsWhatFinderWalkReportsInItsOrder) {
  Tree t;
  // Enough folders that every thread gets some handed over.
  for (int a = 0; a < 12; ++a)
    for (int b = 0; b < 12; ++b)
      for (int f = 0; f < 3; ++f)
        write_file(t.b / ("many/a" + std::to_string(a) + "/b" + std::to_string(b) + "/f" + std::to_string(f)), "x");
  write_file(t.b / "many/a3/.hidden/x", "x");
  // clang-format off
  const std::vector<std::vector<std::string>> starts = {
      {t.at("docs")},
      {t.at("many")},
      {t.at("many"), t.at("docs"), t.at("photos")},
      {t.at("photos"), t.at("pics")},   // one folder through two starts
      {t.at("pics"), t.at("photos")},   // the link first
      {t.at("many"), t.at("many/a5")},  // a start inside another
      {t.at("many/a5"), t.at("many")},  // and before it: the later copy goes
      {t.at("docs/sub"), t.at("docs/sub")},
      {t.at("build"), t.at("node_modules"), t.at("file-link"), t.at("dangling"), t.at("nothing")},
      {t.at("docs/a.txt"), t.at("docs")},
      {},
  };
  // clang-format on
  for (const auto& roots : starts) {
    const auto want = walked(roots, t.b);
    for (unsigned threads : {1u, 2u, 8u}) {
      // Again and again, so that the threads meet the folders in other orders.
      for (int round = 0; round < 5; ++round) {
        auto got = walked_in_parallel(roots, t.b, threads);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, want) << roots.size() << " starts, " << threads << " threads";
      }
    }
  }
}

TEST(ParallelFinderWalk, IdleRunsAfterEachThreadsLastVisit) {
  // What a thread keeps aside between idle calls (a batch of work for
  // others) is handed on by the end of the walk.
  Tree t;
  for (int a = 0; a < 40; ++a) write_file(t.b / ("many/a" + std::to_string(a) + "/f"), "x");
  constexpr unsigned kThreads = 4;
  std::vector<int> pending(kThreads, 0);  // each slot touched by its own thread only
  std::atomic<int> handed{0};
  auto order = parallel_finder_walk(
      {t.at("many")}, kThreads,
      [&](unsigned w, const WalkEntry&) {
        ++pending[w];
        return WalkVisit{};
      },
      [&](unsigned w) {
        // Added and then cleared, so that a later idle call on the same thread does not count the
        // same visits again. The sum is atomic because several threads add to it.
        handed += pending[w];
        pending[w] = 0;
      });
  ASSERT_TRUE(order.has_value());
  // A default WalkVisit keeps nothing, yet a finished walk still answers with a list, unlike a
  // stopped one.
  EXPECT_TRUE(order->empty());
  EXPECT_EQ(handed.load(), 81);  // "many", 40 folders, 40 files
  EXPECT_EQ(pending, std::vector<int>(kThreads, 0));
}

TEST(ParallelFinderWalk, StopsWhenAVisitSaysSoAndPassesOnItsException) {
  Tree t;
  for (int a = 0; a < 40; ++a) write_file(t.b / ("many/a" + std::to_string(a) + "/f"), "x");
  std::atomic<int> visits{0};
  auto stopped = parallel_finder_walk({t.at("many")}, 4, [&](unsigned, const WalkEntry&) {
    // The atomic increment gives each visit its own number, so exactly one can see 10 and stop the
    // walk.
    return ++visits == 10 ? WalkVisit::stop() : WalkVisit::keep(0);
  });
  EXPECT_FALSE(stopped.has_value());
  // Other threads may still be inside a visit when the stop comes, so the count can pass 10. It
  // must only stay below the 81 entries of a full walk.
  EXPECT_LT(visits.load(), 81);

  // The exception has to reach the calling thread, since one that escapes a std::thread's function
  // ends the process.
  EXPECT_THROW(parallel_finder_walk({t.at("many")}, 4,
                                    [&](unsigned, const WalkEntry& e) -> WalkVisit {
                                      if (e.name() == "a7") throw std::runtime_error("visit failed");
                                      return {};
                                    }),
               std::runtime_error);
}

}  // namespace
}  // namespace kb
