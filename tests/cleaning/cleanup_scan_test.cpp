#include "cleaning/cleanup_scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>

#include "cleaning/cleanup_categories.h"
#include "services/progress.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

void age_days(const fs::path& p, int days) {
  struct timespec t[2];
  ::clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec -= static_cast<time_t>(days) * 86400;
  t[1] = t[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
}

std::map<std::string, CleanCat> by_key(const CleanupReport& r) {
  std::map<std::string, CleanCat> m;
  for (const auto& c : r.categories) m[c.key] = c;
  return m;
}

std::vector<std::string> rel(const TempHome& home, const CleanCat& c) {
  std::vector<std::string> out;
  for (const auto& p : c.paths) out.push_back(fs::path(p).lexically_relative(home.path()).string());
  return out;
}

std::vector<std::string> sorted_rel(const TempHome& home, const CleanCat& c) {
  auto out = rel(home, c);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CleanupCategories, FixedListInOrder) {
  const auto& cats = cleanup_categories();
  ASSERT_EQ(cats.size(), 24u);
  std::vector<std::string_view> keys;
  for (const auto& c : cats) keys.push_back(c.key);
  EXPECT_EQ(keys,
            (std::vector<std::string_view>{
                "user-caches", "app-caches",     "logs",          "ios-ipsw",  "old-screenshots", "browser-caches",
                "xcode",       "xcode-archives", "dev-caches",    "app-store", "mail-downloads",  "creative",
                "photo-video", "gaming",         "communication", "office",    "productivity",    "music-production",
                "gamedev-3d",  "data-ai",        "dev-ide",       "dev-heavy", "ios-backups",     "installers"}));
  for (const auto& c : cats)
    if (is_file_list(c)) {
      EXPECT_FALSE(c.safe) << c.key;
    }
}

TEST(CleanupScan, WorkersMeasureEveryEntryIntoItsOwnSlot) {
  ProgressGuard g;
  TempDir d;
  std::vector<std::string> paths;
  std::vector<std::uint64_t> want;
  for (int i = 0; i < 40; ++i) {
    fs::path p = d.path() / std::to_string(i);
    if (i % 2) {
      write_file(p / "a", std::string(static_cast<std::size_t>(i), 'x'));
      write_file(p / "sub/b", std::string(3, 'x'));
      want.push_back(static_cast<std::uint64_t>(i) + 3);
    } else {
      write_file(p, std::string(static_cast<std::size_t>(i), 'x'));
      want.push_back(static_cast<std::uint64_t>(i));
    }
    paths.push_back(p.string());
  }
  paths.push_back((d.path() / "missing").string());
  want.push_back(0);
  for (std::optional<unsigned> n :
       {std::optional<unsigned>(), std::optional(1u), std::optional(3u), std::optional(32u)})
    EXPECT_EQ(measure_entries(paths, n), want) << n.value_or(0);
}

TEST(CleanupScan, DedupeNeedsASlashAfterTheTakenPath) {
  auto cat = [](std::vector<std::string> paths) {
    CleanCat c{"k", "l", "d", 0, 0, true, {}};
    for (auto& p : paths) {
      c.sizes.push_back(10);
      c.size += 10;
      c.paths.push_back(std::move(p));
    }
    c.count = c.paths.size();
    return c;
  };
  std::vector<CleanCat> cats = {
      cat({"/h/Media Cache", "/h/Media Cache/x", "/h/a"}),
      cat({"/h/Media Cache Files/x", "/h/a", "/h/a/b/c", "/h/ab", "/h/Media Cache"}),
  };
  dedupe_clean_cats(cats);
  EXPECT_EQ(cats[0].paths, (std::vector<std::string>{"/h/Media Cache", "/h/a"}));
  EXPECT_EQ(cats[1].paths, (std::vector<std::string>{"/h/Media Cache Files/x", "/h/ab"}));
  EXPECT_EQ(cats[0].size, 20u);
  EXPECT_EQ(cats[1].size, 20u);
  EXPECT_EQ(cats[1].count, 2u);
  EXPECT_EQ(cats[1].sizes.size(), 2u);
}

TEST(CleanupScan, NoHomeOrNothingToFind) {
  ProgressGuard g;
  TempHome home;
  EXPECT_EQ(call_text("scan_cleanup"), "ok {\"total\":0,\"categories\":[]}");
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_EQ(call_text("scan_cleanup"), "err Could not locate your home folder.");
}

// A small home in which the categories overlap the way they do on a real one.
class CleanupScanHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // user-caches takes every child of Library/Caches, so the browser root
    // below it yields nothing; empty things and links are not listed.
    home.file("Library/Caches/com.app/data", std::string(100, 'x'));
    home.file("Library/Caches/Google/Chrome/Default/blob", std::string(50, 'x'));
    home.dir("Library/Caches/empty-dir");
    home.file("Library/Caches/empty-file");
    home.file("outside/big", std::string(10000, 'x'));
    fs::create_symlink(home / "outside", home / "Library/Caches/link-dir");
    // A root that is itself a link is followed (and was not taken before).
    home.file("elsewhere/update.pkg", std::string(70, 'x'));
    fs::create_symlink(home / "elsewhere", home / "Library/Caches/com.apple.appstore");
    // Container caches.
    home.file("Library/Containers/com.sand/Data/Library/Caches/c1", std::string(7, 'x'));
    // Logs: DiagnosticReports is one entry of Library/Logs.
    home.file("Library/Logs/app.log", std::string(11, 'x'));
    home.file("Library/Logs/DiagnosticReports/crash.ips", std::string(13, 'x'));
    // Electron caches in Application Support come before dev-ide.
    home.file("Library/Application Support/Code/Cache/c", std::string(17, 'x'));
    home.file("Library/Application Support/Code/CachedData/d", std::string(19, 'x'));
    // One root in two categories.
    home.file(".cargo/registry/src/crate/lib.rs", std::string(23, 'x'));
    // Restore images vs other update files.
    home.file("Library/iTunes/iPhone Software Updates/a.ipsw", std::string(29, 'x'));
    home.file("Library/iTunes/iPhone Software Updates/notes.txt", std::string(31, 'x'));
    // Screenshots and installers by age, name and extension.
    age_days(home.file("Desktop/Screenshot 1.png", std::string(37, 'x')), 40);
    age_days(home.file("Desktop/Screenshot 2.png", std::string(41, 'x')), 5);
    age_days(home.file("Desktop/Photo.png", std::string(43, 'x')), 40);
    age_days(home.file("Desktop/Screen Shot 3.jpg", std::string(47, 'x')), 40);
    age_days(home.file("Downloads/Old.DMG", std::string(53, 'x')), 40);
    age_days(home.file("Downloads/new.zip", std::string(59, 'x')), 2);
    age_days(home.file("Downloads/empty.dmg"), 40);
  }
  ProgressGuard g;
  TempHome home;
};

