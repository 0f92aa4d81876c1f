/*
 * Runs the system junk scan against a temporary home folder and checks its two categories, caches
 * first and logs second. Each test builds files under Library/Caches or Library/Logs, then either
 * reads the result of system_junk_impl directly or compares the text of the scan_system_junk
 * command, which starts with "ok " or "err ". Progress goes through the shared SCAN_COUNT and
 * SCAN_CANCEL, so counts are compared with a value read just before the scan.
 */
#include "cleaning/system_junk.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/json_writer.h"
#include "services/process.h"
#include "services/progress.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

TEST(SystemJunk, ListsTheFiftyLargestAndCountsEveryFile) {
  ProgressGuard g;
  TempHome home;
  // More files than the bounded list holds before a cut, with many equal
  // sizes, so the final list comes through several cuts and ties.
  const int n = 9000;
  std::uint64_t total = 0;
  for (int i = 0; i < n; ++i) {
    // 997 is prime and does not divide 7919, so sizes repeat only every 997 files: i = 1 gives 940
    // and so does i = 998. Sizes 996 down to 992 have nine files each, 45 in all, so the fiftieth
    // place falls among the nine files of 991 bytes and only five of them are kept. Walk order
    // decides which.
    std::size_t size = static_cast<std::size_t>((i * 7919) % 997);
    home.file("Library/Caches/app" + std::to_string(i % 7) + "/f" + std::to_string(i), std::string(size, 'x'));
    total += size;
  }
  // What a stable sort of every file, in walk order, keeps.
  std::vector<FileEntry> all;
  for (const auto& e : fs::recursive_directory_iterator(home / "Library/Caches"))
    if (e.is_regular_file()) all.push_back({e.path().string(), e.path().filename().string(), e.file_size()});
  // The sort has to be stable: a plain std::sort could pick other files of 991 bytes, and the
  // comparison of whole entries below would fail.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.size > b.size; });
  all.resize(50);

  std::uint64_t before = SCAN_COUNT.load();
  auto r = system_junk_impl();
  ASSERT_TRUE(r);
  const Category& c = r->categories[0];
  EXPECT_EQ(c.count, static_cast<std::uint64_t>(n));
  EXPECT_EQ(c.size, total);
  EXPECT_EQ(r->file_count, static_cast<std::uint64_t>(n));
  EXPECT_EQ(r->total_size, total);
  EXPECT_EQ(SCAN_COUNT.load() - before, static_cast<std::uint64_t>(n));
  EXPECT_EQ(c.files, all);
}

TEST(SystemJunk, EqualSizesKeepWalkOrderAndLinksDoNotCount) {
  ProgressGuard g;
  TempHome home;
  const fs::path caches = home.dir("Library/Caches");
  for (const char* n : {"a", "b", "c", "d"}) home.file(std::string("Library/Caches/") + n, "same");
  home.file("outside/big", std::string(10000, 'x'));
  // Both links lead to the 10000-byte file outside the caches, so following either one would push
  // the size past the 16 bytes of the four small files.
  fs::create_symlink(home / "outside/big", caches / "link-file");
  fs::create_symlink(home / "outside", caches / "link-dir");
  ::mkfifo((caches / "fifo").c_str(), 0600);

  auto r = system_junk_impl();
  ASSERT_TRUE(r);
  const Category& c = r->categories[0];
  EXPECT_EQ(c.count, 4u);
  EXPECT_EQ(c.size, 16u);
  std::vector<std::string> want, got;
  // is_regular_file follows links and is true for link-file, hence the separate is_symlink check.
  for (const auto& e : fs::directory_iterator(caches))
    if (e.is_regular_file() && !e.is_symlink()) want.push_back(e.path().string());
  for (const auto& f : c.files) got.push_back(f.path);
  EXPECT_EQ(got, want);
}

TEST(SystemJunk, BothCategoriesAlwaysPresent) {
  ProgressGuard g;
  TempHome home;
  home.file("Library/Caches/x/y", "12345");
  const std::string h = home.path().string();
  ScanResult want{h + "/Library", 5, 1, 0, {}, {}};
  want.categories.push_back({"caches", "Caches de aplicativos", 5, 1, {{h + "/Library/Caches/x/y", "y", 5}}});
  // Library/Logs is never created here, yet its category is expected with zeros.
  want.categories.push_back({"logs", "Logs", 0, 0, {}});
  EXPECT_EQ(call_text("scan_system_junk"), "ok " + to_json(want));
}

