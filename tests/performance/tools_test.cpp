/*
 * Checks the sentences the maintenance tools answer with, and the programs they start to get
 * there. Most tests send an id through the run_tool command and compare the whole answer, while
 * the language report is mostly called directly. FakeTools plays the programs and records their
 * calls, SysRoot holds the system folders, and TempHome the user's own. Within a test the steps
 * build on each other: fakes are replaced but recorded calls add up, and files made earlier stay
 * for later checks.
 */
#include "performance/tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "services/process.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// The id is pasted into the JSON as it is, so it must hold no quote or backslash. A success comes
// back as "ok " and a quoted JSON string, a failure as "err " and the bare message, which is why
// only the ok expectations carry escaped quotes.
std::string tool(std::string_view id) { return call_text("run_tool", R"({"id":")" + std::string(id) + "\"}"); }

// The fixes that run one program: its arguments, its sentence, and the
// answers when it is missing or fails.
TEST(Tools, SimpleFixes) {
  // clang-format off
  struct Row {
    const char* id;
    // Both the name the fake is installed under and the name the error messages must show.
    const char* program;
    // The arguments alone, without the program name in front.
    Argv argv;
    // Compared between plain quotes, so it must hold nothing that JSON would escape.
    const char* sentence;
  } rows[] = {
      {"flush_dns", "dscacheutil", {"-flushcache"}, "DNS cache flushed."},
      {"quicklook", "qlmanage", {"-r", "cache"}, "QuickLook thumbnail cache rebuilt."},
      {"flush_mdns", "killall", {"-HUP", "mDNSResponder"}, "Multicast DNS responder restarted."},
      {"restart_dock", "killall", {"Dock"}, "Dock restarted."},
      {"restart_finder", "killall", {"Finder"}, "Finder restarted."},
      {"purge_clipboard", "pbcopy", {}, "Clipboard cleared."},
      {"flush_font_cache", "atsutil", {"databases", "-removeUser"},
       "Font caches cleared. Restart apps if fonts look off."},
  };
  // clang-format on
  for (const auto& r : rows) {
    // Made anew for each row: three rows use killall, and each must begin with it missing and with
    // no calls recorded.
    FakeTools tools;
    EXPECT_EQ(tool(r.id), std::string("err `") + r.program + "` could not be started.") << r.id;
    tools.add_script(r.program, "", true);
    EXPECT_EQ(tool(r.id), std::string("ok \"") + r.sentence + "\"") << r.id;
    // The attempt with the program missing recorded nothing, so the one call is the successful
    // one. Asserted, since the next lines index into the list.
    ASSERT_EQ(tools.calls(r.program).size(), 1u) << r.id;
    EXPECT_EQ(tools.calls(r.program)[0].argv, r.argv) << r.id;
    // This matters most for pbcopy, which copies its standard input: empty input is what clears
    // the clipboard.
    EXPECT_EQ(tools.calls(r.program)[0].stdin_text, "") << r.id;
    // The fourth argument is the error text. It is quoted in the answer with the spaces and the
    // line break around it trimmed.
    tools.add(r.program, "", 1, "  No matching processes were found\n");
    EXPECT_EQ(tool(r.id), std::string("err ") + r.program + " failed: No matching processes were found") << r.id;
    // Ordinary output is not taken for a reason: with no error text the answer falls back to the
    // exit status.
    tools.add(r.program, "some output", 3);
    EXPECT_EQ(tool(r.id), std::string("err ") + r.program + " failed with exit status 3.") << r.id;
  }
}

TEST(Tools, IdsAreMatchedExactly) {
  FakeTools tools;
  // Installed so that a match that ignored case would really run it and show up in the calls.
  tools.add("dscacheutil");
  EXPECT_EQ(tool("Flush_DNS"), "err Unknown tool.");
  EXPECT_EQ(tool(""), "err Unknown tool.");
  EXPECT_TRUE(tools.calls("dscacheutil").empty());
}

