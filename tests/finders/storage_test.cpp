/*
 * Runs storage_breakdown_impl against a temporary home and system root that hold a few files of
 * known size, then checks the rows it returns: their keys, order, sizes and hints. Each test
 * builds a Fixture first, because the breakdown reads those folders and the faked osascript
 * answer. StorageParams lets a test swap in its own measurer or shorten the deadline, which is how
 * slow, stuck, failing and oversized locations are staged. What such a measurer shares with the
 * test is held through shared_ptr copies, since a measuring thread can still be running when the
 * call has returned.
 */
#include "finders/storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "services/dir_size.h"
#include "services/probes.h"
#include "services/progress.h"
#include "services/records.h"
#include "support/eventually.h"
#include "support/fixtures.h"
#include "support/gate.h"

namespace kb {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::FakeTools;
using test::Gate;
using test::ProgressGuard;
using test::ScopedEnv;
using test::SysRoot;
using test::TempHome;

// The measurer's calls by path, owned by the measurer itself so that a late
// thread never touches the test's frame.
struct Calls {
  // Guards by_path, because locations are measured at the same time and each measurement calls add
  // from its own thread.
  std::mutex mu;
  std::map<std::string, int> by_path;
  void add(const std::string& p) {
    std::lock_guard lock(mu);
    ++by_path[p];
  }
  // Returns a copy made under the lock, so a test can loop over it or compare it while a late
  // measurement still adds to the original.
  std::map<std::string, int> get() {
    std::lock_guard lock(mu);
    return by_path;
  }
};

// Drops the order of the rows; keys() is there to check that. Reading a missing key with [] gives
// 0, so an absent row looks the same as an empty one, and tests that care about the difference use
// count().
std::map<std::string, std::uint64_t> sizes(const StorageBreakdown& b) {
  std::map<std::string, std::uint64_t> out;
  for (const StorageCategory& c : b.categories) out[c.key] = c.size;
  return out;
}

// Keeps the rows in the order the breakdown returned them, so both the sorting by size and the
// order of ties can be compared.
std::vector<std::string> keys(const StorageBreakdown& b) {
  std::vector<std::string> out;
  for (const StorageCategory& c : b.categories) out.push_back(c.key);
  return out;
}

// The file sizes add up to 100 + 50 + 50 + 10 + 7 + 5 = 222 bytes, the number the first test
// subtracts from the used space. Adding a file here or changing a length means changing that
// number and the expected order too. The two folders left out matter as well: they give rows of
// size 0 and keep the count of existing locations at six.
struct Fixture {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  ProgressGuard progress;

