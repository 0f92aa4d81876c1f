#include "system_items/apps.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "base/base64.h"
#include "base/sys.h"
#include "services/progress.h"
#include "services/unread_places.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

fs::path bundle(const fs::path& p, std::string_view id = "", std::string_view icon = "") {
  std::string plist = "<plist><dict>";
  if (!id.empty()) plist += "<key>CFBundleIdentifier</key><string>" + std::string(id) + "</string>";
  if (!icon.empty()) plist += "<key>CFBundleIconFile</key>\n  <string> " + std::string(icon) + " </string>";
  plist += "</dict></plist>";
  write_file(p / "Contents/Info.plist", plist);
  return p;
}

void set_mtime(const fs::path& p, int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  const auto secs = sys_days{year{y} / month{m} / day{d}}.time_since_epoch();
  const timespec ts[2] = {{duration_cast<seconds>(secs).count(), 0}, {duration_cast<seconds>(secs).count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0) << p;
}

std::vector<std::string> names(const std::vector<AppEntry>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a.name);
  return out;
}

const AppEntry& by_name(const std::vector<AppEntry>& apps, std::string_view name) {
  for (const auto& a : apps)
    if (a.name == name) return a;
  throw std::runtime_error("no app " + std::string(name));
}

// The start of a PNG: its signature and the header chunk's length and type.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string kPngUrl = "data:image/png;base64," + base64_encode(kPng);

// A sips that writes `out` (a PNG's start by default) to its --out path and
// exits with the status.
void fake_sips(FakeTools& tools, int status = 0, const std::string& out = kPng) {
  const fs::path made = tools.dir() / "sips-output";
  write_file(made, out);
  tools.add_script("sips", "/bin/cat " + sh_quote(made.string()) + " > \"$8\"\nexit " + std::to_string(status));
}

TEST(ListApps, TopLevelBundlesOfBothRootsOnly) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  ProgressGuard progress;
  SCAN_COUNT.store(0);
  const fs::path A = root.at("/Applications");
  write_file(bundle(A / "Big.app") / "Contents/MacOS/big", std::string(5000, 'x'));
  bundle(A / "Utilities/Terminal.app");
  bundle(A / "Foo.APP");
  write_file(A / "Notes.app", "not a folder");
  write_file(A / "readme.txt", "x");
  bundle(home / "Applications/Mine.app", "org.mine");

  const auto apps = list_apps_impl().value();
  EXPECT_THAT(names(apps), ::testing::ElementsAre("Big", "Mine", "Notes"));  // by size
  EXPECT_EQ(by_name(apps, "Notes").size, 12u);
  EXPECT_EQ(SCAN_TOTAL.load(), 3u);
  EXPECT_EQ(SCAN_COUNT.load(), 3u);
  const AppEntry& big = by_name(apps, "Big");
  EXPECT_EQ(big.path, (A / "Big.app").string());
  EXPECT_EQ(big.size, 5000u + fs::file_size(A / "Big.app/Contents/Info.plist"));
  EXPECT_EQ(by_name(apps, "Mine").bundle_id, "org.mine");
  // No tool here: no icons, and without Spotlight no last use is known.
  for (const auto& a : apps) {
    EXPECT_EQ(a.last_used, "Couldn't check \u2014 `mdls` could not be started.") << a.name;
    EXPECT_FALSE(a.unused);
    EXPECT_EQ(a.icon, "");
  }
}

TEST(ListApps, NoRootsAndNoHomeGiveNothing) {
  SysRoot root;
  FakeTools tools;
  ScopedEnv env;
  env.unset("HOME");
  ProgressGuard progress;
  SCAN_TOTAL.store(9);
  EXPECT_TRUE(list_apps_impl().value().empty());
  EXPECT_EQ(SCAN_TOTAL.load(), 0u);
  EXPECT_EQ(test::call_text("list_apps"), "ok []");
}

