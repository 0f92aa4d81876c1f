/*
 * Checks how granted privacy permissions are read from the user and system databases, and how
 * declared ones are found in the Info.plist files of apps. The tests that touch the disk first
 * point the home folder, and where needed the system root, at temporary places, then write real
 * files there and compare the results in order. make_db builds SQLite files in either column
 * layout, so granted_permissions goes through its copy, query, merge and ranking steps, while
 * TccCopy and granted_apps are also tested alone. Several tests shut a folder and open it again,
 * so the order of those steps matters.
 */
#include "protection/permissions.h"

#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "services/process.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
using namespace std::literals;
namespace fs = std::filesystem;

// One row of the access table. The meaning of value depends on the layout: in these tests 2 and 3
// grant under auth_value, 1 grants under allowed, and 0 is a refusal in both.
struct Row {
  std::string service, client;
  int value;
};

// A privacy database of either layout: auth_value (newer) or allowed.
void make_db(const fs::path& p, bool auth_layout, const std::vector<Row>& rows) {
  // SQLite creates a missing database file but not its parent folders, so these come first.
  fs::create_directories(p.parent_path());
  sqlite3* db = nullptr;
  // An ASSERT inside a helper returns from the helper alone; the calling test goes on and would
  // then fail on its own checks.
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  const std::string col = auth_layout ? "auth_value" : "allowed";
  ASSERT_EQ(sqlite3_exec(db, ("CREATE TABLE access (service TEXT, client TEXT, " + col + " INTEGER);").c_str(), nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  for (const auto& r : rows) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, ("INSERT INTO access VALUES (?, ?, ?);"), -1, &s, nullptr);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text. The values are bound rather
    // than pasted into the SQL, so clients with spaces or a pipe go in exactly as written.
    sqlite3_bind_text(s, 1, r.service.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, r.client.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 3, r.value);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    // sqlite3_close refuses to close a connection that still has open statements, so each one is
    // finalized within its own turn of the loop.
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
}

// Relative, because it is joined to the temporary home with the path operator, where an absolute
// right-hand side would replace the home altogether. The system path below is absolute and goes
// through root.at instead.
const char* kUserDb = "Library/Application Support/com.apple.TCC/TCC.db";
const char* kSysDb = "/Library/Application Support/com.apple.TCC/TCC.db";

TEST(Permissions, GrantedFromBothDatabases) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  // Besides plain grants, the rows hold a refusal (0), a service that is not reported
  // (kTCCServiceUbiquity), a service in the wrong case, and a service and client padded with
  // spaces that must be trimmed. The pipe in com.pipe|split must not be taken for a column
  // separator.
  make_db(home / kUserDb, true,
          {{"kTCCServiceMicrophone", "com.vendor.Meet", 2},
           {"kTCCServicePhotos", "com.cam.App", 2},
           {"kTCCServiceCamera", "com.cam.App", 3},
           {"kTCCServicePhotos", "org.quiet.viewer", 2},
           {"kTCCServiceReminders", "org.quiet.viewer", 2},
           {"kTCCServiceCamera", "com.denied.App", 0},
           {"kTCCServiceUbiquity", "com.other.Thing", 2},
           {" kTCCServiceCamera ", " com.errorlabs.app ", 2},
           {"kTCCServiceCamera", "com.pipe|split", 2},
           {"kTCCServicecamera", "com.case.App", 2}});
  // The older layout in the second database. com.vendor.Meet is in both files and must come out as
  // one app with its services merged; the 0 for com.cam.App must add nothing to that app.
  make_db(root.at(kSysDb), false,
          {{"kTCCServiceAccessibility", "com.vendor.Meet", 1},
           {"kTCCServiceScreenCapture", "/usr/local/bin/rec", 1},
           {"kTCCServiceListenEvent", "com.cam.App", 0}});

  auto apps = granted_permissions().value();
  std::vector<std::string> clients;
  for (auto& a : apps) clients.push_back(a.client);
  // Flagged apps come first, then those with more services, then by name. com.cam.App and
  // com.vendor.Meet have two each, three others have one, and org.quiet.viewer is last despite its
  // two because neither is of the flagged kind. The refused, unreported and wrong-case clients are
  // absent.
  EXPECT_EQ(clients, (std::vector<std::string>{"com.cam.App", "com.vendor.Meet", "com.errorlabs.app", "com.pipe|split",
                                               "/usr/local/bin/rec", "org.quiet.viewer"}));
  // The short name is the last part of the client, after a dot for a bundle identifier or after a
  // slash for a path, as with rec below. Service labels are sorted, not kept in row order.
  EXPECT_EQ(apps[0], (GrantedApp{"com.cam.App", "App", {"Camera", "Photos"}, true}));
  EXPECT_EQ(apps[1], (GrantedApp{"com.vendor.Meet", "Meet", {"Accessibility control", "Microphone"}, true}));
  EXPECT_EQ(apps[3].name, "pipe|split");
  EXPECT_EQ(apps[4].name, "rec");
  EXPECT_EQ(apps[5], (GrantedApp{"org.quiet.viewer", "viewer", {"Photos", "Reminders"}, false}));
  // The copies are gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.tmp()), fs::directory_iterator()), 0);
  // The databases are read without starting the sqlite3 command-line tool.
  EXPECT_TRUE(tools.calls("sqlite3").empty());
}

