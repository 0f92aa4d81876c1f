/*
 * Pins down how outdated Homebrew packages and pending macOS updates are listed, how one package
 * is upgraded, and how the system's update pane is opened. The parsers are first fed fixed text
 * and their results flattened by show into one comparable string. The commands then run through
 * call_text, which gives "ok " with JSON or "err " with a message, while FakeTools plays the
 * command-line tools and records their arguments. Within a test the order of steps matters: adding
 * a tool again under the same name sets the answer for the calls that follow.
 */
#include "system_items/updates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "services/process.h"
#include "support/call.h"
#include "support/eventually.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using test::call_text;
using test::FakeTools;
using test::TempHome;

// Joins all five fields in list order, so one string comparison also checks order and dropped
// entries. An empty field leaves its bars side by side: a formula q without versions reads
// "q|q|||brew;".
std::string show(const std::vector<SoftwareUpdate>& v) {
  std::string s;
  for (const auto& u : v) s += u.name + "|" + u.id + "|" + u.current + "|" + u.available + "|" + u.manager + ";";
  return s;
}

TEST(SoftwareUpdates, BrewJsonTable) {
  // clang-format off
  struct Row {
    const char* name;
    std::string json;
    // The whole flattened list. Formulae come before casks whichever the document names first, and
    // the last installed version counts as current: ["1.0","1.1"] gives 1.1. Only a pinned value
    // of true leaves a package out, so "yes" keeps q. A version that is not a string becomes
    // empty, while a name that is not a string, or is empty, drops the entry.
    std::string verdict;
  } rows[] = {
      {"casks after formulae",
       R"({"casks":[{"name":"aaa","installed_versions":["1"],"current_version":"2"}],
           "formulae":[{"name":"zzz","installed_versions":["1.0","1.1"],"current_version":"1.2","pinned":false}]})",
       "zzz|zzz|1.1|1.2|brew;aaa|aaa|1|2|brew-cask;"},
      {"pinned left out, no pinned member kept",
       R"({"formulae":[{"name":"p","pinned":true,"current_version":"2"},{"name":"q","pinned":"yes"}],
           "casks":[{"name":"c"}]})",
       "q|q|||brew;c|c|||brew-cask;"},
      {"empty versions, empty and missing names",
       R"({"formulae":[{"name":"","current_version":"1"},{"current_version":"1"},{"name":7},
                       {"name":"e","installed_versions":[],"current_version":3},{"name":"f","installed_versions":[1]}]})",
       "e|e|||brew;f|f|||brew;"},
      {"one member of the wrong type", R"({"formulae":{},"casks":[]})", ""},
  };
  // clang-format on
  for (const auto& r : rows) EXPECT_EQ(show(parse_brew_outdated(r.json).value()), r.verdict) << r.name;
  // No document of outdated packages: no answer.
  for (const char* bad : {"Error: no network", "[]", "{}", R"({"formulae":{},"casks":"x"})"})
    EXPECT_FALSE(parse_brew_outdated(bad)) << bad;
  // brew's document with a field in another shape is none either: a version
  // in words, a name on two lines. A cask's "latest" is a version of its own.
  for (const char* bad : {R"({"formulae":[{"name":"wget","installed_versions":["one.two"],"current_version":"1.24"}]})",
                          R"({"formulae":[{"name":"wget","installed_versions":["1.21"],"current_version":"newer"}]})",
                          R"({"casks":[{"name":"two\nlines","installed_versions":["1"],"current_version":"2"}]})"})
    EXPECT_FALSE(parse_brew_outdated(bad)) << bad;
  // An entry stays listed even when its installed and available versions are equal: the parser
  // does not compare them.
  EXPECT_EQ(
      show(parse_brew_outdated(R"({"casks":[{"name":"c","installed_versions":["latest"],"current_version":"latest"}]})")
               .value()),
      "c|c|latest|latest|brew-cask;");
  // The 100 opening and closing brackets balance, so a syntax error cannot be what gets this text
  // refused.
  EXPECT_FALSE(parse_brew_outdated(std::string(100, '[') + std::string(100, ']'))) << "too deep";
}