TEST(Tools, RebuildOpenWithRunsLsregisterThenFinder) {
  FakeTools tools;
  SysRoot root;
  TempDir logs("logs");
  const fs::path log = logs.path() / "lsregister.calls";
  EXPECT_EQ(tool("rebuild_launchservices"), "err `lsregister` could not be started.");
  // lsregister is started by its full path, so a script in the fixture root plays it, not
  // FakeTools. It appends each argument and a space to the log, and fails with a message once a
  // file named "fail" exists beside the log.
  auto ls = root.file(std::string(kLsregister), "#!/bin/sh\nfor a in \"$@\"; do printf '%s ' \"$a\"; done >> " +
                                                    sh_quote(log.string()) + "\n[ -e " +
                                                    sh_quote((logs.path() / "fail").string()) +
                                                    " ] && { echo 'lsregister: denied' >&2; exit 1; }\nexit 0\n");
  ::chmod(ls.c_str(), 0755);
  // Finder may not be running, so a failing killall must not spoil the answer: the database was
  // rebuilt all the same.
  tools.add("killall", "", 1, "No matching processes belonging to you were found");
  EXPECT_EQ(tool("rebuild_launchservices"), "ok \"Rebuilt the “Open With” database — duplicates should be gone.\"");
  // The log is only ever appended to, so this exact text also proves a single run.
  EXPECT_EQ(read_file(log), "-kill -r -domain local -domain system -domain user ");
  EXPECT_EQ(tools.calls("killall")[0].argv, Argv{"Finder"});
  write_file(logs.path() / "fail", "");
  EXPECT_EQ(tool("rebuild_launchservices"), "err lsregister failed: lsregister: denied");
  // Still the one call from before: when lsregister fails, Finder is not restarted.
  EXPECT_EQ(tools.calls("killall").size(), 1u);
}

TEST(Tools, ReclaimSnapshots) {
  FakeTools tools;
  TempDir state("state");
  const std::string thinned = sh_quote((state.path() / "thinned").string());
  // The first name ends in a carriage return and a line feed, the second in a line feed alone;
  // both must count. The doubled backslashes leave the escapes to the shell's printf.
  const std::string two =
      "printf 'Snapshots for disk /:\\ncom.apple.TimeMachine.2024-01-01-000000.local\\r\\n"
      "com.apple.TimeMachine.2024-01-02-000000.local\\n'";
  // Gives tmutil a memory: it lists two snapshots until it is asked to thin, which creates the
  // marker file, and from then on it runs the given command instead.
  auto listing = [&](const std::string& after) {
    tools.add_script("tmutil", "case \"$1\" in\nlistlocalsnapshots) if [ -e " + thinned + " ]; then " + after +
                                   "; else " + two + "; fi ;;\nthinlocalsnapshots) : > " + thinned + " ;;\nesac");
  };

  tools.add("tmutil", "Snapshots for disk /:\n");
  EXPECT_EQ(tool("reclaim_snapshots"), "ok \"No local snapshots to reclaim — you're already lean.\"");
  // One call, the listing: with nothing listed, no thinning is tried.
  EXPECT_EQ(tools.calls("tmutil").size(), 1u);

  listing("printf 'Snapshots for disk /:\\n'");
  // The count is the difference between the listings before and after: 2 - 0 = 2.
  EXPECT_EQ(tool("reclaim_snapshots"),
            "ok \"Reclaimed 2 local snapshot(s). The freed “purgeable” space is now available.\"");
  // Calls add up over the test: 0 is the empty listing above, 1 the listing of two, 2 the
  // thinning.
  EXPECT_EQ(tools.calls("tmutil")[2].argv, (Argv{"thinlocalsnapshots", "/", "9999999999999", "4"}));
  // Without the marker the next fake starts again from two snapshots.
  fs::remove(state.path() / "thinned");

  // Two before and two after: thinning ended well but freed none, so no reclaimed count may be
  // claimed.
  listing(two);
  EXPECT_EQ(tool("reclaim_snapshots"), "ok \"Snapshots are still in use by macOS right now — try again later.\"");
  fs::remove(state.path() / "thinned");

  // Snapshots listed on standard error are counted too.
  tools.add_script("tmutil", "case \"$1\" in\nlistlocalsnapshots) " + two + " >&2 ;;\nesac");
  // Had the error stream been ignored, no snapshot would have been seen and the answer would
  // differ. Thinning matches no case in this script and ends with status 0, so two remain.
  EXPECT_EQ(tool("reclaim_snapshots"), "ok \"Snapshots are still in use by macOS right now — try again later.\"");

  tools.add_script("tmutil",
                   "case \"$1\" in\nlistlocalsnapshots) " + two +
                       " ;;\nthinlocalsnapshots) echo 'Thinning failed: Operation not Permitted' >&2; exit 1 ;;\nesac");
  // A permission failure is turned into advice the user can act on, in place of the tool's own
  // text.
  EXPECT_EQ(tool("reclaim_snapshots"),
            "err macOS needs Full Disk Access to thin snapshots — grant it and reopen Keelbrix.");
  // Any other refusal is no success.
  tools.add_script("tmutil", "case \"$1\" in\nlistlocalsnapshots) " + two +
                                 " ;;\nthinlocalsnapshots) echo 'Thinning failed: No space' >&2; exit 2 ;;\nesac");
  EXPECT_EQ(tool("reclaim_snapshots"), "err `tmutil` failed: Thinning failed: No space");

  // Junk with exit status 0 counts nothing, and thins nothing: empty (the
  // tool prints its heading even with no snapshot), not its format, binary,
  // cut in the middle of a name, the names in words.
  const std::string unreadable = "err " + couldnt_check(unreadable_text("tmutil"));
  // Counts the thinning requests so far; argv[0] is the first argument, not the program.
  auto thinnings = [&] {
    const auto calls = tools.calls("tmutil");
    return std::count_if(calls.begin(), calls.end(),
                         [](const ToolCall& c) { return c.argv[0] == "thinlocalsnapshots"; });
  };
  // Earlier steps did thin, so the junk cases are checked against this count and not against zero.
  const auto thinned_before = thinnings();
  // The last entry is a well-formed name without the heading: that is refused as well.
  for (const char* junk : {"", "<html>Service Unavailable</html>\n", "Snapshots for disk /:\n\x01\x02\x03\n",
                           "Snapshots for disk /:\ncom.apple.TimeMachine.2024-01-0",
                           "Snapshots for disk /:\nthe first one of the second of January\n",
                           "com.apple.TimeMachine.2024-01-02-030405.local\n"}) {
    tools.add("tmutil", junk);
    EXPECT_EQ(tool("reclaim_snapshots"), unreadable) << junk;
  }
  // Needs a script: a zero byte would end the C strings of the table above.
  tools.add_script("tmutil", "printf 'Snapshots for disk /:\\n\\000\\001\\n'");
  EXPECT_EQ(tool("reclaim_snapshots"), unreadable);
  EXPECT_EQ(thinnings(), thinned_before);
}