TEST_F(CleanupScanHome, CategoriesOverlapAndEachEntryIsReportedOnce) {
  auto r = cleanup_scan_impl();
  ASSERT_TRUE(r);
  std::vector<std::string> keys;
  std::uint64_t total = 0;
  for (const auto& c : r->categories) {
    keys.push_back(c.key);
    total += c.size;
    EXPECT_EQ(c.count, c.paths.size());
    EXPECT_NE(c.size, 0u);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"user-caches", "app-caches", "logs", "ios-ipsw", "old-screenshots",
                                            "dev-caches", "app-store", "dev-ide", "ios-backups", "installers"}));
  EXPECT_EQ(r->total, total);

  auto m = by_key(*r);
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(rel(home, m["user-caches"])),
            (std::vector<std::string>{"Library/Caches/Google", "Library/Caches/com.app",
                                      "Library/Containers/com.sand/Data/Library/Caches/c1"}));
  EXPECT_EQ(m["user-caches"].size, 157u);
  EXPECT_TRUE(m["user-caches"].safe);
  EXPECT_EQ(rel(home, m["app-caches"]), (std::vector<std::string>{"Library/Application Support/Code/Cache/c"}));
  EXPECT_EQ(sorted(rel(home, m["logs"])),
            (std::vector<std::string>{"Library/Logs/DiagnosticReports", "Library/Logs/app.log"}));
  EXPECT_EQ(m["logs"].size, 24u);
  EXPECT_EQ(rel(home, m["ios-ipsw"]), (std::vector<std::string>{"Library/iTunes/iPhone Software Updates/a.ipsw"}));
  EXPECT_FALSE(m["ios-ipsw"].safe);
  EXPECT_EQ(rel(home, m["ios-backups"]),
            (std::vector<std::string>{"Library/iTunes/iPhone Software Updates/notes.txt"}));
  EXPECT_EQ(rel(home, m["old-screenshots"]), (std::vector<std::string>{"Desktop/Screenshot 1.png"}));
  EXPECT_EQ(rel(home, m["installers"]), (std::vector<std::string>{"Downloads/Old.DMG"}));
  EXPECT_EQ(rel(home, m["app-store"]), (std::vector<std::string>{"Library/Caches/com.apple.appstore/update.pkg"}));
  EXPECT_EQ(rel(home, m["dev-caches"]), (std::vector<std::string>{".cargo/registry/src/crate"}));
  EXPECT_EQ(rel(home, m["dev-ide"]), (std::vector<std::string>{"Library/Application Support/Code/CachedData/d"}));
  EXPECT_EQ(m.count("browser-caches"), 0u);
  EXPECT_EQ(m.count("dev-heavy"), 0u);
}