TEST(ListApps, LastUseKeepsTheLatestDateAndJudgesAge) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  const fs::path A = root.at("/Applications");
  // Today 2024-07-01 (key 753146).
  tools.add("date", "2024-07-01\n");
  tools.add_script("mdls",
                   "case \"$4\" in\n"
                   "  */Old.app) printf '2024-01-06 10:15:22 +0000\\n';;\n"
                   "  */Recent.app) printf '2024-01-07 10:15:22 +0000\\n';;\n"
                   "  */Nulled.app) printf '(null)\\n';;\n"
                   "  */Prefs.app) printf '2023-01-05 08:00:00 +0000\\n';;\n"
                   "  */Short.app) printf '  2024-3-7\\n';;\n"  // no date as mdls prints one
                   "  */Future.app) printf '2025-01-01 00:00:00 +0000';;\n"
                   "  */Garbage.app) printf 'kMDItemLastUsedDate could not be found';;\n"
                   "  */Huge.app) printf '9223372036854775807-1-1';;\n"
                   "esac");
  for (auto n : {"Old", "Recent", "Nulled", "Short", "Future", "Garbage", "Huge"})
    bundle(A / (std::string(n) + ".app"));
  bundle(A / "Prefs.app", "com.example.prefs");
  set_mtime(home.file("Library/Preferences/com.example.prefs.plist", "p"), 2024, 2, 1);
  // A container older than the preferences does not win.
  set_mtime(home.dir("Library/Containers/com.example.prefs/Data"), 2023, 6, 1);

  const auto apps = list_apps_impl().value();
  const char* kJunk = "Couldn't check \u2014 `mdls` gave an answer that could not be read.";
  // clang-format off
  struct Case {
    const char* name;
    const char* last_used;
    bool unused;
  } cases[] = {
      {"Old", "2024-01-06", true},   {"Recent", "2024-01-07", false},    {"Nulled", "Usage unknown", false},
      {"Prefs", "2024-02-01", false}, {"Short", kJunk, false}, {"Future", "2025-01-01", false},
      {"Garbage", kJunk, false}, {"Huge", kJunk, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    const AppEntry& a = by_name(apps, c.name);
    EXPECT_EQ(a.last_used, c.last_used) << c.name;
    EXPECT_EQ(a.unused, c.unused) << c.name;
  }

  // The same answer one app at a time as on the pool.
  EXPECT_EQ(list_apps_on(1).value(), apps);
  EXPECT_EQ(list_apps_on(8).value(), apps);

  // A date that cannot be read (junk, today's date in words, a refusal, its
  // own format cut): nothing is unused, dates are still filled.
  for (auto [out, status] : {std::pair{"today\n", 0},
                             {"the first of July 2024\n", 0},
                             {"2024-07-01\n", 1},
                             {"2024-07-0", 0},
                             {"2024-07-1-5\n", 0}}) {
    tools.add("date", out, status);
    const auto again = list_apps_impl().value();
    EXPECT_EQ(by_name(again, "Old").last_used, "2024-01-06") << out;
    for (const auto& a : again) EXPECT_FALSE(a.unused) << a.name << " with date " << out;
  }
}

