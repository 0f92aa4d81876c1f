#include "performance/smart_care.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cleaning/exclusions.h"
#include "cleaning/journal.h"
#include "commands/progress.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

bool gone(const fs::path& p) {
  std::error_code ec;
  return !fs::exists(fs::symlink_status(p, ec));
}

std::string run_json(const std::vector<std::string>& dups) {
  return call_text("run_smart_care", nlohmann::json{{"duplicatePaths", dups}}.dump());
}

std::string result(std::uint64_t deleted, std::uint64_t moved, std::uint64_t failed, std::uint64_t freed) {
  return "ok {\"deleted\":" + std::to_string(deleted) + ",\"moved\":" + std::to_string(moved) +
         ",\"failed\":" + std::to_string(failed) + ",\"freed\":" + std::to_string(freed) + "}";
}

// The run must only ever see the fixture home.
void assert_home_is(const TempHome& home) {
  const char* h = std::getenv("HOME");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(fs::path(h), home.path());
}

TEST(SmartCare, NoHomeFolderTouchesNothing) {
  TempHome home;
  auto cache = home.file("Library/Caches/app/a.bin", "1234");
  auto doc = home.file("Documents/a.txt", "x");
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_EQ(run_json({doc.string()}), "err Couldn't locate your home folder.");
  EXPECT_TRUE(fs::exists(cache));
  EXPECT_TRUE(fs::exists(doc));
}

TEST(SmartCare, CacheSetCoversEachLocationOnceInPathOrder) {
  TempHome home;
  ProgressGuard progress;
  assert_home_is(home);
  const std::string h = home.path().string();
  home.file("Library/Caches/Google/Chrome/Default/c.bin", "12345");           // 5
  home.file("Library/Caches/z.log", "1");                                    // 1
  home.file("Library/Logs/app.log", "123");                                  // 3
  home.file("Library/Application Support/Google/Chrome/Default/Cache/d", "12");  // 2
  home.file("Library/Application Support/Google/Chrome/Default/Bookmarks", "keep");
  home.file("Library/Application Support/Slack/Code Cache/e", "1234");       // 4
  home.file("Library/Application Support/Slack/Partitions/p1/GPUCache/f", "1");  // 1
  home.file("Library/Application Support/Slack/settings.json", "keep");
  home.file("Library/Containers/com.a/Data/Library/Caches/g", "12");         // 2
  home.file("Library/Containers/com.a/Data/Library/Logs/h", "1");            // 1
  home.file("Library/Containers/com.a/Data/Documents/keep", "keep");
  home.file("Library/Group Containers/grp.b/Library/Caches/i", "123");       // 3
  home.file("Library/Group Containers/grp.b/Caches/j", "1");                 // 1

  const std::vector<std::string> want = {
      h + "/Library/Application Support/Google/Chrome/Default/Cache",
      h + "/Library/Application Support/Slack/Code Cache",
      h + "/Library/Application Support/Slack/Partitions/p1/GPUCache",
      h + "/Library/Caches/Google",
      h + "/Library/Caches/z.log",
      h + "/Library/Containers/com.a/Data/Library/Caches",
      h + "/Library/Containers/com.a/Data/Library/Logs",
      h + "/Library/Group Containers/grp.b/Caches",
      h + "/Library/Group Containers/grp.b/Library/Caches",
      h + "/Library/Logs/app.log",
  };
  EXPECT_EQ(smart_care_cache_paths(h), want);

  EXPECT_EQ(run_json({}), result(10, 0, 0, 23));
  for (const auto& p : want) EXPECT_TRUE(gone(p)) << p;
  for (auto keep : {"Library/Application Support/Google/Chrome/Default/Bookmarks",
                    "Library/Application Support/Slack/settings.json", "Library/Containers/com.a/Data/Documents/keep"})
    EXPECT_TRUE(fs::exists(home / keep)) << keep;
  EXPECT_TRUE(fs::is_directory(home / "Library/Caches"));
  EXPECT_TRUE(load_removals().empty());
}

