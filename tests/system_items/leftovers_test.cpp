/*
 * Checks how app_leftovers_impl gathers what belongs to one app: the bundle first, then entries of
 * the home's Library folders that match its identifier or its name, each with a measured size. The
 * Fixture fills a temporary home and system root with files of known lengths, so an expected size
 * also tells which entry was measured. The last test goes through call_text instead, to check the
 * arguments and the text of the answer. Shutting a folder or unsetting HOME comes after the
 * Fixture is built, because its constructor writes into that home.
 */
#include "system_items/leftovers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "services/progress.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

std::vector<std::string> paths(const std::vector<FileEntry>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.path);
  return out;
}

// Seven files: the bundle's, four that match the identifier com.example.notes, one that matches
// only the name Notes (com.apple.Notes), and two strays, Other.log and Google, counted as misses
// for both keys. Members are built in the order declared, so root must stay above bundle, whose
// initializer calls it.
struct Fixture {
  TempHome home;
  SysRoot root;
  fs::path bundle = root.at("/Applications/Notes.app");
  Fixture() {
    write_file(bundle / "Contents/Info.plist", "1234567");
    home.file("Library/Caches/com.example.notes/db", "0123456789");
    home.file("Library/Preferences/com.example.notes.plist", "abcde");
    home.file("Library/Containers/com.apple.Notes/Data/x", "abc");
    home.file("Library/Application Support/com.example.notes.Notes/a/b", "ab");
    home.file("Library/Logs/Other.log", "zz");
    home.file("Library/WebKit/com.example.NOTES", "w");
    home.file("Library/Caches/Google/g", "g");
  }
};

// A Library folder that cannot be listed may hold the app's files: it is
// named after the entries found, by an item that names no path to move.
TEST(AppLeftovers, AShutLibraryFolderIsNamedNotSkipped) {
  if (running_as_root()) GTEST_SKIP() << "root reads a shut folder";
  Fixture f;
  fs::permissions(f.home / "Library/Caches", fs::perms::none);
  const auto got = app_leftovers_impl(f.bundle.string(), "com.example.notes", "Notes").value();
  // Opened again before the first assertion, since a failing ASSERT leaves the test at once and
  // would leave the folder shut.
  fs::permissions(f.home / "Library/Caches", fs::perms::owner_all);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().path, f.bundle.string());
  EXPECT_EQ(got.back(), (FileEntry{"",
                                   "Couldn't check \u2014 ~/Library/Caches can't be read. Keelbrix isn't allowed to "
                                   "look inside it.",
                                   0}));
  // The Fixture did put a matching entry in Caches; with the folder shut it can't be seen, so only
  // the note stands for it.
  for (const auto& e : got) EXPECT_NE(e.path, (f.home / "Library/Caches/com.example.notes").string());
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const FileEntry& e) { return e.path.empty(); }), 1);
}

TEST(AppLeftovers, BundleFirstThenLibraryEntriesByIdentifierOrName) {
  Fixture f;
  ProgressGuard progress;
  // A stop request left raised by a cancelled scan must not empty the sizes.
  SCAN_CANCEL.store(true);
  // Starts from zero so that the last check shows measuring the leftovers adds nothing to the
  // shared scan counter.
  SCAN_COUNT.store(0);
  const fs::path H = f.home.path();
  const auto got = app_leftovers_impl(f.bundle.string(), "com.example.notes", "Notes").value();
  const std::vector<FileEntry> want_head = {{f.bundle.string(), "Notes (aplicativo)", 7}};
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0], want_head[0]);
  // Folders are visited in a fixed order; an entry matching both keys is listed once.
  EXPECT_THAT(paths(got), ::testing::ElementsAre(f.bundle.string(),
                                                 (H / "Library/Application Support/com.example.notes.Notes").string(),
                                                 (H / "Library/Caches/com.example.notes").string(),
                                                 (H / "Library/Preferences/com.example.notes.plist").string(),
                                                 (H / "Library/Containers/com.apple.Notes").string(),
                                                 (H / "Library/WebKit/com.example.NOTES").string()));
  // Folder sizes are the bytes of the files below them: "ab" lies two levels down and gives 2, the
  // Caches folder's db gives 10.
  EXPECT_EQ(got[1].size, 2u);
  EXPECT_EQ(got[2].size, 10u);
  EXPECT_EQ(got[2].name, "com.example.notes");
  EXPECT_EQ(got[3].size, 5u);
  EXPECT_EQ(got[4].size, 3u);
  // The match ignores letter case, but the name is shown as it is on disk.
  EXPECT_EQ(got[5].name, "com.example.NOTES");
  EXPECT_EQ(SCAN_COUNT.load(), 0u);
}