// Where mdls gives no answer the last use is unknown, with why, and no app
// is judged unused: its own files below the home folder alone could make an
// app used yesterday read as unused. Only Spotlight's "(null)" (it knows no
// date) leaves the files to date it.
TEST(ListApps, NoAnswerFromSpotlightIsNoLastUse) {
  using namespace std::chrono_literals;
  TempHome home;
  SysRoot root;
  FakeTools tools;
  ShortDeadlines limits(100ms, 200ms, 300ms);
  tools.add("date", "2024-07-01\n");
  bundle(root.at("/Applications/Prefs.app"), "com.example.prefs");
  bundle(root.at("/Applications/Bare.app"), "com.example.bare");
  set_mtime(home.file("Library/Preferences/com.example.prefs.plist", "p"), 2023, 1, 5);
  const std::string junk = "Couldn't check \u2014 `mdls` gave an answer that could not be read.";
  // clang-format off
  const struct {
    const char* what;
    std::function<void()> fake;
    std::string verdict;  // "" for the files' date
  } rows[] = {
      {"missing", [&] { tools.remove("mdls"); }, "Couldn't check \u2014 `mdls` could not be started."},
      {"hangs", [&] { tools.add_hanging("mdls"); }, "Couldn't check \u2014 `mdls` did not answer within 0.2 s."},
      {"refuses", [&] { tools.add("mdls", "", 1, "could not find /Applications/Prefs.app.\n"); },
       "Couldn't check \u2014 `mdls` failed: could not find /Applications/Prefs.app."},
      {"prints garbage", [&] { tools.add("mdls", "\x01\xff garbage\n"); }, junk},
      {"prints nothing", [&] { tools.add("mdls", ""); }, junk},
      {"prints junk text", [&] { tools.add("mdls", "kMDItemLastUsedDate = today\n"); }, junk},
      {"its date cut short", [&] { tools.add("mdls", "2024-06-30 10:1"); }, junk},
      {"its date without the time", [&] { tools.add("mdls", "2024-06-30"); }, junk},
      {"its date in words", [&] { tools.add("mdls", "twozerotwofour-zerosix-threezero 10:15:22 +0000"); }, junk},
      {"prints (null)", [&] { tools.add("mdls", "(null)"); }, ""},
  };
  // clang-format on
  for (const auto& r : rows) {
    r.fake();
    const auto apps = list_apps_impl().value();
    ASSERT_EQ(apps.size(), 2u);
    if (r.verdict.empty()) {
      EXPECT_EQ(by_name(apps, "Prefs").last_used, "2023-01-05") << "mdls " << r.what;
      EXPECT_TRUE(by_name(apps, "Prefs").unused) << "mdls " << r.what;
      EXPECT_EQ(by_name(apps, "Bare").last_used, "Usage unknown") << "mdls " << r.what;
    } else {
      EXPECT_EQ(by_name(apps, "Prefs").last_used, r.verdict) << "mdls " << r.what;
      EXPECT_FALSE(by_name(apps, "Prefs").unused) << "mdls " << r.what;
      EXPECT_EQ(by_name(apps, "Bare").last_used, r.verdict) << "mdls " << r.what;
    }
    EXPECT_FALSE(by_name(apps, "Bare").unused) << "mdls " << r.what;
  }
}

// Every run of one listing shares one deadline: once a hung date has spent
// it, no other tool is started.
TEST(ListApps, AllRunsShareOneDeadline) {
  using namespace std::chrono_literals;
  TempHome home;
  SysRoot root;
  FakeTools tools;
  ShortDeadlines limits(100ms, 300ms, 600ms);
  for (const char* t : {"date", "mdls", "sips"}) tools.add_hanging(t);
  write_file(bundle(root.at("/Applications/A.app"), "com.example.a") / "Contents/Resources/a.icns", "icns");
  const auto apps = list_apps_on(1).value();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_TRUE(apps[0].last_used.starts_with("Couldn't check \u2014 `mdls` was not started")) << apps[0].last_used;
  EXPECT_EQ(apps[0].icon, "");
  // date waited out the deadline; mdls and sips were never started after it.
  EXPECT_EQ(tools.calls("date").size(), 1u);
  EXPECT_TRUE(tools.calls("mdls").empty());
  EXPECT_TRUE(tools.calls("sips").empty());
}

TEST(ListApps, DateArithmetic) {
  EXPECT_EQ(date_numbers("2024-3-7"), (std::vector<std::int64_t>{2024, 3, 7}));
  EXPECT_EQ(date_numbers("x-+5--7-1a"), (std::vector<std::int64_t>{5, 7}));  // "x", "" and "1a" drop
  EXPECT_EQ(pseudo_day_key(2024, 7, 1), 753146);
  EXPECT_EQ(pseudo_day_key(2024, 1, 6), 752965);
  EXPECT_EQ(pseudo_day_key(INT64_MAX / 372 + 1, 1, 1), std::nullopt);
  EXPECT_TRUE(is_unused(753146, 752965));
  EXPECT_FALSE(is_unused(753146, 752966));
  EXPECT_FALSE(is_unused(0, 1));
  EXPECT_TRUE(is_unused(753146, INT64_MIN));  // the difference overflows: far in the past
  std::optional<LastUse> best;
  keep_latest(best, "-5-1-1");  // a leading "-" leaves an empty first piece: 5-1-1
  ASSERT_TRUE(best);
  EXPECT_EQ(best->text, "0005-01-01");
  keep_latest(best, "20-1-1");
  EXPECT_EQ(best->text, "0020-01-01");
}