TEST(SoftwareUpdates, ListingReadsStandardOutputAloneWithItsOwnExitStatuses) {
  TempHome home;
  FakeTools tools;
  // Status 1 and a warning on standard error still make a good answer. The document is read from
  // standard output alone, because the warning mixed in would no longer be JSON.
  tools.add("brew",
            R"({"formulae":[{"name":"wget","installed_versions":["1.21"],"current_version":"1.24"}],"casks":[]})", 1,
            "Warning: something is outdated\n");
  EXPECT_EQ(call_text("software_updates"),
            R"(ok [{"name":"wget","id":"wget","current":"1.21","available":"1.24","manager":"brew"}])");
  EXPECT_EQ(tools.calls("brew").at(0).argv, (std::vector<std::string>{"outdated", "--json=v2"}));
  // A document with another end than 0 or 1 (1: something is outdated) is
  // not brew's answer.
  tools.add("brew", R"({"formulae":[],"casks":[]})", 2, "Error: interrupted\n");
  // The document itself is a valid empty one, so overlooking status 2 would turn an interrupted
  // run into "ok []".
  EXPECT_EQ(call_text("software_updates"), "err `brew` failed: Error: interrupted");
  // Refused with no document: no answer, in brew's words.
  tools.add("brew", "", 1, "Error: Permission denied @ dir_s_mkdir\n");
  EXPECT_EQ(call_text("software_updates"), "err `brew` failed: Error: Permission denied @ dir_s_mkdir");
  // No Homebrew at all: nothing says what is outdated, which is not "up to
  // date".
  tools.remove("brew");
  EXPECT_EQ(call_text("software_updates"), "err Homebrew is not installed.");
}

TEST(SoftwareUpdates, ListingTakesTheStandardLimitAndAnUpgradeTheWatchedOne) {
  using namespace std::chrono_literals;
  TempHome home;
  FakeTools tools;
  // Three different limits, so that the expected text, built from the limit, tells which one
  // applied: 200ms for the listing, 300ms for the upgrade.
  test::ShortDeadlines limits(100ms, 200ms, 300ms);
  tools.add_hanging("brew");
  EXPECT_EQ(call_text("software_updates"), "err " + deadline_text("brew", 200ms));
  EXPECT_EQ(call_text("update_software", R"({"id":"wget","manager":"brew"})"), "err " + deadline_text("brew", 300ms));
  tools.remove("brew");
  // The upgrade reports a missing brew as a failed start, whereas the listing says that Homebrew
  // is not installed.
  EXPECT_EQ(call_text("update_software", R"({"id":"wget","manager":"brew"})"), "err `brew` could not be started.");
}

TEST(SoftwareUpdates, UpdateOnePackage) {
  TempHome home;
  FakeTools tools;
  tools.add("brew", "upgraded\n");
  EXPECT_EQ(call_text("update_software", R"({"id":"wget","manager":"brew"})"), R"(ok "Updated wget.")");
  EXPECT_EQ(call_text("update_software", R"({"id":"firefox","manager":"brew-cask"})"), R"(ok "Updated firefox.")");
  EXPECT_EQ(call_text("update_software", R"({"id":"x","manager":"Brew"})"),
            "err Unsupported package manager on this platform.");
  // A leading dash would make brew read the name as an option, so the name is refused before brew
  // is started.
  EXPECT_EQ(call_text("update_software", R"({"id":"-x","manager":"brew"})"), "err Invalid package name.");
  // A NUL byte would have brew upgrade the name before it.
  EXPECT_EQ(call_text("update_software", R"({"id":"wget\u0000--force","manager":"brew"})"),
            "err Invalid package name.");
  EXPECT_EQ(
      call_text("update_software", R"({"id":"wget"})"),
      "err invalid args `manager` for command `update_software`: command update_software missing required key manager")
      << "argument error text";
  // Holds just the two accepted upgrades: a call refused for its manager, name or missing key must
  // not reach brew. The manager picks the flag, --formula for brew and --cask for brew-cask.
  std::vector<std::vector<std::string>> argvs;
  for (const auto& c : tools.calls("brew")) argvs.push_back(c.argv);
  EXPECT_EQ(argvs, (std::vector<std::vector<std::string>>{{"upgrade", "--formula", "wget"},
                                                          {"upgrade", "--cask", "firefox"}}));
  tools.add("brew", "some output", 1, "\nError: wget not installed \n");
  // The error is standard error with its surrounding blanks trimmed; "some output" from standard
  // output does not appear. Called directly, the function gives the bare message without the "err
  // " prefix.
  EXPECT_EQ(update_software("wget", "brew").error(), "Error: wget not installed");
  tools.remove("brew");
  EXPECT_FALSE(update_software("wget", "brew").error().empty());
}

// An update with no details keeps an empty middle field, as in "Last-2||macos;".
std::string show(const std::vector<SystemUpdate>& v) {
  std::string s;
  for (const auto& u : v) s += u.name + "|" + u.detail + "|" + u.kind + ";";
  return s;
}

