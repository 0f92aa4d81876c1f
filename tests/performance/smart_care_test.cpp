#include "performance/smart_care.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cleaning/exclusions.h"
#include "cleaning/journal.h"
#include "services/dir_size.h"
#include "services/progress.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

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
  home.file("Library/Caches/Google/Chrome/Default/c.bin", "12345");              // 5
  home.file("Library/Caches/z.log", "1");                                        // 1
  home.file("Library/Logs/app.log", "123");                                      // 3
  home.file("Library/Application Support/Google/Chrome/Default/Cache/d", "12");  // 2
  home.file("Library/Application Support/Google/Chrome/Default/Bookmarks", "keep");
  home.file("Library/Application Support/Slack/Code Cache/e", "1234");           // 4
  home.file("Library/Application Support/Slack/Partitions/p1/GPUCache/f", "1");  // 1
  home.file("Library/Application Support/Slack/settings.json", "keep");
  home.file("Library/Containers/com.a/Data/Library/Caches/g", "12");  // 2
  home.file("Library/Containers/com.a/Data/Library/Logs/h", "1");     // 1
  home.file("Library/Containers/com.a/Data/Documents/keep", "keep");
  home.file("Library/Group Containers/grp.b/Library/Caches/i", "123");  // 3
  home.file("Library/Group Containers/grp.b/Caches/j", "1");            // 1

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
  // Each file inside a folder is counted once, while it is measured (the
  // two cache items that are files are measured by their length).
  EXPECT_EQ(SCAN_COUNT.load(), 8u);
  for (const auto& p : want) EXPECT_TRUE(gone(p)) << p;
  for (auto keep : {"Library/Application Support/Google/Chrome/Default/Bookmarks",
                    "Library/Application Support/Slack/settings.json", "Library/Containers/com.a/Data/Documents/keep"})
    EXPECT_TRUE(fs::exists(home / keep)) << keep;
  EXPECT_TRUE(fs::is_directory(home / "Library/Caches"));
  EXPECT_TRUE(load_removals().empty());
}

// A folder frees what measuring it counts, though it is read only once,
// while it goes, by several workers: files in folders named like the cloud
// folders go uncounted, a link counts nothing and leads nowhere, and each
// file counts once, for the bytes and for the progress count.
TEST(SmartCare, AFolderFreesWhatMeasuringItCounts) {
  TempHome home;
  TempDir outside("outside");
  ProgressGuard progress;
  assert_home_is(home);
  const fs::path wide = home / "Library/Caches/wide";
  std::uint64_t bytes = 0, files = 0;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 6; ++j) {
      const std::string content(static_cast<std::size_t>(i * 6 + j), 'x');
      write_file(wide / ("s" + std::to_string(i)) / ("t" + std::to_string(j)) / "f", content);
      bytes += content.size();
      ++files;
    }
  home.file("Library/Caches/wide/s3/CloudStorage/drive/a", "12345");
  home.file("Library/Caches/wide/s4/t2/Mobile Documents/b", "123");
  home.file("Library/Caches/CloudStorage/c", "1234");
  auto target = write_file(outside.path() / "big", std::string(1000, 'b'));
  fs::create_symlink(target, wide / "s5/ln");
  fs::create_directory_symlink(outside.path(), wide / "s6/t1/dirln");
  ASSERT_EQ(dir_size_notick(wide.string()) + dir_size_notick((home / "Library/Caches/CloudStorage").string()), bytes);

  EXPECT_EQ(run_json({}), result(2, 0, 0, bytes));
  EXPECT_EQ(SCAN_COUNT.load(), files);
  EXPECT_TRUE(gone(wide));
  EXPECT_TRUE(gone(home / "Library/Caches/CloudStorage"));
  EXPECT_EQ(read_file(target), std::string(1000, 'b'));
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
  // clang-format off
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
  // clang-format on
  std::vector<std::string> sent;
  for (const auto& r : rows) sent.push_back(r.path);
  EXPECT_EQ(run_json(sent), result(0, 2, 1, 0));

  for (const auto& r : rows)
    if (r.moved) {
      EXPECT_TRUE(gone(r.path)) << r.path;
    }
  for (auto keep :
       {"Library/x.txt", "Desktop2/c.txt", "Pictures/folder", "Movies/link.txt", "Movies/real.txt", "Music/keep.txt"})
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

// Every path below root with what it holds: file contents, link targets and
// folders, so a test can tell that a tree is exactly as it was.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