TEST(ListApps, IconIsTheNamedFileOrTheFirstIcns) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  fake_sips(tools);
  const fs::path A = root.at("/Applications");
  const fs::path named = bundle(A / "Named.app", "", "AppIcon");
  write_file(named / "Contents/Resources/AppIcon.icns", "icns");
  write_file(named / "Contents/Resources/Other.icns", "icns");
  const fs::path binary = A / "Binary.app";
  write_file(binary / "Contents/Info.plist", std::string("bplist00\xff\xfe") + " CFBundleIconFile <string>X</string>");
  write_file(binary / "Contents/Resources/only.icns", "icns");
  write_file(binary / "Contents/Resources/notes.txt", "t");
  bundle(A / "None.app", "", "Missing");

  const auto apps = list_apps_impl().value();
  const std::string want = kPngUrl;
  EXPECT_EQ(by_name(apps, "Named").icon, want);
  EXPECT_EQ(by_name(apps, "Binary").icon, want);
  EXPECT_EQ(by_name(apps, "None").icon, "");
  std::vector<std::string> sources;
  for (const auto& c : tools.calls("sips")) {
    ASSERT_EQ(c.argv.size(), 8u);
    EXPECT_THAT(std::vector(c.argv.begin(), c.argv.begin() + 5),
                ::testing::ElementsAre("-s", "format", "png", "-Z", "44"));
    EXPECT_EQ(c.argv[6], "--out");
    EXPECT_THAT(c.argv[7], ::testing::StartsWith((home.tmp() / "keelbrix-icon-").string()));
    sources.push_back(c.argv[5]);
  }
  EXPECT_THAT(sources, ::testing::UnorderedElementsAre((named / "Contents/Resources/AppIcon.icns").string(),
                                                       (binary / "Contents/Resources/only.icns").string()));
  // The converted files are gone.
  EXPECT_TRUE(fs::is_empty(home.tmp()));
}

TEST(ListApps, FailedConversionLeavesTheTemporaryFile) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  fake_sips(tools, 1);
  write_file(bundle(root.at("/Applications/A.app")) / "Contents/Resources/a.icns", "icns");
  const auto apps = list_apps_impl().value();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].icon, "");
  ASSERT_EQ(tools.calls("sips").size(), 1u);
  EXPECT_TRUE(fs::exists(tools.calls("sips")[0].argv[7]));
}

TEST(ListApps, EqualSizesKeepListingOrder) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  const fs::path A = root.at("/Applications");
  for (auto n : {"b", "a", "d", "c"}) bundle(A / (std::string(n) + ".app"));
  write_file(bundle(A / "big.app") / "Contents/x", std::string(100, 'x'));
  std::vector<std::string> listed;
  const auto listing = sys::list_dir(A.string());
  ASSERT_TRUE(listing);
  for (const auto& e : *listing)
    if (e.name != "big.app") listed.push_back(e.name.substr(0, e.name.size() - 4));
  auto got = names(list_apps_impl().value());
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "big");
  EXPECT_EQ(std::vector(got.begin() + 1, got.end()), listed);
}