// What lies inside an entry kept before it is not measured at all: every
// file below the reported folders is counted once, and nothing else is.
TEST_F(CleanupScanHome, EachFileIsWalkedOnce) {
  const std::uint64_t before = SCAN_COUNT.load();
  auto r = cleanup_scan_impl();
  ASSERT_TRUE(r);
  const std::uint64_t walked = SCAN_COUNT.load() - before;
  std::uint64_t files = 0;
  for (const auto& c : r->categories)
    for (const auto& p : c.paths)
      if (fs::is_directory(fs::symlink_status(p)))
        for (const auto& e : fs::recursive_directory_iterator(p))
          if (fs::is_regular_file(e.symlink_status())) ++files;
  EXPECT_EQ(walked, files);
}

// A folder that cannot be listed is named on every category that looks in
// or below it, which stays in the report with nothing measured; the others
// read as before, and a folder that is simply not there is no note.
TEST_F(CleanupScanHome, UnreadableFoldersAreNamedNotDropped) {
  if (running_as_root()) GTEST_SKIP() << "root reads every folder";
  auto healthy = cleanup_scan_impl();
  ASSERT_TRUE(healthy);
  for (const auto& c : healthy->categories) EXPECT_EQ(c.note, "") << c.key;

  ::chmod((home / "Library/Application Support").c_str(), 0);
  ::chmod((home / "Desktop").c_str(), 0);
  auto r = cleanup_scan_impl();
  ::chmod((home / "Library/Application Support").c_str(), 0755);
  ::chmod((home / "Desktop").c_str(), 0755);
  ASSERT_TRUE(r);
  auto m = by_key(*r);
  const std::string support = "Couldn't check \u2014 Keelbrix couldn't read ~/Library/Application Support.";
  // Found by the Electron finder there, and roots below it.
  for (const char* key : {"app-caches", "dev-ide", "gaming"}) {
    ASSERT_EQ(m.count(key), 1u) << key;
    EXPECT_EQ(m[key].note, support) << key;
    EXPECT_EQ(m[key].size, 0u) << key;
    EXPECT_TRUE(m[key].paths.empty()) << key;
  }
  // A category with readable roots too keeps what it measured.
  EXPECT_EQ(m["dev-caches"].note, "");
  EXPECT_EQ(m["ios-backups"].note, support);
  EXPECT_FALSE(m["ios-backups"].paths.empty());
  // The file lists of the Desktop; the Downloads were read.
  EXPECT_EQ(m["old-screenshots"].note, "Couldn't check \u2014 Keelbrix couldn't read ~/Desktop.");
  EXPECT_EQ(m["installers"].note, "Couldn't check \u2014 Keelbrix couldn't read ~/Desktop.");
  EXPECT_EQ(rel(home, m["installers"]), (std::vector<std::string>{"Downloads/Old.DMG"}));
  EXPECT_EQ(m["user-caches"].note, "");
  std::uint64_t total = 0;
  for (const auto& c : r->categories) total += c.size;
  EXPECT_EQ(r->total, total);
}