TEST(Tools, SimulatorCleanup) {
  FakeTools tools;
  SysRoot root;
  // The program can be started, but no file stands at /usr/bin/xcrun in the fixture root. The tool
  // goes by that file, so it must not start anything.
  tools.add("xcrun");
  EXPECT_EQ(tool("sim_cleanup"), "ok \"Xcode command-line tools aren't installed — nothing to clean.\"");
  EXPECT_TRUE(tools.calls("xcrun").empty());

  // Only its presence counts; the fake still answers the call.
  root.file("/usr/bin/xcrun", "");
  EXPECT_EQ(tool("sim_cleanup"), "ok \"Removed unavailable iOS/watchOS Simulators.\"");
  ASSERT_EQ(tools.calls("xcrun").size(), 1u);
  EXPECT_EQ(tools.calls("xcrun")[0].argv, (Argv{"simctl", "delete", "unavailable"}));
  // A failing exit is never "nothing to remove".
  tools.add("xcrun", "", 1, " \n");
  EXPECT_EQ(tool("sim_cleanup"), "err `xcrun` failed with exit status 1.");
  tools.add("xcrun", "", 1, "Invalid device: unavailable\n");
  EXPECT_EQ(tool("sim_cleanup"), "err simctl couldn't finish: Invalid device: unavailable");
  // The file at /usr/bin/xcrun remains, so the check passes and it is the start itself that fails.
  tools.remove("xcrun");
  EXPECT_EQ(tool("sim_cleanup"), "err No such file or directory (os error 2)");
}