TEST(SystemJunk, LinkedCachesFolderIsNotWalked) {
  ProgressGuard g;
  TempHome home;
  home.file("real/z", "12345");
  home.dir("Library");
  // The link stands in place of the category's own folder; walking through it would count real/z.
  fs::create_directory_symlink(home / "real", home / "Library/Logs");
  auto r = system_junk_impl();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->categories[1].count, 0u);
}

TEST(SystemJunk, StopRequestGivesEmptyCategories) {
  ProgressGuard g;
  TempHome home;
  home.file("Library/Caches/a", "1");
  home.file("Library/Logs/b", "1");
  // Raised before the scan begins, so the scan must honour a request that is already there instead
  // of clearing it.
  SCAN_CANCEL = true;
  std::uint64_t before = SCAN_COUNT.load();
  auto r = system_junk_impl();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->categories.size(), 2u);
  EXPECT_EQ(r->categories[0].count, 0u);
  EXPECT_EQ(r->categories[1].count, 0u);
  EXPECT_EQ(SCAN_COUNT.load(), before);
}

// A folder that could not be looked into is named on one row after the
// files (counted for nothing), never read as 0 B; with nothing else to look
// at the scan fails.
TEST(SystemJunk, ShutFoldersAreNamedNotReadAsEmpty) {
  if (running_as_root()) GTEST_SKIP() << "root reads shut folders";
  ProgressGuard g;
  TempHome home;
  const std::string h = home.path().string();
  home.file("Library/Caches/app/a", "123");
  home.file("Library/Caches/app/locked/b", "12345");
  home.file("Library/Logs/c.log", "1");
  const std::string shut = "can't be read. Keelbrix isn't allowed to look inside it.";
  const fs::path locked = home / "Library/Caches/app/locked";
  // The 5 bytes of locked/b drop out, leaving size 3 and count 1 from app/a.
  fs::permissions(locked, fs::perms::none);
  auto r = system_junk_impl();
  ASSERT_TRUE(r);
  EXPECT_EQ(
      to_json(r->categories[0]),
      to_json(Category{"caches",
                       "Caches de aplicativos",
                       3,
                       1,
                       {{h + "/Library/Caches/app/a", "a", 3},
                        {locked.string(), std::string(kCouldntCheck) + "~/Library/Caches/app/locked " + shut, 0}}}));
  // This has to come before Library/Caches is shut, because locked cannot be reached through a
  // shut parent.
  fs::permissions(locked, fs::perms::owner_all);

  fs::permissions(home / "Library/Caches", fs::perms::none);
  r = system_junk_impl();
  ASSERT_TRUE(r);
  EXPECT_EQ(to_json(r->categories[0]),
            to_json(Category{"caches",
                             "Caches de aplicativos",
                             0,
                             0,
                             {{h + "/Library/Caches", std::string(kCouldntCheck) + "~/Library/Caches " + shut, 0}}}));
  // The logs are still read, so one readable folder is enough for the scan to succeed.
  EXPECT_EQ(r->categories[1].count, 1u);
  EXPECT_EQ(r->total_size, 1u);

  fs::permissions(home / "Library/Logs", fs::perms::none);
  EXPECT_EQ(call_text("scan_system_junk"),
            "err Couldn't read ~/Library/Caches and ~/Library/Logs \u2014 Keelbrix isn't allowed to look inside them.");
  // Opened again first, since a shut folder that still holds c.log cannot be emptied and removed.
  fs::permissions(home / "Library/Logs", fs::perms::owner_all);
  // A missing folder is neither named in the error nor counted as something read, so the shut
  // caches alone make the scan fail.
  fs::remove_all(home / "Library/Logs");
  EXPECT_EQ(call_text("scan_system_junk"),
            "err Couldn't read ~/Library/Caches \u2014 Keelbrix isn't allowed to look inside it.");
  fs::permissions(home / "Library/Caches", fs::perms::owner_all);
}

TEST(SystemJunk, NoHome) {
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_EQ(call_text("scan_system_junk"), "err Couldn't locate your home folder.");
}

}  // namespace
}  // namespace kb