  // Finder's answer to the count of the Trash.
  explicit Fixture(std::string_view trash_count = "0") {
    tools.add("osascript", std::string(trash_count) + "\n");
    root.file("/Applications/App.app/Contents/bin", std::string(100, 'a'));
    home.file("Documents/d", std::string(50, 'd'));
    home.file("Downloads/d", std::string(50, 'd'));  // a tie with Documents
    home.file("Pictures/p", std::string(10, 'p'));
    home.file("Library/Mail/m", std::string(7, 'm'));
    home.file("Library/Caches/c", std::string(5, 'c'));
    // No Library/Developer and no Music.
  }
};

TEST(StorageBreakdown, RowsTextsAndOrder) {
  Fixture f;
  auto b = storage_breakdown_impl(StorageParams{});
  ASSERT_TRUE(b) << b.error();
  const DiskUsage disk = disk_usage_impl();
  // Only the total is compared with this separate reading; the used space can change between two
  // readings, so the check of "system" takes b->used from the breakdown itself.
  EXPECT_EQ(b->total, disk.total);

  // clang-format off
  const struct {
    const char *key, *label, *action, *hint;
  } texts[] = {
      {"apps", "Applications", "apps", "Review & uninstall apps you don't use"},
      {"developer", "Developer", "cleanup", "Xcode caches, DerivedData & simulators"},
      {"documents", "Documents", "space", "Explore what's taking space"},
      {"downloads", "Downloads", "large", "Find big & old downloads"},
      {"photos", "Photos", "dupes", "Find duplicate & look-alike photos"},
      {"music", "Music", "space", "Explore your music library"},
      {"mail", "Mail", "", "Mail's local storage"},
      {"caches", "Caches & junk", "cleanup", "Regenerable caches — safe to clear"},
      {"system", "System & other", "tools", "macOS/Windows, snapshots & data not in the folders above"},
  };
  // clang-format on
  ASSERT_EQ(b->categories.size(), 9u);  // an empty Trash has no row
  for (const auto& t : texts) {
    auto it = std::find_if(b->categories.begin(), b->categories.end(),
                           [&](const StorageCategory& c) { return c.key == t.key; });
    ASSERT_NE(it, b->categories.end()) << t.key;
    EXPECT_EQ(it->label, t.label);
    EXPECT_EQ(it->action, t.action);
    EXPECT_EQ(it->hint, t.hint);
  }
  auto s = sizes(*b);
  EXPECT_EQ(s["apps"], 100u);
  EXPECT_EQ(s["developer"], 0u);
  EXPECT_EQ(s["documents"], 50u);
  EXPECT_EQ(s["mail"], 7u);
  // What remains of the used space after the fixture's 222 bytes, held at 0 because the
  // subtraction is unsigned: with 1000 bytes used it is 778, with 200 used it is 0 and not a huge
  // wrapped number.
  EXPECT_EQ(s["system"], b->used > 222 ? b->used - 222 : 0);
  // The rest of the used disk is larger than the fixture, so "system" leads;
  // ties keep the table order.
  EXPECT_EQ(keys(*b), (std::vector<std::string>{"system", "apps", "documents", "downloads", "photos", "mail", "caches",
                                                "developer", "music"}));
}

TEST(StorageBreakdown, TrashRowOnlyAboveZeroAndCutByAStopRequest) {
  Fixture f("1");
  f.home.file(".Trash/x", "1");
  auto b = storage_breakdown_impl(StorageParams{});
  ASSERT_TRUE(b);
  // Counted before the size is read, since [] on a map without the key would give 0 and hide that
  // the row is missing.
  EXPECT_EQ(sizes(*b).count("trash"), 1u);
  EXPECT_EQ(sizes(*b)["trash"], 1u);

  // A stop request cuts only the Trash measurement; the locations are
  // measured in full.
  SCAN_CANCEL = true;
  auto stopped = storage_breakdown_impl(StorageParams{});
  ASSERT_TRUE(stopped);
  EXPECT_EQ(sizes(*stopped).count("trash"), 0u);
  EXPECT_EQ(sizes(*stopped)["apps"], 100u);
  EXPECT_EQ(sizes(*stopped)["documents"], 50u);
  EXPECT_EQ(sizes(*stopped)["caches"], 5u);
}

TEST(StorageBreakdown, SystemSaturatesAndSortsLastAmongEmptyRows) {
  Fixture f;
  // One byte more than the whole disk, so the measured sum is above any possible used space. With
  // a disk of 500 bytes and 300 used, Documents claims 501, and 300 - 501 would wrap if it were
  // not held at 0.
  const std::uint64_t beyond = disk_usage_impl().total + 1;
  StorageParams p;
  p.measure = [beyond](const std::string& path) -> std::uint64_t { return path.ends_with("/Documents") ? beyond : 0; };
  auto b = storage_breakdown_impl(p);
  ASSERT_TRUE(b);
  EXPECT_EQ(sizes(*b)["system"], 0u);
  // Documents leads as the one row above zero. All others tie at 0 and keep the table order, which
  // puts "system" after "caches".
  EXPECT_EQ(keys(*b), (std::vector<std::string>{"documents", "apps", "developer", "downloads", "photos", "music",
                                                "mail", "caches", "system"}));
}

TEST(StorageBreakdown, ALateLocationIsZero) {
  Fixture f;
  auto gate = std::make_shared<Gate>();
  StorageParams p;
  p.deadline = std::chrono::milliseconds(200);
  p.measure = [gate](const std::string& path) -> std::uint64_t {
    // Holds back this one location well past the 200 ms deadline; the others are measured for real
    // and must still arrive with their sizes.
    if (path.ends_with("/Documents")) gate->wait();
    return dir_size_notick(path);
  };
  auto b = storage_breakdown_impl(p);
  // Opened before the assertions, because a failing ASSERT leaves the test at once and the
  // measuring thread would stay blocked in wait().
  gate->release();
  ASSERT_TRUE(b);
  EXPECT_EQ(sizes(*b)["documents"], 0u);
  EXPECT_EQ(sizes(*b)["downloads"], 50u);
  EXPECT_EQ(sizes(*b)["apps"], 100u);
}

TEST(StorageBreakdown, WithoutHomeOnlyApplicationsIsMeasured) {
  Fixture f;
  ScopedEnv env;
  // Unset after the fixture is built, so the home files do exist and rows of 0 show that they were
  // not looked for.
  env.unset("HOME");
  auto calls = std::make_shared<Calls>();
  StorageParams p;
  p.measure = [calls](const std::string& path) -> std::uint64_t {
    calls->add(path);
    return dir_size_notick(path);
  };
  auto b = storage_breakdown_impl(p);
  ASSERT_TRUE(b) << b.error();
  // Comparing the whole map proves two things: /Applications was measured once, and no other path
  // reached the measurer.
  EXPECT_EQ(calls->get(), (std::map<std::string, int>{{f.root.at("/Applications").string(), 1}}));
  auto s = sizes(*b);
  EXPECT_EQ(s["apps"], 100u);
  for (const char* k : {"developer", "documents", "downloads", "photos", "music", "mail", "caches"}) {
    EXPECT_EQ(s[k], 0u) << k;
  }
}

TEST(StorageBreakdown, OverlappingCallsMeasureEachLocationOnce) {
  Fixture f;
  auto calls = std::make_shared<Calls>();
  auto started = std::make_shared<std::atomic<int>>(0);
  StorageParams p;
  p.measure = [calls, started](const std::string& path) -> std::uint64_t {
    calls->add(path);
    started->fetch_add(1);
    // Keeps all six measurements open for 300 ms, long enough for the second call to begin while
    // they run. Without the pause they could finish first, and nothing would overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a slow disk
    return dir_size_notick(path);
  };
  std::expected<StorageBreakdown, std::string> first, second;
  std::thread a([&] { first = storage_breakdown_impl(p); });
  // Six locations exist; the second call comes while all six are measuring.
  eventually([&] { return started->load() >= 6; }, std::chrono::seconds(2), std::chrono::milliseconds(1));
  ASSERT_EQ(started->load(), 6);
  std::thread b([&] { second = storage_breakdown_impl(p); });
  a.join();
  b.join();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // A count of 2 would mean the second call started its own measurement instead of waiting for the
  // one under way.
  for (const auto& [path, n] : calls->get()) EXPECT_EQ(n, 1) << path;
  EXPECT_EQ(calls->get().size(), 6u);
  auto s1 = sizes(*first), s2 = sizes(*second);
  for (const char* k : {"apps", "documents", "downloads", "photos", "mail", "caches"}) {
    EXPECT_EQ(s1[k], s2[k]) << k;
    // Equal sizes alone would also hold if both calls gave 0, so the second call's answer must be
    // above zero too.
    EXPECT_GT(s2[k], 0u) << k;
  }
}

// Gives an empty category when the key is absent; comparing the returned key with the wanted one
// tells that case from a row of size 0.
StorageCategory row(const StorageBreakdown& b, std::string_view key) {
  for (const StorageCategory& c : b.categories) {
    if (c.key == key) return c;
  }
  return {};
}

// A location or the Trash that is there but shut reads as not measured,
// and so does one with a shut folder below it (its size is the rest) or one
// not measured in time; the rest of the used space then holds their bytes,
// so "system" says it is not known instead of growing by them.
TEST(StorageBreakdown, AShutOrLateLocationIsNotMeasuredAndSystemSaysSo) {
  if (test::running_as_root()) GTEST_SKIP() << "root reads every folder";
  Fixture f("1");
  f.home.file(".Trash/x", "1");
  f.home.file("Pictures/Shut/q", std::string(40, 'q'));
  const std::vector<fs::path> shut = {f.home / "Library/Caches", f.home / "Documents", f.home / "Pictures/Shut",
                                      f.home / ".Trash"};
  for (const auto& p : shut) fs::permissions(p, fs::perms::none);
  auto b = storage_breakdown_impl(StorageParams{});
  // Opened again before the first assertion that can end the test, so that no folder stays shut
  // when the temporary home goes away. The later parts of this test need them readable as well.
  for (const auto& p : shut) fs::permissions(p, fs::perms::owner_all);
  ASSERT_TRUE(b) << b.error();
  // clang-format off
  const struct {
    const char* key;
    std::uint64_t size;
    const char* hint;
  } rows[] = {
      {"caches", 0, "Couldn't check \u2014 ~/Library/Caches can't be read. Keelbrix isn't allowed to look inside it. "
                    "Its size was not measured."},
      {"documents", 0, "Couldn't check \u2014 ~/Documents can't be read. Keelbrix isn't allowed to look inside it. "
                       "Its size was not measured."},
      {"photos", 10, "Couldn't check \u2014 1 folder couldn't be read in ~/Pictures: this size leaves it out."},
      {"trash", 0, "Couldn't check \u2014 ~/.Trash can't be read. Keelbrix isn't allowed to look inside it. "
                   "Its size was not measured."},
      {"downloads", 50, "Find big & old downloads"},
      {"system", 0, "Couldn't check \u2014 the rest of the used space isn't known while Documents, Photos, "
                    "Caches & junk and Trash aren't measured in whole."},
  };
  // clang-format on
  for (const auto& r : rows) {
    const StorageCategory c = row(*b, r.key);
    EXPECT_EQ(c.key, r.key);
    EXPECT_EQ(c.size, r.size) << r.key;
    EXPECT_EQ(c.hint, r.hint) << r.key;
  }

  // Late: the one row named, the others as measured.
  auto gate = std::make_shared<Gate>();
  StorageParams p;
  p.deadline = std::chrono::milliseconds(200);
  p.measure = [gate](const std::string& path) -> std::uint64_t {
    if (path.ends_with("/Music")) gate->wait();
    return dir_size_notick(path);
  };
  // The fixture has no Music folder, and a location that doesn't exist is not measured, so without
  // this file the gate would never be reached.
  f.home.file("Music/m", "m");
  auto late = storage_breakdown_impl(p);
  gate->release();
  ASSERT_TRUE(late);
  EXPECT_EQ(row(*late, "music").hint, "Couldn't check \u2014 ~/Music was still being measured when time ran out.");
  EXPECT_EQ(row(*late, "system").size, 0u);
  EXPECT_EQ(row(*late, "system").hint,
            "Couldn't check \u2014 the rest of the used space isn't known while Music isn't measured in whole.");
  EXPECT_EQ(row(*late, "photos").hint, "Find duplicate & look-alike photos");

  // A measurement that failed is no size of 0.
  StorageParams throwing;
  throwing.measure = [](const std::string& path) -> std::uint64_t {
    if (path.ends_with("/Downloads")) throw std::runtime_error("no memory");
    return dir_size_notick(path);
  };
  auto failed = storage_breakdown_impl(throwing);
  // An exception in one measurement stays with its own row: the call as a whole still succeeds.
  ASSERT_TRUE(failed);
  EXPECT_EQ(row(*failed, "downloads").hint, "Couldn't check \u2014 ~/Downloads could not be measured.");
  EXPECT_EQ(row(*failed, "system").size, 0u);
}

}  // namespace
}  // namespace kb
