/*
 * Checks the scan that measures browser cache folders below the home folder and groups them into
 * one category per browser. The tests build small caches of known size in a TempHome, then run the
 * scan either as the "scan_privacy" command, which answers text, or through privacy_impl, whose
 * result can be examined field by field. Expected results are written out by hand and compared as
 * JSON. Progress counter and stop flag are globals, so tests that use them measure a difference or
 * set the flag just before the scan.
 */
#include "cleaning/browser_scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_writer.h"
#include "services/process.h"
#include "services/progress.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

// The order of this list matters beyond this test: the scans below expect their categories in the
// same order, Chrome before Firefox.
TEST(PrivacyTargets, FixedFoldersBelowHome) {
  auto t = privacy_targets("/Users/ann");
  ASSERT_EQ(t.size(), 5u);
  std::vector<std::string> keys, labels;
  for (auto& x : t) keys.push_back(x.key), labels.push_back(x.label);
  EXPECT_EQ(keys, (std::vector<std::string>{"safari", "chrome", "firefox", "edge", "brave"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"Safari", "Google Chrome", "Firefox", "Microsoft Edge", "Brave"}));
  EXPECT_EQ(t[1].folders,
            (std::vector<std::string>{"/Users/ann/Library/Caches/Google/Chrome",
                                      "/Users/ann/Library/Application Support/Google/Chrome/Default/Cache",
                                      "/Users/ann/Library/Application Support/Google/Chrome/Default/Code Cache"}));
  EXPECT_EQ(t[4].folders.back(), "/Users/ann/Library/Application Support/BraveSoftware/Brave-Browser/Default/Cache");
}

TEST(ScanPrivacy, OneCategoryPerBrowserWithData) {
  ProgressGuard g;
  TempHome home;
  const std::string h = home.path().string();
  home.file("Library/Caches/com.apple.Safari/a", "12345");
  home.file("Library/Caches/com.apple.WebKit.WebContent/x/b", "123");
  home.file("Library/Caches/Google/Chrome/c", "1");
  home.file("Library/Application Support/Google/Chrome/Default/Cache/d", "12");
  home.dir("Library/Application Support/Google/Chrome/Default/Code Cache");  // empty: left out
  home.dir("Library/Caches/Firefox");                                        // measures 0: no category
  // The counter is global and may already have been raised by earlier scans, so only its growth is
  // compared.
  std::uint64_t before = SCAN_COUNT.load();

  auto got = call_command("scan_privacy");
  ASSERT_TRUE(got.ok) << got.body;
  // 11 bytes in 4 files: 5 + 3 for Safari and 1 + 2 for Chrome. The folder count stays 0 although
  // folders were walked.
  ScanResult want{h + "/Library", 11, 4, 0, {}, {}};
  // The 3 bytes lie one level down, in x/b, yet are credited to the cache folder that holds them.
  // An item is labelled with the last part of its path.
  want.categories.push_back({"safari",
                             "Safari",
                             8,
                             2,
                             {{h + "/Library/Caches/com.apple.Safari", "com.apple.Safari", 5},
                              {h + "/Library/Caches/com.apple.WebKit.WebContent", "com.apple.WebKit.WebContent", 3}}});
  want.categories.push_back({"chrome",
                             "Google Chrome",
                             3,
                             2,
                             {{h + "/Library/Caches/Google/Chrome", "Chrome", 1},
                              {h + "/Library/Application Support/Google/Chrome/Default/Cache", "Cache", 2}}});
  EXPECT_EQ(got.body, to_json(want));
  EXPECT_EQ(SCAN_COUNT.load() - before, 4u);  // dir_size ticks once per file
}

// A cache folder that is there but shut would measure 0: it is named in its
// browser's category instead of dropping out, and counts for nothing.
TEST(ScanPrivacy, AShutCacheFolderIsNamed) {
  if (running_as_root()) GTEST_SKIP() << "root reads shut folders";
  TempHome home;
  const std::string h = home.path().string();
  home.file("Library/Caches/com.apple.Safari/a", "12345");
  home.file("Library/Caches/com.apple.WebKit.WebContent/b", "123");
  // Shut only after its file is written, as nothing can be created in a folder without
  // permissions.
  std::filesystem::permissions(home / "Library/Caches/com.apple.Safari", std::filesystem::perms::none);
  auto r = privacy_impl();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->categories.size(), 1u);
  // Only the 3 readable bytes and their one file count. The shut folder keeps its place ahead of
  // WebContent with size 0, and its label is replaced by the message, which writes the home folder
  // as ~.
  const Category want{
      "safari",
      "Safari",
      3,
      1,
      {{h + "/Library/Caches/com.apple.Safari",
        std::string(kCouldntCheck) + "~/Library/Caches/com.apple.Safari can't be read. Keelbrix isn't allowed to look "
                                     "inside it.",
        0},
       {h + "/Library/Caches/com.apple.WebKit.WebContent", "com.apple.WebKit.WebContent", 3}}};
  EXPECT_EQ(to_json(r->categories[0]), to_json(want));
  EXPECT_EQ(r->total_size, 3u);
  EXPECT_EQ(r->file_count, 1u);
}