TEST(Tools, LanguageFiles) {
  SysRoot root;
  // A missing /Applications reads the same as an empty one, checked next: neither is an error.
  EXPECT_EQ(lang_scan_report().value(), "No extra language files found.");
  root.dir("/Applications");
  EXPECT_EQ(lang_scan_report().value(), "No extra language files found.");
  const std::string res = "/Applications/A.app/Contents/Resources/";
  for (auto kept : {"en.lproj/a", "Base.lproj/a", "en_GB.lproj/a", "English.lproj/a"}) root.file(res + kept, "kept");
  root.file(res + "en-GB.lproj/Localizable.strings", "12345");
  root.file(res + "fr.lproj/x", "123");
  root.file(res + "notes.txt", "not a localization");
  root.file("/Applications/B.app/Contents/Resources/en.lproj/a", "kept");
  // 5 bytes from en-GB.lproj, spelled with a hyphen unlike the kept en_GB, and 3 from fr.lproj
  // make 8. B.app holds only a kept language, so one app is counted.
  EXPECT_EQ(lang_scan_report().value(),
            "About 8 B of unused language files across 1 app(s). Keelbrix doesn't strip these automatically — "
            "removing them breaks apps' code signatures, so macOS may block them. Remove only if you know the app "
            "allows it.");
}

TEST(Tools, LanguageFilesLookAtTheFirst400Entries) {
  SysRoot root;
  // Each app has one byte to report, so whichever 400 of the 500 are looked at, the totals are the
  // same.
  for (int i = 0; i < 500; ++i)
    root.file("/Applications/App" + std::to_string(i) + ".app/Contents/Resources/de.lproj/x", "1");
  const std::string report = lang_scan_report().value();
  EXPECT_TRUE(report.starts_with("About 400 B of unused language files across 400 app(s).")) << report;
}

TEST(Tools, DuplicateApps) {
  TempHome home;
  SysRoot root;
  // resize_file needs an existing file, hence the empty write first. It sets the length without a
  // buffer of that size, so apps of hundreds of megabytes are cheap to make.
  auto sized = [](const fs::path& p, std::uintmax_t n) {
    write_file(p, "");
    fs::resize_file(p, n);
  };
  EXPECT_EQ(tool("dup_apps"), "ok \"No duplicate apps found — every app lives in one place.\"");
  sized(root.at("/Applications/Foo.app/Contents/MacOS/Foo"), 300u << 20);
  sized(home / "Applications/foo.app/Contents/MacOS/Foo", 100u << 20);
  sized(root.at("/Applications/Single.app/x"), 5);
  // Foo.app and foo.app are one app, as case is ignored. The largest copy is the one to keep, so
  // of 300 and 100 MB only 100 are extra; Single.app has no second copy.
  EXPECT_EQ(tool("dup_apps"),
            "ok \"Found 1 app(s) installed in more than one place — about 100.0 MB in extra copies. Review in "
            "Applications: Foo.app.\"");

  // Seven more, extras 1 to 7 KB: the five largest are named.
  for (int i = 1; i <= 7; ++i) {
    const std::string name = "D" + std::to_string(i) + ".app";
    sized(root.at("/Applications/" + name + "/x"), 1u << 20);
    sized(root.at("/Applications/Utilities/" + name + "/x"), static_cast<std::uintmax_t>(i) << 10);
  }
  // The extras of D1 to D7 add 28 KB, too little to change 100.0 MB. All 8 apps are counted, but
  // names stop at five, by extra size: Foo.app first, then D7 down to D4.
  EXPECT_EQ(tool("dup_apps"),
            "ok \"Found 8 app(s) installed in more than one place — about 100.0 MB in extra copies. Review in "
            "Applications: Foo.app, D7.app, D6.app, D5.app, D4.app.\"");

  ScopedEnv env;
  env.unset("HOME");
  // The D apps still have two copies in the system folders, yet without a home the whole report
  // fails.
  EXPECT_EQ(tool("dup_apps"), "err No home directory");
}

// A folder or an app reached twice through a link is one copy, not two.
TEST(Tools, DuplicateAppsCountsLinkedFoldersOnce) {
  TempHome home;
  SysRoot root;
  write_file(root.at("/Applications/Foo.app/Contents/MacOS/Foo"), "binary");
  write_file(root.at("/Applications/Utilities/Bar.app/x"), "bar");
  // Every app below /Applications can now be reached by two paths.
  fs::create_symlink(root.at("/Applications"), home / "Applications");
  EXPECT_EQ(tool("dup_apps"), "ok \"No duplicate apps found — every app lives in one place.\"");
  // Removes the link only; the apps it led to stay for the second half.
  fs::remove(home / "Applications");
  fs::create_directories(home / "Applications");
  fs::create_symlink(root.at("/Applications/Utilities/Bar.app"), home / "Applications/Bar.app");
  EXPECT_EQ(tool("dup_apps"), "ok \"No duplicate apps found — every app lives in one place.\"");
}