// A cache or log folder that is a link must never lead the run out of the
// real cache folders: each row links one folder somewhere precious, and
// everything the home holds must stay exactly as it was.
TEST(SmartCare, LinkedCacheFoldersLeaveEveryOtherFolderUnchanged) {
  struct Row {
    const char* name;
    const char* link;    // below ~/Library
    const char* target;  // relative to the link's folder
  };
  // clang-format off
  const Row rows[] = {
      {"Caches to Library itself", "Caches", "."},
      {"Caches to Application Support", "Caches", "Application Support"},
      {"Caches into iCloud Drive", "Caches", "Mobile Documents/com~apple~CloudDocs"},
      {"Logs to Application Support", "Logs", "Application Support"},
      {"a container's Library to its Documents", "Containers/com.a/Data/Library", "Documents"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    ProgressGuard progress;
    assert_home_is(home);
    home.file("Library/Application Support/Keelbrix/removals.json", "[]");
    home.file("Library/Application Support/Keelbrix/exclusions.txt", "");
    home.file("Library/Application Support/Notes/db.sqlite", "notes");
    home.file("Library/Mobile Documents/com~apple~CloudDocs/thesis.doc", "thesis");
    home.file("Library/Containers/com.a/Data/Documents/keep.txt", "keep");
    home.file("Library/Containers/com.a/Data/Documents/Caches/draft.txt", "draft");
    home.file("Library/Accounts/acct", "a");
    const fs::path link = home / "Library" / row.link;
    fs::create_directories(link.parent_path());
    fs::create_symlink(row.target, link);
    const auto before = snapshot(home.path());

    auto r = smart_care_run_impl({});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->deleted, 0u);
    EXPECT_EQ(r->freed, 0u);
    EXPECT_EQ(snapshot(home.path()), before);
  }
}

// A copy whose folder becomes a link after it was listed, or after it was
// judged, is not moved: nothing from outside the home reaches the Trash.
TEST(SmartCare, CopiesSwappedForLinksDuringTheRunStay) {
  struct Row {
    const char* name;
    bool before_move;  // swap after the copies were judged, else after pass 1
  };
  for (const Row row : {Row{"after the first pass", false}, Row{"after the copies were judged", true}}) {
    SCOPED_TRACE(row.name);
    TempHome home;
    TempDir outside("outside");
    ProgressGuard progress;
    assert_home_is(home);
    auto copy = home.file("Documents/sub/a.txt", "copy");
    auto theirs = write_file(outside.path() / "sub/a.txt", "not yours");
    auto swap = [&] {
      fs::rename(home / "Documents/sub", home / "Documents/sub.moved");
      fs::create_symlink(outside.path() / "sub", home / "Documents/sub");
    };
    SmartCareHooks hooks;
    if (row.before_move) {
      hooks.before_move = [&](const std::string&) { swap(); };
    } else {
      hooks.after_first_pass = swap;
    }
    auto r = smart_care_run_impl({copy.string()}, hooks);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->moved, 0u);
    EXPECT_EQ(r->failed, 1u);
    EXPECT_EQ(read_file(theirs), "not yours");
    EXPECT_EQ(read_file(home / "Documents/sub.moved/a.txt"), "copy");
    EXPECT_FALSE(fs::exists(home / ".Trash/a.txt"));
    EXPECT_TRUE(load_removals().empty());
  }
}

// A folder of copies that keeps trading places with a link to a folder of
// the same names outside the home, all through the run: whatever instant
// each copy is judged at, what reaches the Trash is one of the copies and
// every file outside stays.
TEST(SmartCare, CopiesRacingAFolderSwapNeverBringAnOutsideFile) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  constexpr int kRuns = 20;
  constexpr int kCopies = 30;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempHome home;
    TempDir outside("outside");
    ProgressGuard progress;
    assert_home_is(home);
    std::vector<std::string> copies;
    for (int i = 0; i < kCopies; ++i) {
      const std::string name = "f" + std::to_string(i);
      copies.push_back(home.file("Documents/sub/" + name, "copy").string());
      write_file(outside.path() / "sub" / name, "not yours");
    }
    fs::create_symlink(outside.path() / "sub", home / "Documents/swap");
    const std::string a = (home / "Documents/sub").string(), b = (home / "Documents/swap").string();
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load(std::memory_order_relaxed))
        ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0);
    });
    auto r = smart_care_run_impl(copies);
    stop = true;
    swapper.join();
    ASSERT_TRUE(r.has_value());
    std::size_t trashed = 0;
    if (fs::exists(home / ".Trash"))
      for (const auto& e : fs::directory_iterator(home / ".Trash")) {
        EXPECT_EQ(read_file(e.path()), "copy") << e.path();
        ++trashed;
      }
    EXPECT_EQ(trashed, r->moved);
    EXPECT_EQ(static_cast<std::size_t>(
                  std::distance(fs::directory_iterator(outside.path() / "sub"), fs::directory_iterator())),
              static_cast<std::size_t>(kCopies));
  }
#else
  GTEST_SKIP() << "needs an atomic exchange of two names";
#endif
}

