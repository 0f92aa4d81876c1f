#include "system_items/orphans.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "services/progress.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

void app(const fs::path& p, std::string_view id) {
  write_file(p / "Contents/Info.plist",
             "<plist><dict><key>CFBundleIdentifier</key><string>" + std::string(id) + "</string></dict></plist>");
}

// { CFBundleIdentifier: "com.quillworks.QuillnoteMac" } in the binary format
// most apps ship: the magic, a one-pair dictionary (object 0), its key and
// value strings, three one-byte offsets, then the trailer (widths 1 and 1,
// 3 objects, top 0, table at 0x3E).
const std::string kQuillnotePlist = std::string(
                                        "bplist00"
                                        "\xD1\x01\x02"
                                        "\x5F\x10\x12"
                                        "CFBundleIdentifier"
                                        "\x5F\x10\x1B"
                                        "com.quillworks.QuillnoteMac"
                                        "\x08\x0B\x20") +
                                    std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x03" +
                                    std::string(15, '\0') + "\x3E";

TEST(Orphans, CandidateNamesAndIdentifiers) {
  // clang-format off
  struct Case {
    const char* lower_name;
    std::optional<std::string> id;
  } cases[] = {
      {"com.vendor.gone.plist", "com.vendor.gone"},
      {"com.vendor.tool.savedstate", "com.vendor.tool"},
      {"x.y.savedstate.plist", "x.y"},
      {"a.b.plist.plist", "a.b"},
      {"com.apple.finder.plist", std::nullopt},
      {"com.applesauce.x", std::nullopt},
      {"google", std::nullopt},
      {"vendor.cache", std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(orphan_identifier(c.lower_name), c.id) << c.lower_name;
}

TEST(Orphans, ClaimsGoBothWays) {
  const std::vector<std::string> known = {"com.vendor.tool", "tool"};
  EXPECT_TRUE(is_claimed("com.vendor.tool.helper", known));
  EXPECT_TRUE(is_claimed("com.vendor", known));
  EXPECT_FALSE(is_claimed("org.vendor.tool", known));
  // A one-letter stem claims everything that begins with its letter.
  EXPECT_TRUE(is_claimed("com.other.x", {"c"}));
  EXPECT_FALSE(is_claimed("org.c.x", {"c"}));
}

TEST(Orphans, ListsUnclaimedSupportFilesLargestFirst) {
  TempHome home;
  SysRoot root;
  ProgressGuard progress;
  SCAN_COUNT.store(0);
  const fs::path A = root.at("/Applications");
  app(A / "Tool.app", "com.vendor.tool");
  app(A / "Utilities/Util.app", "org.util.app");  // one level down still counts as installed
  app(home / "Applications/Mine.app", "net.mine.app");
  const fs::path P = home / "Library/Preferences", C = home / "Library/Caches";
  home.file("Library/Preferences/com.vendor.gone.plist", std::string(3000, 'x'));
  home.file("Library/Preferences/com.apple.finder.plist", "x");
  home.file("Library/Preferences/com.vendor.tool.helper.plist", "x");
  home.file("Library/Preferences/org.util.app.plist", "x");
  home.file("Library/Preferences/net.mine.app.plist", "x");
  home.file("Library/Preferences/org.empty.file.plist", "");
  home.file("Library/Caches/Google/big", std::string(9000, 'x'));
  home.file("Library/Caches/vendor.cache/big", std::string(9000, 'x'));
  home.file("Library/Caches/org.gone.app/a/b/c", std::string(5000, 'x'));
  home.dir("Library/Caches/org.empty.dir");
  home.file("Library/Caches/org.zeros.dir/a", "");
  home.dir("Library/Caches/org.links.only");
  fs::create_symlink(P / "com.vendor.gone.plist", C / "org.links.only/l");
  fs::create_symlink(C / "org.gone.app", C / "org.link.folder");
  home.file("Library/Saved Application State/org.gone.app.savedState/w", "ww");
  home.file("Library/HTTPStorages/org.gone.app", "h");

  const auto got = find_orphans_impl().value();
  // clang-format off
  const std::vector<FileEntry> want = {
      {(C / "org.gone.app").string(), "org.gone.app", 5000},
      {(P / "com.vendor.gone.plist").string(), "com.vendor.gone.plist", 3000},
      {(home / "Library/Saved Application State/org.gone.app.savedState").string(), "org.gone.app.savedState", 2},
      {(home / "Library/HTTPStorages/org.gone.app").string(), "org.gone.app", 1},
  };
  // clang-format on
  EXPECT_EQ(got, want);
  // Every entry of the five folders counts once.
  EXPECT_EQ(SCAN_COUNT.load(), 15u);
}

// The answer feeds permanent deletion. An app folder that cannot be listed
// leaves its apps unknown: the search fails rather than offer their files.
// A support folder shut, or a candidate measured 0 where it could not be
// read, is named after the list.
TEST(Orphans, ShutPlacesFailOrAreNamed) {
  if (running_as_root()) GTEST_SKIP() << "root reads a shut folder";
  TempHome home;
  SysRoot root;
  const fs::path A = root.at("/Applications");
  app(A / "Suite/Tool.app", "com.vendor.tool");
  home.file("Library/Preferences/com.vendor.tool.plist", "x");
  const fs::path gone = home.file("Library/Preferences/org.gone.app.plist", "gone");
  const auto shut = [](const fs::path& p) { fs::permissions(p, fs::perms::none); };
  const auto open = [](const fs::path& p) { fs::permissions(p, fs::perms::owner_all); };

  for (const fs::path& apps : {A / "Suite", A}) {
    shut(apps);
    EXPECT_EQ(call_text("find_orphans"),
              "err Couldn't read " + apps.string() + " \u2014 Keelbrix isn't allowed to look inside it.")
        << apps;
    open(apps);
  }

  const fs::path locked = home.file("Library/Caches/org.locked.app/blob", "secret").parent_path();
  shut(home.dir("Library/Application Support"));
  shut(locked);
  const auto got = find_orphans_impl().value();
  open(locked);
  open(home / "Library/Application Support");
  const std::vector<FileEntry> want = {
      {gone.string(), "org.gone.app.plist", 4},
      {"",
       "Couldn't check \u2014 ~/Library/Application Support can't be read. Keelbrix isn't allowed to look inside it.",
       0},
      {"",
       "Couldn't check \u2014 ~/Library/Caches/org.locked.app can't be read. Keelbrix isn't allowed to look inside it.",
       0},
  };
  EXPECT_EQ(got, want);

  // Every support folder there shut: nothing was looked at.
  for (const char* rel : {"Library/Application Support", "Library/Caches", "Library/Preferences"}) shut(home / rel);
  EXPECT_EQ(call_text("find_orphans"),
            "err Couldn't read ~/Library/Application Support, ~/Library/Caches and ~/Library/Preferences \u2014 "
            "Keelbrix isn't allowed to look inside them.");
  for (const char* rel : {"Library/Application Support", "Library/Caches", "Library/Preferences"}) open(home / rel);
}

TEST(Orphans, BinaryInfoPlistClaimsDataUnlikeTheAppName) {
  TempHome home;
  SysRoot root;
  write_file(root.at("/Applications/Quillnote.app/Contents/Info.plist"), kQuillnotePlist);
  const fs::path live = home.file("Library/Application Support/com.quillworks.QuillnoteMac/notes.db", "notes");
  const fs::path gone = home.file("Library/Caches/org.gone.app", "cache");
  EXPECT_EQ(find_orphans_impl().value(), (std::vector<FileEntry>{{gone.string(), "org.gone.app", 5}}));
  EXPECT_EQ(read_file(live), "notes");
}

// An app whose identifier cannot be read still claims, by its name, the data
// that is plainly its own; the rest is listed.
TEST(Orphans, AnAppWithoutReadableIdentifierClaimsByItsName) {
  std::string no_key = kQuillnotePlist;
  no_key.replace(no_key.find("Identifier"), 10, "Identifies");
  // clang-format off
  struct Case {
    const char* name;
    const char* bundle;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"no Info.plist", "/Applications/Quill Note.app", [](const fs::path& b) { make_dir(b / "Contents"); }},
      {"Info.plist a folder", "/Applications/QuillNote.app", [](const fs::path& b) { make_dir(b / "Contents/Info.plist"); }},
      {"text without the key", "/Applications/Utilities/Quillnote.app",
       [](const fs::path& b) {
         write_file(b / "Contents/Info.plist", "<plist><dict><key>CFBundleName</key><string>T</string></dict></plist>");
       }},
      {"binary without the key", "/Applications/Quillnote.app",
       [&](const fs::path& b) { write_file(b / "Contents/Info.plist", no_key); }},
      {"binary cut short", "/Applications/Quillnote.app",
       [](const fs::path& b) { write_file(b / "Contents/Info.plist", kQuillnotePlist.substr(0, 70)); }},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    SysRoot root;
    app(root.at("/Applications/Tool.app"), "com.vendor.tool");
    c.make(root.at(c.bundle));
    const fs::path gone = home.file("Library/Caches/org.gone.app", "cache");
    const fs::path its = home.file("Library/Caches/com.quillworks.QuillnoteMac", "live data");
    EXPECT_EQ(find_orphans_impl().value(), (std::vector<FileEntry>{{gone.string(), "org.gone.app", 5}}));
    EXPECT_EQ(read_file(its), "live data");
    // The same home with that app gone lists its data too.
    fs::remove_all(root.at(c.bundle));
    EXPECT_EQ(find_orphans_impl().value().size(), 2u);
  }
}

TEST(Orphans, NamesNotValidUtf8AreNeverOffered) {
  TempHome home;
  SysRoot root;
  ProgressGuard progress;
  SCAN_COUNT.store(0);
  // Two folders whose names would read alike once the invalid byte is
  // replaced: only the one whose exact name is text can be named by a record.
  const fs::path invalid = home.file("Library/Caches/org.gone.x\xFF/data", "invalid");
  const fs::path valid = home.file("Library/Caches/org.gone.x\uFFFD/data", "ok");
  const fs::path caches = home / "Library/Caches";
  EXPECT_EQ(find_orphans_impl().value(),
            (std::vector<FileEntry>{{(caches / "org.gone.x\uFFFD").string(), "org.gone.x\uFFFD", 2}}));
  EXPECT_EQ(SCAN_COUNT.load(), 2u);
  EXPECT_EQ(read_file(invalid), "invalid");
  EXPECT_EQ(read_file(valid), "ok");
}

TEST(Orphans, KeepsTheSixtyLargest) {
  TempHome home;
  SysRoot root;
  for (int i = 1; i <= 70; ++i) home.file("Library/Caches/org.gone.n" + std::to_string(i), std::string(i, 'x'));
  const auto got = find_orphans_impl().value();
  ASSERT_EQ(got.size(), 60u);
  EXPECT_EQ(got.front().size, 70u);
  EXPECT_EQ(got.back().size, 11u);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](auto& a, auto& b) { return a.size > b.size; }));
}

TEST(Orphans, BigFolderIsSizedOverItsFirstEntries) {
  TempDir dir;
  for (int i = 0; i < 10000; ++i) write_file(dir.path() / std::to_string(i), "x");
  // The folder itself is the first of the 4,000 entries.
  EXPECT_EQ(bounded_size(dir.str()), 3999u);
  EXPECT_EQ(bounded_size(dir.str(), 20000), 10000u);
}

TEST(Orphans, NoHomeGivesNothing) {
  SysRoot root;
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_TRUE(find_orphans_impl().value().empty());
  EXPECT_EQ(call_text("find_orphans"), "ok []");
}

}  // namespace
}  // namespace kb
