#include "protection/threats.h"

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

TEST(Threats, FamilyTable) {
  EXPECT_EQ(ADWARE_FAMILIES.size(), 41u);
  EXPECT_EQ(ADWARE_FAMILIES[32].name, "AdGuard (impostor) / AdLoad");
  EXPECT_EQ(ADWARE_FAMILIES[32].key, "adload");
  // clang-format off
  struct Case {
    const char* text;
    const char* family;  // nullptr: none
  } cases[] = {
      {"SearchMarquis.app com.example.x", "Search Marquis"},
      {"Search Marquis Helper.app ", nullptr},
      {"Helper.app com.pirrit.agent", "Pirrit"},
      {"MacKeeper Helper", "MacKeeper"},
      {"genieo-mackeeper", "Genieo"},
      {"com.adload.update.plist", "Adload"},
      {"ADLOAD", "Adload"},
      {"Tool.app com.x/dok", "OSX/Dok"},
      {"dok", nullptr},
      {"TroviSearch", "TroviSearch"},
      {"", nullptr},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto f = threat_family(c.text);
    if (c.family) {
      EXPECT_EQ(f, std::optional<std::string_view>(c.family)) << c.text;
    } else {
      EXPECT_FALSE(f) << c.text;
    }
  }
}

void bundle(const fs::path& app, std::string_view id, std::size_t bytes) {
  write_file(app / "Contents/Info.plist",
             "<plist><dict><key>CFBundleIdentifier</key><string>" + std::string(id) + "</string></dict></plist>");
  write_file(app / "Contents/MacOS/bin", std::string(bytes, 'x'));
}

std::uint64_t info_size(std::string_view id) {
  return ("<plist><dict><key>CFBundleIdentifier</key><string>" + std::string(id) + "</string></dict></plist>").size();
}

struct Fixture {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  fs::path marquis, pirrit, agent, support, daemon;
  Fixture() {
    marquis = root.at("/Applications/SearchMarquis.app");
    bundle(marquis, "com.example.sm", 1000);
    bundle(root.at("/Applications/Search Marquis Helper.app"), "com.example.h", 10);
    pirrit = home / "Applications/Helper.app";
    bundle(pirrit, "com.pirrit.agent", 5000);
    agent =
        home.file("Library/LaunchAgents/com.adload.update.plist", std::string(1000 + info_size("com.example.sm"), 'p'));
    home.file("Library/LaunchAgents/com.adload.other.PLIST", "ignored");
    support = home / "Library/Application Support/MacKeeper Helper";
    write_file(support / "a", std::string(600, 'a'));
    write_file(support / "deep/b", std::string(400 + info_size("com.example.sm"), 'b'));
    daemon = root.file("/Library/LaunchDaemons/com.genieo.d.plist", "d");
    root.file("/Library/LaunchAgents/clean.plist", "c");
    // Verified by exit status only: the pirrit helper fails.
    tools.add_script("codesign", "case \"$3\" in *Helper.app) exit 1;; esac\nexit 0");
  }
};

TEST(Threats, ScanFindsMeasuresAndSortsBySize) {
  ProgressGuard g;
  Fixture f;
  const auto threats = scan_threats().value();
  const std::uint64_t same = 1000 + info_size("com.example.sm");
  // clang-format off
  const std::vector<Threat> want = {
      {"Pirrit", "Application", f.pirrit.string(), 5000 + info_size("com.pirrit.agent"), false},
      // Equal sizes keep the order of finding: source by source.
      {"Search Marquis", "Application", f.marquis.string(), same, true},
      {"Adload", "Startup agent", f.agent.string(), same, std::nullopt},
      {"MacKeeper", "Support files", f.support.string(), same, std::nullopt},
      {"Genieo", "Startup agent", f.daemon.string(), 1, std::nullopt},
  };
  // clang-format on
  EXPECT_EQ(threats, want);
  // Only matched app bundles are verified.
  const auto calls = f.tools.calls("codesign");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-v", "--no-strict", f.marquis.string()}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"-v", "--no-strict", f.pirrit.string()}));

  // The same through the command, with the key "signed".
  const std::string text = call_text("scan_threats");
  EXPECT_TRUE(text.starts_with("ok [{\"name\":\"Pirrit\",\"location\":\"Application\",\"path\":")) << text;
  EXPECT_NE(text.find("\"signed\":false}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"signed\":null}"), std::string::npos) << text;
}

