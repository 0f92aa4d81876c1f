#include "cleaning/exclusions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "services/folders.h"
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
  EXPECT_EQ(call_text("remove_exclusion", R"({"path":"/Users/me/Projects/"})"), R"(ok ["/Users/me/Projects","/b"])");
  EXPECT_EQ(call_text("remove_exclusion", R"({"path":"/Users/me/Projects"})"), R"(ok ["/b"])");
  EXPECT_EQ(call_text("remove_exclusion", R"({"path":"/b"})"), "ok []");
  EXPECT_EQ(read_file(list_file()), "");
  EXPECT_EQ(call_text("add_exclusion", R"({"path":1})").substr(0, 4), "err ");
}

TEST(Exclusions, ReadsCleanListFromUntidyFile) {
  TempHome home;
  write_file(list_file(), "\n  /a/b \r\n\t\r\n/c\xE2\x80\x83\n\n/d\r\n");
  EXPECT_EQ(load_exclusions(), (std::vector<std::string>{"/a/b", "/c", "/d"}));
  // A byte-order mark is not part of the first entry.
  write_file(list_file(), "\xEF\xBB\xBF/a\n/b");
  EXPECT_EQ(load_exclusions(), (std::vector<std::string>{"/a", "/b"}));
  fs::remove(list_file());
  EXPECT_EQ(load_exclusions(), std::vector<std::string>{});
}

std::string log_text(const TempHome& home) { return read_file(home / "Library/Logs/Keelbrix/errors.log"); }

// A list file that is there but cannot be used: every command answers the
// refusal, writes nothing and logs it. A FIFO must not make them wait.
TEST(Exclusions, AnUnusableFileIsRefusedByEveryCommand) {
  for (const auto& u : unusable_files()) {
    if (u.root_defeats && running_as_root()) continue;
    TempHome home;
    u.make(list_file());
    const std::string refusal = "Keelbrix can't read your protected folders (" + list_file().string() + "): " + u.why +
                                ". Nothing was removed.";
    std::map<std::string, std::string> got;
    ASSERT_TRUE(returns_within(
        [&] {
          got["get"] = call_text("get_exclusions");
          got["add"] = call_text("add_exclusion", R"({"path":"/x"})");
          got["remove"] = call_text("remove_exclusion", R"({"path":"/a"})");
        },
        {list_file()}))
        << u.name << ": a command waited on the file";
    for (const auto& [cmd, answer] : got) EXPECT_EQ(answer, "err " + refusal) << u.name << ", " << cmd;
    auto dir = list_file().parent_path();
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_TRUE(e.path() == list_file() || e.path().string() == list_file().string() + ".lock")
          << u.name << ": wrote " << e.path();
    const auto log = log_text(home);
    for (const char* cmd : {"get_exclusions", "add_exclusion", "remove_exclusion"})
      EXPECT_NE(log.find(std::string("[") + cmd + "] " + refusal), std::string::npos) << u.name << ": " << log;
    fs::permissions(list_file(), fs::perms::owner_all);
  }
}

// Paths that would be stored but read back as another path (or as none), so
// the folder would never be protected: refused, the file left as it was.
TEST(Exclusions, PathsThatWouldNotReadBackAreRefused) {
  TempHome home;
  const std::string h = home.path().string();
  ASSERT_TRUE(add_exclusion(h + "/Keep"));
  // clang-format off
  struct Case {
    std::string path;
    std::string_view refusal;
  } cases[] = {
      {h + "/Keep ", kExclusionWhiteSpace},
      {h + "/Keep /", kExclusionWhiteSpace},
      {h + "/Keep\xC2\xA0", kExclusionWhiteSpace},  // NO-BREAK SPACE
      {" " + h + "/Keep", kExclusionWhiteSpace},
      {h + "/Weird\nname", kExclusionLineBreak},
      {h + "/Weird\rname", kExclusionLineBreak},
      {h + std::string("/app1\0/../../Documents", 23), kExclusionNul},
      {h + "/bad\xFF", kExclusionNotUtf8},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto r = add_exclusion(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.refusal) << c.path;
    EXPECT_EQ(read_file(list_file()), h + "/Keep") << c.path;
  }
  // Through the command as the page sends it.
  EXPECT_EQ(call_text("add_exclusion", R"({"path":"/a\u0000b"})"), "err " + std::string(kExclusionNul));
  // White space inside a name is fine.
  EXPECT_EQ(call_text("add_exclusion", R"({"path":"/My Folder"})"), "ok [\"" + h + "/Keep\",\"/My Folder\"]");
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
    if (!list || list->empty() || (*list)[0] != "/" + big) ++bad;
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