// The copy of the private data is readable by its user alone: a fresh
// 0700 folder in the temporary folder holding a 0600 file, both gone after.
TEST(Permissions, CopyIsPrivateAndGoesAfterUse) {
  TempHome home;
  const fs::path source = home.file("TCC.db", "the rows");
  std::string path;
  {
    // The inner scope ends the life of the copy, and its destructor removes the folder. The path
    // is kept outside so that it can be looked up afterwards.
    TccCopy copy(source.string());
    path = copy.path();
    ASSERT_FALSE(path.empty());
    const fs::path folder = fs::path(path).parent_path();
    EXPECT_EQ(folder.parent_path(), home.tmp());
    EXPECT_TRUE(folder.filename().string().starts_with("kbx_tcc_" + std::to_string(::getpid()) + "_")) << folder;
    // symlink_status does not follow links, so a link in place of the folder or file would be seen
    // as such. The mask leaves out the set-id and sticky bits.
    EXPECT_EQ(fs::symlink_status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::symlink_status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(read_file(path), "the rows");
  }
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
  // A source that cannot be read leaves no folder behind.
  EXPECT_TRUE(TccCopy((home / "missing.db").string()).path().empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(home.tmp()), fs::directory_iterator()), 0);
}

TEST(Permissions, OrderingTies) {
  // clang-format off
  TccGrants g = {
      {"b.Zed", {"kTCCServiceCamera", "kTCCServicePhotos", "kTCCServiceCalendar"}},
      {"a.alpha", {"kTCCServiceMicrophone", "kTCCServicePhotos", "kTCCServiceCalendar"}},
      {"c.two", {"kTCCServiceCamera", "kTCCServicePhotos"}},
      {"d.many", {"kTCCServicePhotos", "kTCCServiceCalendar", "kTCCServiceReminders", "kTCCServiceLocation"}},
  };
  // clang-format on
  std::vector<std::string> names;
  for (auto& a : granted_apps(g)) names.push_back(a.name);
  // alpha and Zed tie with three services each and are ordered without regard to case; by bytes,
  // Zed would be first. two follows with two services. many has the most, four, but none that
  // flags it, so it ends the list.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Zed", "two", "many"}));
}

// A database that is there but cannot be read is said first, never read as
// holding no grants; with none readable the command fails.
TEST(Permissions, UnreadableOrCorruptIsSaid) {
  TempHome home;
  SysRoot root;
  const std::string user_shown = "~/" + std::string(kUserDb);
  write_file(home / kUserDb, "this is not a database at all, just text that is long enough to look like a header");
  // With both places unusable there is no database to list from, so the call fails. The message
  // names the user database alone.
  root.dir(kSysDb);  // a folder in place of the file
  EXPECT_EQ(call_text("granted_permissions"),
            "err Couldn't read " + user_shown + " \u2014 it could not be read as a privacy database.");
  // The folder must go first, or SQLite could not open a database file at the same path.
  fs::remove_all(root.at(kSysDb));
  make_db(root.at(kSysDb), true, {{"kTCCServiceCamera", "x.y", 2}});
  auto apps = granted_permissions().value();
  ASSERT_EQ(apps.size(), 2u);
  // The note takes the place of an app: the full path as client, the file name as name and the
  // reason as its single service. It is not flagged, yet it stands before x.y, which has camera
  // access.
  EXPECT_EQ(apps[0], (GrantedApp{(home / kUserDb).string(),
                                 "TCC.db",
                                 {couldnt_check(user_shown + " could not be read as a privacy database.")},
                                 false}));
  EXPECT_EQ(apps[1].client, "x.y");
  EXPECT_EQ(std::distance(fs::directory_iterator(home.tmp()), fs::directory_iterator()), 0);

  // Root ignores permission bits, so a shut folder could still be read and these checks would
  // fail.
  if (!running_as_root()) {
    // Without Full Disk Access macOS shuts both folders.
    fs::remove(home / kUserDb);
    make_db(home / kUserDb, true, {{"kTCCServiceMicrophone", "a.b", 2}});
    const fs::path user_folder = (home / kUserDb).parent_path(), sys_folder = root.at(kSysDb).parent_path();
    fs::permissions(user_folder, fs::perms::none);
    apps = granted_permissions().value();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].services, (std::vector<std::string>{couldnt_check(
                                    user_shown + " can't be read. Keelbrix isn't allowed to look inside it.")}));
    fs::permissions(sys_folder, fs::perms::none);
    const std::string text = call_text("granted_permissions");
    // Opened again before the text is compared. The removal of the user database further down
    // would throw on a shut folder.
    fs::permissions(user_folder, fs::perms::owner_all);
    fs::permissions(sys_folder, fs::perms::owner_all);
    EXPECT_EQ(text, "err Couldn't read " + user_shown + " and " + root.at(kSysDb).string() +
                        " \u2014 Keelbrix isn't allowed to look inside them.");
  }
  // Without HOME the system database is still read.
  fs::remove(home / kUserDb);
  ScopedEnv env;
  env.unset("HOME");
  // The one app left is x.y from the system database, whose folder has been opened again by now.
  EXPECT_EQ(granted_permissions().value().size(), 1u);
}

