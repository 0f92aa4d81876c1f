// Names that are not valid UTF-8 in the listings the page acts on: a record
// names its entry by text, and "Note\xff" would read as its twin
// "Note\uFFFD", so acting on the row would reach the twin. Such an entry is
// never listed; the twin is, and acting on it touches only the twin.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/progress.h"
#include "support/call.h"
#include "support/fixtures.h"
#include "system_items/backups.h"

namespace kb {
namespace {

namespace fs = std::filesystem;
using namespace kb::test;

TEST(SystemItemNames, NamesNotValidUtf8AreNeverOffered) {
  // clang-format off
  const struct {
    const char* listing;
    const char* folder;     // below home
    const char* extension;  // of both entries
    const char* path_key;   // the record's member that names the entry
    std::function<std::string(const std::string& path)> act;  // acts on the row: the answer
  } rows[] = {
      {"list_apps", "Applications", ".app", "path",
       [](const std::string& p) { return call_text("move_to_trash", nlohmann::json{{"paths", {p}}}.dump()); }},
      {"list_startup_items", "Library/LaunchAgents", ".plist", "path",
       [](const std::string& p) {
         return call_text("disable_startup_item",
                          nlohmann::json{{"kind", "agent"}, {"name", "Note"}, {"path", p}}.dump());
       }},
      {"startup_entries", "Library/LaunchAgents", ".plist", "id",
       [](const std::string& p) {
         return call_text("disable_startup_item",
                          nlohmann::json{{"kind", "agent"}, {"name", "Note"}, {"path", p}}.dump());
       }},
      {"list_ios_backups", "Library/Application Support/MobileSync/Backup", "", "path",
       [](const std::string& p) { return call_text("move_to_trash", nlohmann::json{{"paths", {p}}}.dump()); }},
  };
  // clang-format on
  ProgressGuard progress;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.listing);
    TempHome home;
    SysRoot root;
    FakeTools tools;
    tools.add("launchctl", "PID\tStatus\tLabel\n");
    tools.add("osascript", "\n");
    const std::string folder = (home / r.folder).string();
    const std::string invalid = folder + "/Note\xff" + r.extension;
    const std::string twin = folder + "/Note\uFFFD" + r.extension;
    // Folders for bundles and backups, files for launch agents.
    const bool dirs = std::string_view(r.extension) != ".plist";
    write_file(dirs ? fs::path(invalid) / "Info.plist" : fs::path(invalid), "invalid");
    write_file(dirs ? fs::path(twin) / "Info.plist" : fs::path(twin), "twin");

    const std::string got = call_text(r.listing);
    ASSERT_TRUE(got.starts_with("ok ")) << got;
    const auto listed = nlohmann::json::parse(got.substr(3));
    ASSERT_EQ(listed.size(), 1u) << got;
    const std::string named = listed[0][r.path_key].get<std::string>();
    EXPECT_EQ(named, twin);

    EXPECT_TRUE(r.act(named).starts_with("ok ")) << "acting on the row";
    EXPECT_FALSE(fs::exists(twin));
    EXPECT_EQ(read_file(dirs ? fs::path(invalid) / "Info.plist" : fs::path(invalid)), "invalid");
  }
}

// plutil reads the very file asked about, never the one its text would name.
TEST(SystemItemNames, PlutilIsHandedTheExactPath) {
  TempHome home;
  FakeTools tools;
  tools.add("plutil", "Anna's iPhone\n");
  const std::string info = write_file(home / "Note\xff/Info.plist", "x").string();
  write_file(home / "Note\uFFFD/Info.plist", "twin");
  EXPECT_EQ(plist_raw(info, "Device Name"), "Anna's iPhone");
  ASSERT_EQ(tools.calls("plutil").size(), 1u);
  EXPECT_EQ(tools.calls("plutil")[0].argv.back(), info);
}

}  // namespace
}  // namespace kb