TEST(SystemUpdates, SoftwareupdateFixtures) {
  // clang-format off
  struct Row {
    const char* name;
    const char* text;
    // The title line is split at its commas: the first part is the name, the others are joined by
    // a middle dot into the detail. Parts without a value and the Recommended part are left out.
    // When the first part is empty the label stands in, so "Title: , Version: 3" under Lbl gives
    // "Lbl|Version: 3|macos;". With neither label nor title the update is dropped.
    std::string verdict;
  } rows[] = {
      {"label and title",
       "Software Update Tool\n\nFinding available software\n* Label: Tools-1.0\n\tTitle: Tools, Version: 1.0, Size: 2048KiB, "
       "Recommended: YES, \n",
       "Tools|Version: 1.0 \u00b7 Size: 2048KiB|macos;"},
      {"label on the last line", "* Label: Last-2\n", "Last-2||macos;"},
      {"title without prefix", "* Label: L\n  Security Update 2024, Size: 5K\n", "Security Update 2024|Size: 5K|macos;"},
      {"empty first part", "* Label: Lbl\nTitle: , Version: 3\n* Label: Two\nTitle: Two\n",
       "Lbl|Version: 3|macos;Two||macos;"},
      {"nothing pending", "No new software available.\n", ""},
      {"nameless updates and empty parts dropped",
       "* Label:\n, Version:, Size:\n* Label: Real-1\nTitle: Real, Version: , Size: 9K\n* Label:\n",
       "Real|Size: 9K|macos;"},
  };
  // clang-format on
  for (const auto& r : rows) EXPECT_EQ(show(parse_softwareupdate_list(r.text).value()), r.verdict) << r.name;
}

// What softwareupdate answered, and what the listing makes of it: the
// updates it names, nothing pending only when it says so, else no answer.
TEST(SystemUpdates, ListingAnswersOnlyWhatTheToolSaid) {
  TempHome home;
  FakeTools tools;
  const std::string unreadable = "err `softwareupdate` gave an answer that could not be read.";
  // clang-format off
  const struct {
    const char* name;
    const char* out;
    // Exit status 0 alone proves nothing: five kinds of output below end with 0 and still count as
    // unreadable, silence among them.
    int status;
    const char* err;
    // An empty list needs the tool's own sentence, which may come on standard error, so unlike
    // brew's listing both streams matter here. On a failing status the message quotes standard
    // error, or gives the status number when nothing was printed.
    std::string answer;
  } rows[] = {
      {"nothing pending, said on standard error", "Software Update Tool\n\nFinding available software\n", 0,
       "No new software available.\n", "ok []"},
      {"one update", "* Label: Tools-1.0\n\tTitle: Tools, Version: 1.0, Size: 2048KiB,\n", 0, "",
       "ok [{\"name\":\"Tools\",\"detail\":\"Version: 1.0 \u00b7 Size: 2048KiB\",\"kind\":\"macos\"}]"},
      {"garbage", "\x01\xff garbage {[< no such format\n", 0, "", unreadable},
      {"only nameless updates", "* Label:\n, Version:, Size:\n", 0, "", unreadable},
      {"silence", "", 0, "", unreadable},
      // Its real format cut inside a line, or with a number in words.
      {"cut", "* Label: Tools-1.0\n\tTitle: Tools, Version: 1.0, Si", 0, "", unreadable},
      {"a version in words", "* Label: Tools-1.0\n\tTitle: Tools, Version: fourteen, Size: 2048KiB,\n", 0, "",
       unreadable},
      {"a size in words", "* Label: Tools-1.0\n\tTitle: Tools, Version: 1.0, Size: big,\n", 0, "", unreadable},
      {"bytes no text holds", "* Label: Tools-1.0\n\tTitle: Tools\x01, Version: 1.0,\n", 0, "", unreadable},
      {"refused", "Software Update Tool\n", 1, "Can't connect to the update server.\n",
       "err `softwareupdate` failed: Can't connect to the update server."},
      {"refused without a word", "", 3, "", "err `softwareupdate` failed with exit status 3."},
  };
  // clang-format on
  for (const auto& r : rows) {
    tools.add("softwareupdate", r.out, r.status, r.err);
    EXPECT_EQ(call_text("system_updates"), r.answer) << r.name;
  }
  tools.remove("softwareupdate");
  EXPECT_EQ(call_text("system_updates"), "err `softwareupdate` could not be started.");
}

TEST(SystemUpdates, OpenPaneStartsOpenWithTheAddress) {
  TempHome home;
  FakeTools tools;
  tools.add("open");
  EXPECT_EQ(call_text("open_system_updater"), "ok null");
  // The command can answer before the started tool has recorded its call, so the record is polled
  // for. The assertions stop the test before the first call is read from an empty list.
  ASSERT_TRUE(test::eventually([&] { return !tools.calls("open").empty(); }));
  ASSERT_EQ(tools.calls("open").size(), 1u);
  EXPECT_EQ(tools.calls("open")[0].argv,
            (std::vector<std::string>{"x-apple.systempreferences:com.apple.preferences.softwareupdate"}));
  tools.remove("open");
  // A tool that cannot be started must still be reported, even though a started one is not waited
  // for. Only the prefix is checked, not the wording.
  EXPECT_TRUE(call_text("open_system_updater").starts_with("err "));
}

}  // namespace
}  // namespace kb