TEST(Permissions, DeclaredInInfoPlists) {
  TempHome home;
  SysRoot root;
  auto app = [](const fs::path& p, std::string_view body) { write_file(p / "Contents/Info.plist", body); };
  app(root.at("/Applications/beta.app"), "<key>NSCameraUsageDescription</key><key>NSMicrophoneUsageDescription</key>");
  // Keys are found in bare text as well as in XML. The two location keys must give a single
  // Location entry.
  app(root.at("/Applications/Zoom.app"),
      "NSLocationUsageDescription NSLocationWhenInUseUsageDescription NSCameraUsageDescription");
  // The sv suffix keeps the full length. As a plain C string the body would end at the zero byte,
  // before either key, and the binary case would not be tested.
  app(root.at("/Applications/Alpha.app"), "bplist\xff\x00NSMicrophoneUsageDescription\x01NSCameraUsageDescription"sv);
  app(root.at("/Applications/None.app"), "<key>CFBundleIdentifier</key>");
  app(root.at("/Applications/Upper.APP"), "NSCameraUsageDescription");
  app(root.at("/Applications/Sub/Inner.app"), "NSCameraUsageDescription");
  app(home / "Applications/Mine.app", "NSDownloadsFolderUsageDescription");
  auto perms = app_permissions().value();
  std::vector<std::string> names;
  for (auto& p : perms) names.push_back(p.name);
  // An app without usage keys, one with an upper-case extension and one in a subfolder are left
  // out. Zoom before beta is byte order, but Mine comes last although M sorts before Z, so the
  // name alone does not decide.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Zoom", "beta", "Mine"}));
  EXPECT_EQ(perms[1].perms, (std::vector<std::string>{"Camera", "Location"}));
  EXPECT_EQ(perms[0].perms, (std::vector<std::string>{"Camera", "Microphone"}));

  if (!running_as_root()) {
    // A shut app or folder is said first; with every folder shut the
    // command fails.
    const std::string why = " can't be read. Keelbrix isn't allowed to look inside it.";
    fs::permissions(root.at("/Applications/beta.app/Contents"), fs::perms::none);
    fs::permissions(home / "Applications", fs::perms::none);
    perms = app_permissions().value();
    fs::permissions(root.at("/Applications/beta.app/Contents"), fs::perms::owner_all);
    // Two notes, for the home folder and for beta, then Alpha and Zoom, which can still be read.
    // Mine is hidden behind its shut folder.
    ASSERT_EQ(perms.size(), 4u);
    EXPECT_EQ(perms[0],
              (AppPerm{"~/Applications", (home / "Applications").string(), {couldnt_check("~/Applications" + why)}}));
    EXPECT_EQ(perms[1],
              (AppPerm{"beta",
                       root.at("/Applications/beta.app").string(),
                       {couldnt_check(root.at("/Applications/beta.app/Contents/Info.plist").string() + why)}}));
    EXPECT_EQ(perms[2].name, "Alpha");
    // The home Applications folder is still shut from above, so now neither place can be listed.
    fs::permissions(root.at("/Applications"), fs::perms::none);
    const std::string text = call_text("app_permissions");
    fs::permissions(root.at("/Applications"), fs::perms::owner_all);
    fs::permissions(home / "Applications", fs::perms::owner_all);
    EXPECT_TRUE(text.starts_with("err Couldn't read ")) << text;
  }
  ScopedEnv env;
  env.unset("HOME");
  // Without HOME the system folder alone is listed: Alpha, Zoom and beta.
  EXPECT_EQ(app_permissions().value().size(), 3u);
}

}  // namespace
}  // namespace kb