TEST(AppIcon, CachedForTheLifeOfTheProcess) {
  TempHome home;
  FakeTools tools;
  fake_sips(tools);
  tools.add_script("defaults",
                   "case \"$2\" in\n"
                   "  */WithExt.app/Contents/Info) printf 'Icon.icns\\n';;\n"
                   "  */Plain.app/Contents/Info) printf ' AppIcon \\n';;\n"
                   "esac");
  const fs::path plain = home / "Plain.app", ext = home / "WithExt.app", bare = home / "Bare.app";
  write_file(plain / "Contents/Resources/AppIcon.icns", "i");
  write_file(ext / "Contents/Resources/Icon.icns", "i");
  write_file(bare / "Contents/Resources/AppIcon.icns", "i");

  const std::string want = kPngUrl;
  EXPECT_EQ(app_icon_b64(plain.string()).value(), want);
  EXPECT_EQ(app_icon_b64(plain.string()).value(), want);
  EXPECT_EQ(app_icon_b64(ext.string()).value(), want);
  EXPECT_EQ(app_icon_b64(bare.string()).value(), "");
  EXPECT_EQ(app_icon_b64(bare.string()).value(), "");
  // One defaults run per app; sips only for the two with an icon name.
  EXPECT_EQ(tools.calls("defaults").size(), 3u);
  const auto sips = tools.calls("sips");
  ASSERT_EQ(sips.size(), 2u);
  EXPECT_EQ(tools.calls("defaults")[0].argv,
            (std::vector<std::string>{"read", (plain / "Contents/Info").string(), "CFBundleIconFile"}));
  EXPECT_EQ(sips[0].argv[4], "64");
  EXPECT_EQ(sips[1].argv[5], (ext / "Contents/Resources/Icon.icns").string());
  EXPECT_THAT(sips[0].argv[7], ::testing::MatchesRegex(".*/kbx-icon-[0-9a-f]{12}\\.png"));
  // The converted file stays for the next process.
  EXPECT_TRUE(fs::exists(sips[0].argv[7]));
}

// An icon whose tool gave no answer is the empty icon, never a failure (the
// app is still shown), and it is not kept: the next call, with the tool
// back, makes it. What sips wrote in place of a PNG is no icon.
TEST(AppIcon, NoAnswerIsTheEmptyIconAndNotKept) {
  TempHome home;
  FakeTools tools;
  const fs::path app = home / "Late.app";
  write_file(app / "Contents/Resources/AppIcon.icns", "i");
  for (const char* missing : {"defaults", "sips"}) {
    fake_sips(tools);
    tools.add("defaults", "AppIcon\n");
    tools.remove(missing);
    EXPECT_EQ(app_icon_b64(app.string()).value(), "") << missing;
  }
  fake_sips(tools);
  EXPECT_EQ(app_icon_b64(app.string()).value(), kPngUrl);

  // Junk from sips (exit 0) or defaults is the empty icon, kept.
  const fs::path junk = home / "Junk.app", named = home / "Named.app";
  write_file(junk / "Contents/Resources/AppIcon.icns", "i");
  write_file(named / "Contents/Resources/AppIcon.icns", "i");
  for (const std::string& out : {std::string(""), std::string("PNG"), std::string("\x01\xff garbage\n"),
                                 kPng.substr(0, 10), std::string("<html>PNG</html>")}) {
    fake_sips(tools, 0, out);
    EXPECT_EQ(list_icon(junk.string()), "") << out;
  }
  fake_sips(tools, 0, "not a picture");
  EXPECT_EQ(app_icon_b64(junk.string()).value(), "");
  fake_sips(tools);
  EXPECT_EQ(app_icon_b64(junk.string()).value(), "") << "kept";
  // defaults naming something that is no file name of the bundle: no sips run.
  const auto sips_runs = tools.calls("sips").size();
  tools.add("defaults", "../../Junk.app/Contents/Resources/AppIcon\n");
  EXPECT_EQ(app_icon_b64(named.string()).value(), "");
  EXPECT_EQ(tools.calls("sips").size(), sips_runs);
}

// An app whose icon could not be made is listed, without an icon.
TEST(ListApps, AnAppWithoutIconIsStillListed) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  fake_sips(tools, 0, "\x01\xff garbage {[< no such format\n");
  write_file(bundle(root.at("/Applications/A.app")) / "Contents/Resources/a.icns", "icns");
  const auto apps = list_apps_impl().value();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].name, "A");
  EXPECT_EQ(apps[0].icon, "");
}