// ~/Library/Caches swapped between the judge and the removal: an item judged
// and not removed by the run is neither deleted nor freed (it counts as
// failed), also when the judge saw it through a link and the removal, in the
// real folder, found nothing. A file in ~/Library/Logs, untouched, still
// counts with its length.
TEST(SmartCare, CachesSwappedBetweenTheJudgeAndTheRemovalCountOnlyWhatWent) {
  struct Row {
    const char* name;
    bool back;  // the link goes again, for an empty real folder, once b is judged
  };
  for (const Row row : {Row{"for a link to an empty folder", false},
                        Row{"for a link to its own content, then back to an empty folder", true}}) {
    SCOPED_TRACE(row.name);
    TempHome home;
    ProgressGuard progress;
    assert_home_is(home);
    const SwappedCaches swap(home, row.back);
    const fs::path& aside = swap.aside;
    std::string admitted;  // the names the judge let through
    SmartCareHooks hooks;
    hooks.before_remove = [&](const std::string& path) {
      admitted += fs::path(path).filename().string();
      swap.reached(path);
    };
    auto r = smart_care_run_impl({}, hooks);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(admitted, row.back ? "abz" : "az");
    EXPECT_EQ(r->deleted, 1u);
    EXPECT_EQ(r->failed, 3u);
    EXPECT_EQ(r->freed, 7u);
    EXPECT_TRUE(gone(home / "Library/Logs/z"));
    EXPECT_EQ(read_file(aside / "a"), std::string(100, 'a'));
    EXPECT_EQ(read_file(aside / "b"), std::string(20, 'b'));
    EXPECT_EQ(read_file(aside / "c/f"), "123");
  }
}

// The program's own error log lies in ~/Library/Logs but is no cache item.
TEST(SmartCare, TheProgramsOwnLogStays) {
  TempHome home;
  ProgressGuard progress;
  assert_home_is(home);
  auto log = home.file("Library/Logs/Keelbrix/errors.log", "refused x");
  home.file("Library/Logs/other.log", "12");
  EXPECT_EQ(run_json({}), result(1, 0, 0, 2));
  EXPECT_EQ(read_file(log), "refused x");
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

// A cache folder that exists but cannot be listed is not cleaned and not
// passed over as empty: it counts as failed, and the progress slot names it.
TEST(SmartCare, AShutCacheFolderFailsAndIsNamed) {
  if (running_as_root()) GTEST_SKIP() << "root lists shut folders";
  ProgressGuard progress;
  TempHome home;
  auto cache = home.file("Library/Caches/app/a.bin", "1234");
  auto log = home.file("Library/Logs/app.log", "12");
  const fs::path caches = home / "Library/Caches";
  ::chmod(caches.c_str(), 0);
  begin_scan();
  EXPECT_EQ(run_json({}), result(1, 0, 1, 2));
  const std::string progress_now = call_text("scan_progress");
  EXPECT_TRUE(progress_now.contains("\"skipped\":1")) << progress_now;
  EXPECT_TRUE(progress_now.contains("Library/Caches can't be read.")) << progress_now;
  ::chmod(caches.c_str(), 0755);
  EXPECT_TRUE(fs::exists(cache));
  EXPECT_FALSE(fs::exists(log));
}

// So is a folder shut deeper: one on the way to an app's caches, or one
// inside a cache folder, which then could not be removed.
TEST(SmartCare, AFolderShutInsideTheCacheSetIsNamed) {
  if (running_as_root()) GTEST_SKIP() << "root lists shut folders";
  ProgressGuard progress;
  struct Row {
    const char* shut;
    const char* named;
  };
  const Row rows[] = {
      {"Library/Caches/com.example.app", "Library/Caches/com.example.app can't be read."},
      {"Library/Caches/com.example.app/sub", "com.example.app/sub can't be read."},
      {"Library/Containers", "Library/Containers can't be read."},
      {"Library/Containers/com.a/Data/Library", "com.a/Data/Library can't be read."},
      {"Library/Containers/com.a/Data/Library/Caches", "Data/Library/Caches can't be read."},
      {"Library/Application Support/Slack", "Application Support/Slack can't be read."},
  };
  for (const Row& r : rows) {
    TempHome home;
    home.file("Library/Caches/com.example.app/sub/a.bin", "1234");
    home.file("Library/Containers/com.a/Data/Library/Caches/g", "12");
    home.file("Library/Application Support/Slack/Code Cache/e", "1234");
    home.file("Library/Logs/app.log", "12");
    const fs::path shut = home / r.shut;
    ::chmod(shut.c_str(), 0);
    begin_scan();
    const auto got = nlohmann::json::parse(run_json({}).substr(3));
    const std::string progress_now = call_text("scan_progress");
    ::chmod(shut.c_str(), 0755);
    EXPECT_GE(got["failed"].get<int>(), 1) << r.shut << ": " << got;
    EXPECT_TRUE(progress_now.contains("Couldn't check")) << r.shut << ": " << progress_now;
    EXPECT_TRUE(progress_now.contains(r.named)) << r.shut << ": " << progress_now;
    EXPECT_FALSE(fs::exists(home / "Library/Logs/app.log")) << r.shut << ": the rest is cleaned";
  }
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