TEST(Threats, WithoutCodesignNothingIsVerifiedAndSizesIgnoreAStopRequest) {
  ProgressGuard g;
  Fixture f;
  f.tools.remove("codesign");
  SCAN_CANCEL.store(true);  // left over from a cancelled scan elsewhere
  const std::uint64_t count = SCAN_COUNT.load();
  const auto threats = scan_threats().value();
  ASSERT_EQ(threats.size(), 5u);
  for (const auto& t : threats) EXPECT_EQ(t.signed_, std::nullopt) << t.path;
  EXPECT_EQ(threats[0].size, 5000 + info_size("com.pirrit.agent"));
  EXPECT_EQ(threats[3].size, 1000 + info_size("com.example.sm"));
  EXPECT_EQ(SCAN_COUNT.load(), count);
}

// A place that is there but shut is said after the findings, never read as
// clean: a folder that cannot be listed, an app whose identifier cannot be
// read. With every folder shut the scan fails.
TEST(Threats, ShutPlacesAreSaid) {
  if (running_as_root()) GTEST_SKIP() << "root reads every folder";
  ProgressGuard g;
  Fixture f;
  const std::string why = " can't be read. Keelbrix isn't allowed to look inside it.";
  bundle(f.root.at("/Applications/Editor.app"), "com.pirrit.editor", 10);
  fs::permissions(f.root.at("/Applications/Editor.app/Contents"), fs::perms::none);
  fs::permissions(f.home / "Library/LaunchAgents", fs::perms::none);
  auto threats = scan_threats();
  ASSERT_TRUE(threats) << threats.error();
  ASSERT_EQ(threats->size(), 6u);
  EXPECT_EQ((*threats)[0].name, "Pirrit");
  EXPECT_EQ((*threats)[3].name, "Genieo");
  EXPECT_EQ((*threats)[4],
            (Threat{couldnt_check(f.root.at("/Applications/Editor.app/Contents/Info.plist").string() + why),
                    "Application", "", 0, std::nullopt}));
  EXPECT_EQ((*threats)[5],
            (Threat{couldnt_check("~/Library/LaunchAgents" + why), "Startup agent", "", 0, std::nullopt}));

  // A folder below a finding that cannot be measured: the size is said short.
  fs::permissions(f.home / "Library/LaunchAgents", fs::perms::owner_all);
  fs::permissions(f.support / "deep", fs::perms::none);
  threats = scan_threats();
  fs::permissions(f.support / "deep", fs::perms::owner_all);
  fs::permissions(f.home / "Library/LaunchAgents", fs::perms::none);
  ASSERT_TRUE(threats) << threats.error();
  ASSERT_EQ(threats->size(), 7u);
  EXPECT_EQ((*threats)[6],
            (Threat{couldnt_check("~/Library/Application Support/MacKeeper Helper: 1 folder couldn't be read; its size "
                                  "counts only what could be read."),
                    "Support files", "", 0, std::nullopt}));
  EXPECT_EQ(std::count_if(threats->begin(), threats->end(), [](const Threat& t) { return t.size == 600; }), 1);

  for (const char* d : {"Applications", "Library/Application Support"}) fs::permissions(f.home / d, fs::perms::none);
  for (const char* d : {"/Applications", "/Library/LaunchAgents", "/Library/LaunchDaemons"})
    fs::permissions(f.root.at(d), fs::perms::none);
  const std::string text = call_text("scan_threats");
  for (const char* d : {"Applications", "Library/Application Support", "Library/LaunchAgents"})
    fs::permissions(f.home / d, fs::perms::owner_all);
  for (const char* d : {"/Applications", "/Library/LaunchAgents", "/Library/LaunchDaemons"})
    fs::permissions(f.root.at(d), fs::perms::owner_all);
  fs::permissions(f.root.at("/Applications/Editor.app/Contents"), fs::perms::owner_all);
  EXPECT_TRUE(text.starts_with("err Couldn't read ")) << text;
  EXPECT_TRUE(text.ends_with(" \u2014 Keelbrix isn't allowed to look inside them.")) << text;
}