// A folder that could not be listed is never an app without language files
// nor a place without a second copy: the reports name it, and fail when
// they could list nothing.
TEST(Tools, ReportsNameTheFoldersTheyCouldNotList) {
  if (running_as_root()) GTEST_SKIP() << "root reads shut folders";
  TempHome home;
  SysRoot root;
  root.file("/Applications/A.app/Contents/Resources/fr.lproj/x", "123");
  root.file("/Applications/B.app/Contents/Resources/de.lproj/x", "4");
  write_file(home / "Applications/A.app/x", "copy");
  const fs::path shut = root.at("/Applications/B.app/Contents/Resources");
  ::chmod(shut.c_str(), 0);
  const std::string lang = lang_scan_report().value();
  // Only the 3 bytes of A.app: the byte in B.app is out of reach, and B.app is not counted as an
  // app with unused files.
  EXPECT_TRUE(lang.starts_with("About 3 B of unused language files across 1 app(s).")) << lang;
  EXPECT_TRUE(lang.contains("Couldn't check \u2014 ")) << lang;
  EXPECT_TRUE(lang.contains("B.app/Contents/Resources can't be read.")) << lang;
  ::chmod(shut.c_str(), 0755);

  ::chmod((home / "Applications").c_str(), 0);
  const std::string dups = tool("dup_apps");
  EXPECT_TRUE(dups.starts_with("ok \"No duplicate apps found in the folders that could be read. Couldn't check"))
      << dups;
  // A second A.app does lie in the shut folder, so the usual sentence that every app lives in one
  // place would be false.
  EXPECT_FALSE(dups.contains("one place")) << dups;
  const fs::path apps = root.at("/Applications");
  ::chmod(apps.c_str(), 0);
  // Now both places are shut and nothing could be listed, so the answer is an error and no longer
  // a success with a note.
  EXPECT_TRUE(tool("dup_apps").starts_with("err Couldn't read ")) << tool("dup_apps");
  EXPECT_TRUE(lang_scan_report().error().starts_with("Couldn't read ")) << lang_scan_report().error();
  ::chmod(apps.c_str(), 0755);
  ::chmod((home / "Applications").c_str(), 0755);
}

// A folder shut inside an app is named too: a language folder or a copy
// that could not be measured is never a smaller one.
TEST(Tools, ReportsNameTheFoldersShutInsideAnApp) {
  if (running_as_root()) GTEST_SKIP() << "root reads shut folders";
  TempHome home;
  SysRoot root;
  root.file("/Applications/A.app/Contents/Resources/fr.lproj/x", "123");
  root.file("/Applications/B.app/Contents/Resources/de.lproj/x", "4");
  write_file(home / "Applications/A.app/Contents/x", "copy");
  struct Row {
    const char* report;
    fs::path shut;
    const char* named;
  };
  // The language report names B.app even when it is Contents that is shut, while the duplicate
  // report names the folder inside.
  const Row rows[] = {
      {"lang_scan", root.at("/Applications/B.app/Contents/Resources/de.lproj"), "de.lproj can't be read."},
      {"lang_scan", root.at("/Applications/B.app"), "B.app can't be read."},
      {"lang_scan", root.at("/Applications/B.app/Contents"), "B.app can't be read."},
      {"dup_apps", home / "Applications/A.app", "A.app can't be read."},
      {"dup_apps", home / "Applications/A.app/Contents", "Contents can't be read."},
  };
  for (const Row& r : rows) {
    ::chmod(r.shut.c_str(), 0);
    // The folder is opened again right after the call, as the rows share one fixture and the next
    // needs it readable.
    const std::string got = tool(r.report);
    ::chmod(r.shut.c_str(), 0755);
    // Both reports pass through here, so either opening will do. The language total is A.app's 3
    // bytes alone, and A.app still counts as a duplicate though one copy could not be fully
    // measured.
    EXPECT_TRUE(got.starts_with("ok \"About 3 B of unused language files across 1 app(s).") ||
                got.starts_with("ok \"Found 1 app(s) installed in more than one place"))
        << got;
    EXPECT_TRUE(got.contains("Couldn't check \u2014 ")) << r.shut << ": " << got;
    EXPECT_TRUE(got.contains(r.named)) << r.shut << ": " << got;
  }
}

}  // namespace
}  // namespace kb