TEST(AppLeftovers, ShortNamesMissingBundleAndNoHome) {
  Fixture f;
  // "Go" is two bytes: only the bundle item, although Google contains it.
  EXPECT_THAT(paths(app_leftovers_impl(f.bundle.string(), "", "Go").value()),
              ::testing::ElementsAre(f.bundle.string()));
  // A bundle that is gone: Library entries only.
  const auto gone = app_leftovers_impl((f.root.path() / "Gone.app").string(), "com.example.notes", "").value();
  // With no name to match, com.apple.Notes drops out and the four entries that carry the
  // identifier remain.
  ASSERT_EQ(gone.size(), 4u);
  EXPECT_EQ(gone[0].name, "com.example.notes.Notes");
  // An empty name still names the bundle item.
  EXPECT_EQ(app_leftovers_impl(f.bundle.string(), "", "").value()[0].name, " (aplicativo)");
  ScopedEnv env;
  env.unset("HOME");
  // Without a home there is no Library to search, so the bundle stands alone although both keys
  // would match.
  EXPECT_EQ(app_leftovers_impl(f.bundle.string(), "com.example.notes", "Notes").value().size(), 1u);
}

TEST(AppLeftovers, NamesThatAreNotUtf8) {
  Fixture f;
  const fs::path bad = f.home / "Library/Logs/com.example.notes\xff.log";
  write_file(bad, "abcd");
  const auto got = app_leftovers_impl("/nowhere", "com.example.notes", "").value();
  // The byte 0xFF can't stand in UTF-8 text, so path and name show U+FFFD (EF BF BD) in its place.
  // No file has the shown path, so the size 4 must come from the file under its real name.
  const FileEntry want{(f.home / "Library/Logs/com.example.notes\xEF\xBF\xBD.log").string(),
                       "com.example.notes\xEF\xBF\xBD.log", 4};
  EXPECT_THAT(got, ::testing::Contains(want));
}

TEST(AppLeftovers, CommandArguments) {
  Fixture f;
  // An empty identifier must match nothing: taken as a substring it would be found in every name,
  // and the whole Library would be listed.
  EXPECT_EQ(call_text("app_leftovers", R"({"appPath":"/nowhere/X.app","bundleId":"","name":"Xy"})"), "ok []");
  // "/\0" would name the root, and the whole disk would be measured.
  for (const char* args : {R"({"appPath":"/\u0000","bundleId":"","name":"Xy"})",
                           R"({"appPath":"/nowhere/X.app","bundleId":"com.x\u0000","name":"Xy"})",
                           R"({"appPath":"/nowhere/X.app","bundleId":"","name":"X\u0000y"})"})
    EXPECT_EQ(call_text("app_leftovers", args), "err Invalid app path.") << args;
  // A missing argument and one of the wrong type are both answered with text that names the
  // argument.
  const std::string missing = call_text("app_leftovers", R"({"appPath":"/nowhere/X.app","bundleId":""})");
  EXPECT_THAT(missing, ::testing::StartsWith("err "));
  EXPECT_THAT(missing, ::testing::HasSubstr("name"));
  EXPECT_THAT(call_text("app_leftovers", R"({"appPath":1,"bundleId":"","name":"x"})"), ::testing::HasSubstr("appPath"));
}

}  // namespace
}  // namespace kb