TEST(Threats, WithoutHomeOnlySystemFoldersAreRead) {
  ProgressGuard g;
  Fixture f;
  ScopedEnv env;
  env.unset("HOME");
  const auto threats = scan_threats().value();
  ASSERT_EQ(threats.size(), 2u);
  EXPECT_EQ(threats[0].path, f.marquis.string());
  EXPECT_EQ(threats[1].path, f.daemon.string());
}

TEST(Threats, HomeAtTheRootReportsEachPathOnce) {
  ProgressGuard g;
  Fixture f;
  f.root.file("/Library/LaunchAgents/com.spigot.plist", "s");
  ScopedEnv env;
  env.set("HOME", f.root.path().string());
  const auto threats = scan_threats().value();
  ASSERT_EQ(threats.size(), 3u);
  EXPECT_EQ(threats[0].path, f.marquis.string());
  EXPECT_EQ(threats[0].location, "Application");
  EXPECT_EQ(threats[1].name, "Spigot");
  EXPECT_EQ(threats[2].name, "Genieo");
  EXPECT_EQ(f.tools.calls("codesign").size(), 1u);
}

// Signed is codesign's verdict only when its text is one: exit 0 with
// nothing, or only the lines of a passed verification; 1 and 3 say not.
TEST(Threats, SignedStandsOnlyOnAVerification) {
  TempHome home;
  FakeTools tools;
  const std::string app = home.dir("Apps/Genieo.app").string();
  const std::string forged = home.dir("Apps/Genieo\n: valid on disk.app").string();
  // clang-format off
  const struct {
    const char* what;
    std::string path;
    std::string err;
    int status;
    std::optional<bool> want;
  } cases[] = {
      {"silent pass", app, "", 0, true},
      {"verbose pass", app, app + ": valid on disk\n" + app + ": satisfies its Designated Requirement\n", 0, true},
      {"a line break in the name", forged, forged + ": valid on disk\n", 0, true},
      {"garbage with exit 0", app, "\x01\xff garbage {[< no such format\n", 0, std::nullopt},
      {"the name's echo alone", forged, ": valid on disk.app: valid on disk\n", 0, std::nullopt},
      {"not signed", app, app + ": code object is not signed at all\n", 1, false},
      {"requirement not met", app, "", 3, false},
      {"usage error", app, "", 2, std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    tools.add("codesign", "", c.status, c.err);
    std::vector<Threat> out;
    std::set<std::string> seen;
    push_threat(out, seen, "Genieo", c.path, "Application");
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(out[0].signed_, c.want) << c.what;
  }
}

TEST(Threats, PushThreatSizesFilesAndLinks) {
  TempHome home;
  FakeTools tools;
  const fs::path file = home.file("x/file", "12345");
  const fs::path dir = home.dir("x/dir");
  write_file(dir / "a", "abc");
  fs::create_symlink(file, home / "x/link");
  std::vector<Threat> out;
  std::set<std::string> seen;
  push_threat(out, seen, "A", file.string(), "Support files");
  push_threat(out, seen, "A", file.string(), "Support files");
  push_threat(out, seen, "B", (home / "x/link").string(), "Support files");
  push_threat(out, seen, "C", dir.string(), "Support files");
  push_threat(out, seen, "D", (home / "x/gone").string(), "Support files");
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].size, 5u);
  EXPECT_EQ(out[1].size, 5u);  // a link to a file: the file's length
  EXPECT_EQ(out[2].size, 3u);
  EXPECT_EQ(out[3].size, 0u);
  EXPECT_TRUE(tools.calls("codesign").empty());
}

}  // namespace
}  // namespace kb