// A folder shut deeper in a cache leaves that cache measured in part: the
// shut folder is named right after it.
TEST(ScanPrivacy, AShutFolderDeeperInACacheIsNamed) {
  if (running_as_root()) GTEST_SKIP() << "root reads shut folders";
  TempHome home;
  const std::string h = home.path().string();
  home.file("Library/Caches/Firefox/a", "12345");
  home.file("Library/Caches/Firefox/Profiles/x/cache2/b", "123");
  home.file("Library/Caches/Google/Chrome/Default/Cache/c", "1234567");
  // The file a stays readable while the 3 bytes below x do not, so Firefox should measure 5 bytes
  // in 1 file.
  std::filesystem::permissions(home / "Library/Caches/Firefox/Profiles/x", std::filesystem::perms::none);
  std::filesystem::permissions(home / "Library/Caches/Google/Chrome/Default/Cache", std::filesystem::perms::none);
  auto r = privacy_impl();
  // Permissions come back before the first ASSERT, because a failing ASSERT leaves the test at
  // once and would skip these lines.
  std::filesystem::permissions(home / "Library/Caches/Firefox/Profiles/x", std::filesystem::perms::owner_all);
  std::filesystem::permissions(home / "Library/Caches/Google/Chrome/Default/Cache", std::filesystem::perms::owner_all);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->categories.size(), 2u);
  const std::string shut = "can't be read. Keelbrix isn't allowed to look inside it.";
  // The Chrome folder itself can be opened but measures 0, as its only file lies behind the shut
  // folder. It therefore gets no item of its own, and the category exists just to name
  // Default/Cache.
  const Category chrome{"chrome",
                        "Google Chrome",
                        0,
                        0,
                        {{h + "/Library/Caches/Google/Chrome/Default/Cache",
                          std::string(kCouldntCheck) + "~/Library/Caches/Google/Chrome/Default/Cache " + shut, 0}}};
  // Here the cache has a size, so it is listed with its 5 bytes and the shut folder follows it.
  const Category firefox{"firefox",
                         "Firefox",
                         5,
                         1,
                         {{h + "/Library/Caches/Firefox", "Firefox", 5},
                          {h + "/Library/Caches/Firefox/Profiles/x",
                           std::string(kCouldntCheck) + "~/Library/Caches/Firefox/Profiles/x " + shut, 0}}};
  EXPECT_EQ(to_json(r->categories[0]), to_json(chrome));
  EXPECT_EQ(to_json(r->categories[1]), to_json(firefox));
  EXPECT_EQ(r->total_size, 5u);
}

TEST(ScanPrivacy, NothingFoundIsAnEmptySuccess) {
  TempHome home;
  // Finding nothing is no error: the root is still reported and both lists are present but empty.
  EXPECT_EQ(call_text("scan_privacy"),
            "ok {\"root\":\"" + home.path().string() +
                "/Library\",\"total_size\":0,\"file_count\":0,\"dir_count\":0,\"by_type\":[],\"categories\":[]}");
}

TEST(ScanPrivacy, StopRequestListsNothing) {
  ProgressGuard g;
  TempHome home;
  home.file("Library/Caches/Firefox/a", "123");
  // The flag is raised before the scan starts, so a request already standing has to be honoured.
  // The result is still a success, only without the Firefox category that the 3 bytes would
  // otherwise give.
  SCAN_CANCEL = true;
  auto r = privacy_impl();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->categories.empty());
}

TEST(ScanPrivacy, NoHome) {
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_EQ(call_text("scan_privacy"), "err Home folder not found.");
  // The byte 0xFF never occurs in UTF-8, so this HOME is set but cannot be valid text; it gets the
  // same error as a missing one.
  env.set("HOME", "/Users/\xFF");
  EXPECT_EQ(call_text("scan_privacy"), "err Home folder not found.");
}

}  // namespace
}  // namespace kb
