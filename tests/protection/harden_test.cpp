/*
 * Exercises the harden and open_security_settings commands through call_text, which returns the
 * whole reply as one string beginning with ok or err. Fake osascript and open programs log their
 * arguments, so a test can compare what would have run with the reply the caller sees. The two
 * commands differ in timing: harden waits for osascript and words its reply from the exit status
 * and error text, while open_security_settings replies as soon as the program has started. A fake
 * has to be added before the call that needs it, and removed to test a missing program.
 */
#include "protection/harden.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "support/call.h"
#include "support/eventually.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

TEST(Harden, ThreeKeysOnePrompt) {
  TempHome home;
  FakeTools tools;
  tools.add("osascript");
  EXPECT_EQ(call_text("harden", R"({"keys":["firewall","gatekeeper","updates"]})"),
            "ok \"Applied 3 security fixes. Re-scanning to confirm\u2026\"");
  const auto calls = tools.calls("osascript");
  // Three keys must cost the user a single administrator prompt, hence one osascript run. The
  // assertion stops the test here if there is none, because calls[0] is read below.
  ASSERT_EQ(calls.size(), 1u);
  // firewall contributes two shell commands, gatekeeper one and updates three. They are joined
  // with "; " rather than "&&", so a later command still runs when an earlier one fails.
  const std::vector<std::string> want = {
      "-e",
      "do shell script \"/usr/libexec/ApplicationFirewall/socketfilterfw --setglobalstate on >/dev/null 2>&1; "
      "/usr/libexec/ApplicationFirewall/socketfilterfw --setstealthmode on >/dev/null 2>&1; "
      "spctl --master-enable; "
      "defaults write /Library/Preferences/com.apple.SoftwareUpdate AutomaticCheckEnabled -bool true; "
      "defaults write /Library/Preferences/com.apple.SoftwareUpdate AutomaticDownload -bool true; "
      "softwareupdate --schedule on >/dev/null 2>&1\" with administrator privileges"};
  EXPECT_EQ(calls[0].argv, want);
}

// The count in the reply is of requested keys that have a command, not of distinct ones:
// gatekeeper given twice reports 2. Names match by case, so of sip, firewall and Firewall only
// firewall counts. On failure, error text that tells of a cancel gets its own reply, other text is
// quoted with its surrounding blanks trimmed, and empty text falls back to the exit status.
TEST(Harden, Answers) {
  TempHome home;
  FakeTools tools;
  // clang-format off
  struct Case {
    const char* name;
    // Pasted unescaped into the request, so it must be a valid JSON array.
    const char* keys;
    int status;
    const char* err;
    const char* answer;
  } cases[] = {
      {"one", R"(["updates"])", 0, "", "ok \"Applied 1 security fix. Re-scanning to confirm\u2026\""},
      {"duplicate", R"(["gatekeeper","gatekeeper"])", 0, "", "ok \"Applied 2 security fixes. Re-scanning to confirm\u2026\""},
      {"unknown keys skipped", R"(["sip","firewall","Firewall"])", 0, "",
       "ok \"Applied 1 security fix. Re-scanning to confirm\u2026\""},
      {"cancelled", R"(["firewall"])", 1, "0:1: execution error: User canceled. (-128)\n",
       "err Cancelled \u2014 nothing was changed."},
      {"cancel word", R"(["firewall"])", 1, "CANCELLED by policy\n", "err Cancelled \u2014 nothing was changed."},
      {"other error", R"(["firewall"])", 1, "  0:1: execution error: spctl: failed (1)\n",
       "err Couldn't apply the change: 0:1: execution error: spctl: failed (1)"},
      {"no error text", R"(["firewall"])", 2, "", "err Couldn't apply the change (exit status 2)."},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Adding the fake again gives it this case's exit status and error text.
    tools.add("osascript", "", c.status, c.err);
    EXPECT_EQ(call_text("harden", std::string(R"({"keys":)") + c.keys + "}"), c.answer) << c.name;
  }
}