// An Applications folder that cannot be listed is never read as empty: the
// list fails when it was the only one there, and names it otherwise.
TEST(ListApps, AShutApplicationsFolderIsNamed) {
  if (running_as_root()) GTEST_SKIP() << "root reads a shut folder";
  TempHome home;
  SysRoot root;
  FakeTools tools;
  ProgressGuard progress;
  tools.add("mdls", "(null)");
  bundle(root.at("/Applications/Sys.app"));
  bundle(home / "Applications/Mine.app");
  const auto shut = [](const fs::path& p) { fs::permissions(p, fs::perms::none); };
  const auto open = [](const fs::path& p) { fs::permissions(p, fs::perms::owner_all); };

  shut(home / "Applications");
  test::call_text("begin_scan");
  EXPECT_EQ(test::call_text("list_apps"),
            R"(ok [{"name":"Sys","path":")" + root.at("/Applications/Sys.app").string() + R"(","size":)" +
                std::to_string(fs::file_size(root.at("/Applications/Sys.app/Contents/Info.plist"))) +
                R"(,"bundle_id":"","icon":"","last_used":"Usage unknown","unused":false}])");
  EXPECT_THAT(test::call_text("scan_progress"),
              ::testing::HasSubstr("\"skipped_note\":\"Couldn't check \u2014 ~/Applications can't be read. "
                                   "Keelbrix isn't allowed to look inside it.\""));

  // Both shut: nothing was listed, and the listing fails.
  shut(root.at("/Applications"));
  EXPECT_EQ(test::call_text("list_apps"), "err Couldn't read " + root.at("/Applications").string() +
                                              " and ~/Applications \u2014 Keelbrix isn't allowed to look inside them.");
  open(root.at("/Applications"));
  open(home / "Applications");

  // A folder one level down (for the orphan search) shut is noted too.
  shut(root.at("/Applications"));
  UnreadPlaces unread;
  EXPECT_EQ(app_bundles(unread, /*one_level_down=*/true),
            std::vector<std::string>{(home / "Applications/Mine.app").string()});
  EXPECT_EQ(unread.count(), 1u);
  open(root.at("/Applications"));
}

// A bundle that could not be read whole is never listed as if it were:
// a shut folder inside it (its size is short) or its shut Info.plist (no
// identifier) is named in the progress slot's sentence.
TEST(ListApps, AShutPlaceInsideABundleIsNamed) {
  if (running_as_root()) GTEST_SKIP() << "root reads a shut folder";
  TempHome home;
  SysRoot root;
  FakeTools tools;
  ProgressGuard progress;
  tools.add("mdls", "(null)");
  const fs::path app = bundle(root.at("/Applications/Sys.app"), "com.example.sys");
  write_file(app / "Contents/Resources/big.bin", std::string(4000, 'x'));
  const std::string sys_app = root.at("/Applications/Sys.app").string();
  // clang-format off
  const struct {
    const char* what;
    fs::path place;
    std::string named;
  } rows[] = {
      {"a folder inside", app / "Contents/Resources", sys_app + "/Contents/Resources can't be read."},
      {"the bundle itself", app, sys_app + " can't be read."},
      {"its Info.plist", app / "Contents/Info.plist", sys_app + "/Contents/Info.plist can't be read."},
  };
  // clang-format on
  for (const auto& r : rows) {
    const auto mode = fs::status(r.place).permissions();
    fs::permissions(r.place, fs::perms::none);
    test::call_text("begin_scan");
    const std::string answer = test::call_text("list_apps");
    fs::permissions(r.place, mode);
    EXPECT_TRUE(answer.starts_with("ok [{\"name\":\"Sys\"")) << r.what << answer;
    const std::string progress = test::call_text("scan_progress");
    EXPECT_THAT(progress, ::testing::HasSubstr("\"skipped_note\":\"Couldn't check \u2014 ")) << r.what;
    EXPECT_THAT(progress, ::testing::HasSubstr(r.named)) << r.what;
  }
  // All readable: nothing is said.
  test::call_text("begin_scan");
  EXPECT_THAT(test::call_text("list_apps"), ::testing::HasSubstr("\"size\":4"));
  EXPECT_THAT(test::call_text("scan_progress"), ::testing::HasSubstr("\"skipped_note\":null"));
}

}  // namespace
}  // namespace kb
