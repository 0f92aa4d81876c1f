#include "cleaning/exclusions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "shell/folders.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

fs::path list_file() { return fs::path(*app_config_dir()) / "exclusions.txt"; }

TEST(Exclusions, AddStoresWithoutTrailingSlashOnce) {
  TempHome home;
  EXPECT_EQ(call_text("get_exclusions"), "ok []");
  EXPECT_EQ(call_text("add_exclusion", R"({"path":"/Users/me/Projects/"})"), R"(ok ["/Users/me/Projects"])");
  EXPECT_EQ(call_text("add_exclusion", R"({"path":"/Users/me/Projects"})"), R"(ok ["/Users/me/Projects"])");
  EXPECT_EQ(call_text("add_exclusion", R"({"path":"/b"})"), R"(ok ["/Users/me/Projects","/b"])");
  // Empty and only-slash paths change nothing.
  EXPECT_EQ(call_text("add_exclusion", R"({"path":""})"), R"(ok ["/Users/me/Projects","/b"])");
  EXPECT_EQ(call_text("add_exclusion", R"({"path":"//"})"), R"(ok ["/Users/me/Projects","/b"])");
  EXPECT_EQ(read_file(list_file()), "/Users/me/Projects\n/b");
  // Removing matches the exact text only.
  EXPECT_EQ(call_text("remove_exclusion", R"({"path":"/Users/me/Projects/"})"),
            R"(ok ["/Users/me/Projects","/b"])");
  EXPECT_EQ(call_text("remove_exclusion", R"({"path":"/Users/me/Projects"})"), R"(ok ["/b"])");
  EXPECT_EQ(call_text("remove_exclusion", R"({"path":"/b"})"), "ok []");
  EXPECT_EQ(read_file(list_file()), "");
  EXPECT_EQ(call_text("add_exclusion", R"({"path":1})").substr(0, 4), "err ");
}

TEST(Exclusions, ReadsCleanListFromUntidyFile) {
  TempHome home;
  write_file(list_file(), "\n  /a/b \r\n\t\r\n/c\xE2\x80\x83\n\n/d\r\n");
  EXPECT_EQ(load_exclusions(), (std::vector<std::string>{"/a/b", "/c", "/d"}));
}

TEST(Exclusions, InvalidUtf8IsEmptyAndKeptAsideOnNextChange) {
  TempHome home;
  write_file(list_file(), "/a\n/b\xFF");
  EXPECT_EQ(call_text("get_exclusions"), "ok []");
  EXPECT_EQ(call_text("add_exclusion", R"({"path":"/x"})"), R"(ok ["/x"])");
  EXPECT_EQ(read_file(list_file()), "/x");
  EXPECT_EQ(read_file(list_file().string() + ".unreadable"), "/a\n/b\xFF");
}

TEST(Exclusions, WithoutHome) {
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_EQ(call_text("get_exclusions"), "ok []");
  EXPECT_EQ(call_text("add_exclusion", R"({"path":"/x"})"), "err No home directory");
  EXPECT_EQ(call_text("remove_exclusion", R"({"path":"/x"})"), "err No home directory");
}

TEST(Exclusions, SaveFailureIsTheSystemError) {
  if (running_as_root()) GTEST_SKIP() << "root writes anywhere";
  TempHome home;
  home.dir("Library");
  fs::permissions(home / "Library", fs::perms::owner_read | fs::perms::owner_exec);
  auto r = call_text("add_exclusion", R"({"path":"/x"})");
  EXPECT_EQ(r, "err Permission denied (os error 13)");
}

// Removal calls read the list while the Settings view changes it: they must
// see the old list or the new one, never a cut one.
TEST(Exclusions, ReadersNeverSeeAPartlyWrittenList) {
  TempHome home;
  std::string big(4000, 'a');
  ASSERT_TRUE(add_exclusion("/" + big));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      (void)add_exclusion("/other");
      (void)remove_exclusion("/other");
    }
  });
  int bad = 0;
  for (int i = 0; i < 2000; ++i) {
    auto list = load_exclusions();
    if (list.empty() || list[0] != "/" + big) ++bad;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(bad, 0);
}

TEST(IsExcluded, CanonicalFormsOnBothSides) {
  TempHome home;
  home.dir("Projects/app/build");
  home.dir("Projects2");
  fs::create_directory_symlink(home / "Projects", home / "P");
  const std::string h = home.path().string();
  std::vector<std::string> list = {"", h + "/P"};  // an entry that is a link
  EXPECT_TRUE(is_excluded(h + "/Projects", list));
  EXPECT_TRUE(is_excluded(h + "/Projects/app/build", list));
  EXPECT_TRUE(is_excluded(h + "/P/app", list));
  EXPECT_FALSE(is_excluded(h + "/Projects2", list));
  // Paths that do not exist are compared by their text.
  EXPECT_TRUE(is_excluded("/gone/x/y", {"/gone/x"}));
  EXPECT_FALSE(is_excluded("/gone/xy", {"/gone/x"}));
  EXPECT_FALSE(is_excluded("/gone/x", {}));
}

TEST(IsExcluded, RemovalOfAnAncestorTouchesTheProtectedFolder) {
  TempHome home;
  home.dir("Caches/app/keep");
  const std::string h = home.path().string();
  ExclusionSet set({h + "/Caches/app/keep"});
  EXPECT_FALSE(set.protects(h + "/Caches/app"));
  EXPECT_TRUE(set.touched_by_removal_of(h + "/Caches/app"));
  EXPECT_TRUE(set.touched_by_removal_of(h + "/Caches/app/keep/x"));
  EXPECT_FALSE(set.touched_by_removal_of(h + "/Caches/other"));
}

}  // namespace
}  // namespace kb