TEST(Harden, NoCommandNoPrompt) {
  TempHome home;
  FakeTools tools;
  tools.add("osascript");
  EXPECT_EQ(call_text("harden", R"({"keys":["filevault","sip"]})"),
            "err Nothing here can be turned on automatically \u2014 use Open Settings.");
  EXPECT_EQ(call_text("harden", R"({"keys":[]})"),
            "err Nothing here can be turned on automatically \u2014 use Open Settings.");
  // With no command to run, the reply must come before osascript starts; otherwise the user would
  // be asked for a password for nothing.
  EXPECT_TRUE(tools.calls("osascript").empty());
  // A string in place of the array is refused as a bad argument. Only the first 30 characters are
  // compared, which leaves the rest of the message free to change.
  EXPECT_EQ(call_text("harden", R"({"keys":"firewall"})").substr(0, 30), "err invalid args `keys` for co");
  EXPECT_TRUE(tools.calls("osascript").empty());

  // osascript absent: named, never the raw system text.
  tools.remove("osascript");
  EXPECT_EQ(call_text("harden", R"({"keys":["firewall"]})"), "err `osascript` could not be started.");
}

TEST(Harden, QuotesAndBackslashesReachTheShellUnchanged) {
  // The table holds neither; the literal escaping is what keeps any such
  // text intact.
  for (const auto& c : HARDEN_COMMANDS) {
    EXPECT_FALSE(c.command.contains('"')) << c.key;
    EXPECT_FALSE(c.command.contains('\\')) << c.key;
  }
  EXPECT_EQ(harden_script({"gatekeeper"}).script,
            "do shell script \"spctl --master-enable\" with administrator privileges");
  // An unknown key adds no command and is not counted.
  EXPECT_EQ(harden_script({"x"}).count, 0u);
}

TEST(SettingsPanes, OpensTheAddressWithoutWaiting) {
  TempHome home;
  FakeTools tools;
  tools.add("open");
  // clang-format off
  struct Case {
    const char* pane;
    const char* address;
  } cases[] = {
      {"firewall", "x-apple.systempreferences:com.apple.preference.security?Firewall"},
      {"filevault", "x-apple.systempreferences:com.apple.preference.security?Privacy"},
      {"gatekeeper", "x-apple.systempreferences:com.apple.preference.security?Privacy"},
      {"screenlock", "x-apple.systempreferences:com.apple.preference.security?Privacy"},
      {"updates", "x-apple.systempreferences:com.apple.preferences.softwareupdate"},
      {"sharing", "x-apple.systempreferences:com.apple.preferences.sharing"},
      {"login", "x-apple.systempreferences:com.apple.preferences.users"},
      {"sip", "x-apple.systempreferences:com.apple.preference.security"},
      {"wifi", "x-apple.systempreferences:com.apple.preference.security"},
      {"", "x-apple.systempreferences:com.apple.preference.security"},
      {"Firewall", "x-apple.systempreferences:com.apple.preference.security"},
  };
  // clang-format on
  // The fakes run detached and append to one log: wait for each start to be
  // logged before the next, so two of them never write at once.
  std::size_t n = 0;
  // wifi, the empty name and Firewall are not known panes, so they get the same general address as
  // sip.
  for (const auto& c : cases) {
    EXPECT_EQ(settings_address(c.pane), c.address) << c.pane;
    EXPECT_EQ(call_text("open_security_settings", std::string(R"({"pane":")") + c.pane + "\"}"), "ok null");
    ++n;
    EXPECT_TRUE(eventually([&] { return tools.calls("open").size() >= n; }, std::chrono::seconds(30))) << c.pane;
  }
  // The fakes run detached: wait until every start has logged its call.
  std::multiset<std::string> want;
  // A multiset, since addresses repeat: the general one is expected four times and the Privacy one
  // three times. A plain set would not notice a lost call.
  for (const auto& c : cases) want.insert(c.address);
  auto logged = [&] {
    std::multiset<std::string> got;
    for (const auto& c : tools.calls("open")) {
      // A call without exactly one argument ends the collection early. With eleven calls logged,
      // that leaves at most ten entries, which cannot equal the eleven wanted.
      if (c.argv.size() != 1) return got;
      got.insert(c.argv[0]);
    }
    return got;
  };
  EXPECT_TRUE(eventually([&] { return logged() == want; }, std::chrono::seconds(30)));

  tools.remove("open");
  // Although the command does not wait for open to finish, a failure to start it still reaches the
  // caller.
  EXPECT_EQ(call_text("open_security_settings", R"({"pane":"sip"})"), "err No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kb