// Which requested copies are moved: each row is a path sent; moved copies
// land in ~/.Trash with a journal entry, protected ones count as failed,
// the rest are dropped and counted nowhere.
TEST(SmartCare, DuplicateTable) {
  TempHome home;
  TempDir outside("outside");
  ProgressGuard progress;
  assert_home_is(home);
  const std::string h = home.path().string();
  home.file("Documents/a.txt", "aaaa");
  home.file("Downloads/sub/b.txt", "bb");
  home.file("Library/x.txt", "x");
  home.file("Desktop2/c.txt", "c");
  home.dir("Pictures/folder");
  home.file("Music/keep.txt", "k");
  home.file("Movies/real.txt", "r");
  fs::create_symlink(home / "Movies/real.txt", home / "Movies/link.txt");
  write_file(outside.path() / "o.txt", "o");
  fs::create_symlink(outside.path(), home / "Pictures/linked");
  ASSERT_TRUE(add_exclusion((home / "Music").string()).has_value());

  struct Row {
    std::string path;
    bool moved;
  };
  const std::vector<Row> rows = {
      {h + "/Documents/missing.txt", false},
      {h + "/Library/x.txt", false},
      {h + "/Documents/../Documents/a.txt", false},
      {h + "/Desktop2/c.txt", false},
      {h + "/Documents/a.txt", true},
      {h + "/Documents//a.txt", false},  // the same path again
      {h + "/Documents", false},
      {h + "/Pictures/folder", false},
      {h + "/Movies/link.txt", false},
      {h + "/Pictures/linked/o.txt", false},
      {h + "/Downloads/sub/b.txt", true},
      {h + "/Music/keep.txt", false},  // protected: failed
  };
  std::vector<std::string> sent;
  for (const auto& r : rows) sent.push_back(r.path);
  EXPECT_EQ(run_json(sent), result(0, 2, 1, 0));

  for (const auto& r : rows)
    if (r.moved) {
      EXPECT_TRUE(gone(r.path)) << r.path;
    }
  for (auto keep : {"Library/x.txt", "Desktop2/c.txt", "Pictures/folder", "Movies/link.txt", "Movies/real.txt",
                    "Music/keep.txt"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(home / keep))) << keep;
  EXPECT_TRUE(fs::exists(outside.path() / "o.txt"));
  EXPECT_EQ(read_file(home / ".Trash/a.txt"), "aaaa");
  EXPECT_EQ(read_file(home / ".Trash/b.txt"), "bb");

  const auto journal = load_removals();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].original, h + "/Downloads/sub/b.txt");  // newest first
  EXPECT_EQ(journal[0].trashed, h + "/.Trash/b.txt");
  EXPECT_EQ(journal[0].size, 2u);
  EXPECT_EQ(journal[1].original, h + "/Documents/a.txt");
  EXPECT_EQ(journal[1].size, 4u);
}

TEST(SmartCare, ClashNameIsJournalled) {
  TempHome home;
  ProgressGuard progress;
  assert_home_is(home);
  home.file(".Trash/a.txt", "old");
  auto copy = home.file("Desktop/a.txt", "new");
  EXPECT_EQ(run_json({copy.string()}), result(0, 1, 0, 0));
  const auto journal = load_removals();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(read_file(journal[0].trashed), "new");
  EXPECT_NE(journal[0].trashed, (home / ".Trash/a.txt").string());
  EXPECT_EQ(read_file(home / ".Trash/a.txt"), "old");
}

TEST(SmartCare, LinksAreRemovedAsLinksAndNeverLedOut) {
  TempHome home;
  TempDir outside("outside");
  ProgressGuard progress;
  assert_home_is(home);
  auto target = write_file(outside.path() / "big/data.bin", std::string(1000, 'd'));
  home.dir("Library/Caches");
  fs::create_symlink(outside.path() / "big", home / "Library/Caches/ln");
  // A container that is a link: its caches lie outside ~/Library.
  auto theirs = write_file(outside.path() / "cont/Data/Library/Caches/f.bin", "12345");
  home.dir("Library/Containers");
  fs::create_symlink(outside.path() / "cont", home / "Library/Containers/com.linked");

  EXPECT_EQ(run_json({}), result(1, 0, 1, 0));
  EXPECT_TRUE(gone(home / "Library/Caches/ln"));
  EXPECT_EQ(read_file(target), std::string(1000, 'd'));
  EXPECT_EQ(read_file(theirs), "12345");
}

TEST(SmartCare, ProtectedFoldersAreLeftInBothPasses) {
  TempHome home;
  ProgressGuard progress;
  assert_home_is(home);
  home.file("Library/Caches/app/inner/keep.bin", "12");
  home.file("Library/Caches/kept.bin", "1");
  home.file("Library/Caches/other.bin", "123");
  auto doc = home.file("Documents/proj/a.txt", "a");
  ASSERT_TRUE(add_exclusion((home / "Library/Caches/app/inner").string()).has_value());
  ASSERT_TRUE(add_exclusion((home / "Library/Caches/kept.bin").string()).has_value());
  ASSERT_TRUE(add_exclusion((home / "Documents/proj").string()).has_value());
  EXPECT_EQ(run_json({doc.string()}), result(1, 0, 3, 3));
  EXPECT_TRUE(fs::exists(home / "Library/Caches/app/inner/keep.bin"));
  EXPECT_TRUE(fs::exists(home / "Library/Caches/kept.bin"));
  EXPECT_TRUE(gone(home / "Library/Caches/other.bin"));
  EXPECT_TRUE(fs::exists(doc));
}

TEST(SmartCare, UnusableProtectedFoldersFileStopsBothPasses) {
  TempHome home;
  ProgressGuard progress;
  assert_home_is(home);
  auto cache = home.file("Library/Caches/a.bin", "1");
  auto doc = home.file("Documents/a.txt", "a");
  fs::create_directories(*exclusions_path());  // a folder where the file belongs
  const auto refusal = load_exclusions();
  ASSERT_FALSE(refusal.has_value());
  EXPECT_EQ(run_json({doc.string()}), "err " + refusal.error());
  EXPECT_TRUE(fs::exists(cache));
  EXPECT_TRUE(fs::exists(doc));
  EXPECT_TRUE(load_removals().empty());
}

TEST(SmartCare, StopRaisedBeforeTheRunTouchesNothing) {
  TempHome home;
  ProgressGuard progress;
  assert_home_is(home);
  auto cache = home.file("Library/Caches/a.bin", "1");
  auto doc = home.file("Documents/a.txt", "a");
  SCAN_CANCEL = true;
  EXPECT_EQ(run_json({doc.string()}), result(0, 0, 0, 0));
  EXPECT_TRUE(fs::exists(cache));
  EXPECT_TRUE(fs::exists(doc));
}

}  // namespace
}  // namespace kb
