/*
 * Paths below the home folder are worked out here, from HOME itself up to the list of usual
 * folders shown to the user. An unusable HOME gives no value or an empty list rather than an
 * error. The helpers differ in what they accept: the usual folders must be real folders or links
 * to them, the subfolder filter takes whatever exists, and the name helper works on text alone.
 */
#include "services/folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/table.h"
#include "services/home.h"
#include "services/records.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

// A trailing slash on HOME must not double the separator. A value that is not UTF-8 counts as no
// home, the same as an unset one.
TEST(AppConfigDir, BelowHome) {
  ScopedEnv env;
  env.set("HOME", "/Users/ann");
  EXPECT_EQ(app_config_dir(), "/Users/ann/Library/Application Support/Keelbrix");
  env.set("HOME", "/Users/ann/");
  EXPECT_EQ(app_config_dir(), "/Users/ann/Library/Application Support/Keelbrix");
  env.set("HOME", "/Users/\xFF");
  EXPECT_EQ(app_config_dir(), std::nullopt);
  env.unset("HOME");
  EXPECT_EQ(app_config_dir(), std::nullopt);
}

// Only an absolute, valid UTF-8 value is a home folder: a relative one would
// be read against the working folder, and "-x/Downloads" handed to a tool
// reads as an option.
TEST(HomeDir, OnlyAnAbsolutePath) {
  ScopedEnv env;
  for (const char* relative : {"-x", "Users/ann", "./ann", "~", ""}) {
    env.set("HOME", relative);
    EXPECT_EQ(home_dir(), std::nullopt) << relative;
    EXPECT_EQ(app_config_dir(), std::nullopt) << relative;
  }
  // The root folder is absolute and therefore accepted, and keeps its only slash.
  env.set("HOME", "/");
  EXPECT_EQ(home_dir(), "/");
}

TEST(CommonDirs, KeepsFoldersInOrder) {
  TempHome home;
  // Created in an order unlike the expected one, so the result shows the fixed order of the
  // presets and not that of the disk.
  for (const char* d : {"Music-real", "Pictures", "Documents", "Desktop", "Downloads"}) home.dir(d);
  // A link to a folder qualifies, and the path reported is that of the link, not of "Music-real".
  std::filesystem::create_directory_symlink(home / "Music-real", home / "Music");
  // Movies is a link to a file: no folder, so it is dropped.
  home.file("Movies.txt", "x");
  std::filesystem::create_symlink(home / "Movies.txt", home / "Movies");
  const std::string h = home.path().string();
  // clang-format off
  std::vector<DirPreset> want = {
      {"Home", h},
      {"Downloads", h + "/Downloads"},
      {"Desktop", h + "/Desktop"},
      {"Documents", h + "/Documents"},
      {"Pictures", h + "/Pictures"},
      {"Music", h + "/Music"},
  };
  // clang-format on
  auto got = common_dirs();
  // Stops here on a wrong size, since the loop below indexes `got` by the length of `want`.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].path, want[i].path);
  }
  EXPECT_EQ(call_command("common_dirs").body, to_json(want));
}

TEST(CommonDirs, FilesAreNotFolders) {
  TempHome home;
  home.file("Downloads", "a file");
  home.dir("Desktop");
  auto got = common_dirs();
  // Home itself is the first entry, which puts Desktop at index 1.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].name, "Desktop");
}

TEST(CommonDirs, NoHomeGivesEmptyList) {
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_TRUE(common_dirs().empty());
  Answer a = call_command("common_dirs");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, "[]");
  // A well-formed HOME that does not exist gives an empty list too: even the Home entry has to be
  // a folder.
  env.set("HOME", "/nonexistent-home-for-test");
  EXPECT_TRUE(common_dirs().empty());
}

// Existence is tested through links, so the dangling Desktop link is dropped along with the absent
// Movies, while a regular file stays. The order is that of the request.
TEST(ExistingHomeSubdirs, KeepsWhatExistsInTheGivenOrder) {
  TempHome home;
  home.dir("Pictures");
  home.file("Downloads", "a regular file counts");
  std::filesystem::create_symlink(home / "nowhere", home / "Desktop");
  const std::string h = home.path().string();
  EXPECT_EQ(existing_home_subdirs(h, {"Pictures", "Desktop", "Downloads", "Movies"}),
            (std::vector<std::string>{h + "/Pictures", h + "/Downloads"}));
  EXPECT_EQ(existing_home_subdirs(h + "/", {"Pictures"}), (std::vector<std::string>{h + "/Pictures"}));
  EXPECT_TRUE(existing_home_subdirs(h, {}).empty());
}

// Trailing slashes and "." are skipped to find the last component, so "/Users/ann/Music/." gives
// "Music". A path ending in ".." gives no name: "/a/b/../" is not resolved to "a". A ".." earlier
// on does no harm, as "/a/../b" gives "b". Paths without a name are left out, so the result can be
// shorter than the input.
TEST(RootFolderNames, FinalComponents) {
  // clang-format off
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> want;
  } cases[] = {
      {{"/Users/ann/Desktop", "/"}, {"Desktop"}},
      {{"/Users/ann/Pictures/", "/Users/ann/Music/.", "/a//b//"}, {"Pictures", "Music", "b"}},
      {{"/Users/ann/..", "..", "/a/b/../", ".", "./", ""}, {}},
      {{"Downloads", "./Movies", "/a/../b", "/x/.hidden"}, {"Downloads", "Movies", "b", ".hidden"}},
      {{"/Users/ann/caf\xC3\xA9", "/Users/ann/bad\xFF"}, {"caf\xC3\xA9", "bad\xEF\xBF\xBD"}},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(root_folder_names(c.paths), c.want);
}

}  // namespace
}  // namespace kb