// A folder shut deeper inside what a finder looks through (an app
// container's Data, an app's folder in Application Support) is named on
// each category the finder serves, never read as an app without caches.
TEST_F(CleanupScanHome, ShutFoldersInsideAppsAreNamed) {
  if (running_as_root()) GTEST_SKIP() << "root reads every folder";
  const fs::path data = home / "Library/Containers/com.sand/Data";
  const fs::path code = home / "Library/Application Support/Code";
  home.file("Library/Application Support/Chat/Partitions/main/Cache/c", std::string(5, 'x'));
  const fs::path partitions = home / "Library/Application Support/Chat/Partitions";
  const fs::path google = home / "Library/Caches/Google";  // an entry of its own
  home.file("Library/Caches/com.app/locked/blob", std::string(9, 'x'));
  const fs::path inside = home / "Library/Caches/com.app/locked";  // deeper in an entry
  for (const fs::path& p : {data, code, partitions, google, inside}) ::chmod(p.c_str(), 0);
  auto r = cleanup_scan_impl();
  for (const fs::path& p : {data, code, partitions, google, inside}) ::chmod(p.c_str(), 0755);
  ASSERT_TRUE(r);
  auto m = by_key(*r);
  EXPECT_EQ(m["user-caches"].note,
            "Couldn't check \u2014 Keelbrix couldn't read ~/Library/Containers/com.sand/Data and 2 more folders.");
  // com.app measured in part: what could be read.
  EXPECT_EQ(sorted_rel(home, m["user-caches"]), (std::vector<std::string>{"Library/Caches/com.app"}));
  EXPECT_EQ(m["user-caches"].size, 100u);
  EXPECT_EQ(m["logs"].note, "Couldn't check \u2014 Keelbrix couldn't read ~/Library/Containers/com.sand/Data.");
  ASSERT_EQ(m.count("app-caches"), 1u);
  // Code's folder and Chat's Partitions, in the order Application Support lists them.
  EXPECT_TRUE(
      m["app-caches"].note.starts_with("Couldn't check \u2014 Keelbrix couldn't read ~/Library/Application Support/"))
      << m["app-caches"].note;
  EXPECT_TRUE(m["app-caches"].note.ends_with(" and 1 more folder.")) << m["app-caches"].note;
  EXPECT_TRUE(m["app-caches"].paths.empty());
}

TEST_F(CleanupScanHome, StopRequestLeavesOnlyPlainFiles) {
  SCAN_CANCEL = true;
  auto r = cleanup_scan_impl();
  ASSERT_TRUE(r);
  for (const auto& c : r->categories)
    for (const auto& p : c.paths) {
      struct stat st = {};
      ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << p;
    }
  auto m = by_key(*r);
  // The folder DiagnosticReports now measures 0, so its file comes through
  // the inner root instead.
  auto logs = rel(home, m["logs"]);
  std::sort(logs.begin(), logs.end());
  EXPECT_EQ(logs, (std::vector<std::string>{"Library/Logs/DiagnosticReports/crash.ips", "Library/Logs/app.log"}));
  EXPECT_EQ(rel(home, m["user-caches"]),
            (std::vector<std::string>{"Library/Containers/com.sand/Data/Library/Caches/c1"}));
  EXPECT_EQ(m.count("installers"), 1u);
}

}  // namespace
}  // namespace kb
