#include "protection/security_checkup.h"

#include <gtest/gtest.h>

#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

TEST(SecurityCheckup, FirewallDigits) {
  struct Case {
    const char* text;
    bool on;
  } cases[] = {{"2", true},          {"0", false},     {"", false}, {"1\n", true}, {"state 2 then 0", false},
               {"no digits", false}, {"0 or 1", true}, {"3", false}};
  for (const auto& c : cases) EXPECT_EQ(firewall_on(c.text), c.on) << c.text;
}

// The six tools answer as the table says; each line's texts follow. A key
// defaults says does not exist (exit 1) is at its default: off.
TEST(SecurityCheckup, ReadsSixToolsInOrder) {
  TempHome home;
  FakeTools tools;
  tools.add("fdesetup", "FileVault is On.\n");
  tools.add("spctl", "assessments disabled\n");
  tools.add("csrutil", "System Integrity Protection status: disabled.\n");
  tools.add_script("defaults",
                   "case \"$2\" in\n"
                   "  */com.apple.alf) printf '1\\n';;\n"
                   "  */com.apple.SoftwareUpdate) printf '1\\n';;\n"
                   "  *) printf 'The domain/default pair of (com.apple.screensaver, askForPassword) does not "
                   "exist\\n' >&2; exit 1;;\n"
                   "esac");
  const auto items = security_checkup();
  ASSERT_EQ(items.size(), 6u);
  // clang-format off
  const std::vector<SecurityItem> want = {
      {"filevault", "FileVault disk encryption", "On", true, "Your startup disk is encrypted."},
      {"firewall", "Application Firewall", "On", true, "Incoming connections are filtered."},
      {"gatekeeper", "Gatekeeper", "Off", false,
       "Gatekeeper is off \u2014 apps from unidentified developers can run freely."},
      {"sip", "System Integrity Protection", "Off", false, "SIP is disabled \u2014 system files are unprotected."},
      {"updates", "Automatic update checks", "On", true, "macOS checks for security updates automatically."},
      {"screenlock", "Require password after sleep", "Off", false,
       "Require a password after sleep in System Settings \u2192 Lock Screen."},
  };
  // clang-format on
  EXPECT_EQ(items, want);
  const auto d = tools.calls("defaults");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].argv, (std::vector<std::string>{"read", "/Library/Preferences/com.apple.alf", "globalstate"}));
  EXPECT_EQ(d[1].argv, (std::vector<std::string>{"read", "/Library/Preferences/com.apple.SoftwareUpdate",
                                                 "AutomaticCheckEnabled"}));
  EXPECT_EQ(d[2].argv, (std::vector<std::string>{"read", "com.apple.screensaver", "askForPassword"}));
  EXPECT_EQ(tools.calls("spctl")[0].argv, std::vector<std::string>{"--status"});
}

TEST(SecurityCheckup, SubstringRules) {
  TempHome home;
  FakeTools tools;
  tools.add("fdesetup", "Encryption in progress: Percent completed = 40\n");
  tools.add("spctl", "Assessments Enabled\n");
  tools.add("csrutil", "Configuration:\n  Kext Signing: disabled\n  Filesystem Protections: enabled\n");
  tools.add("defaults", "11\n");
  const auto items = security_checkup();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].status, "Off");
  EXPECT_EQ(items[1].status, "On");  // last digit 1
  EXPECT_EQ(items[2].status, "On");
  EXPECT_EQ(items[3].status, "On");
  EXPECT_EQ(items[4].status, "Off");  // not exactly "1"
}

// A line is judged only from an answer of its tool: without the tools, with
// a failing defaults, or with texts that are none of the tools' answers,
// every line is not checked and says why.
TEST(SecurityCheckup, NoAnswerNoVerdict) {
  TempHome home;
  FakeTools tools;
  const char* keys[] = {"filevault", "firewall", "gatekeeper", "sip", "updates", "screenlock"};
  const char* programs[] = {"fdesetup", "defaults", "spctl", "csrutil", "defaults", "defaults"};
  const auto text = call_text("security_checkup");
  EXPECT_TRUE(text.starts_with(
      R"(ok [{"key":"filevault","label":"FileVault disk encryption","status":"Not checked","ok":false,"detail":"Couldn't check )"
      "\u2014"
      R"( `fdesetup` could not be started."})"))
      << text;
  auto items = security_checkup();
  ASSERT_EQ(items.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(items[i], not_checked_line(keys[i], items[i].label, not_started_text(programs[i]))) << keys[i];
  }

  tools.add("fdesetup", "Usage: fdesetup <verb> <options>\n", 0);
  tools.add("spctl", "");
  tools.add("csrutil", "\x01\xff\n");
  tools.add("defaults", "", 2, "2024-05-01 defaults[42:7] Could not open the domain\nmore\n");
  items = security_checkup();
  ASSERT_EQ(items.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const bool defaults = std::string_view(programs[i]) == "defaults";
    EXPECT_EQ(items[i].status, kNotChecked) << keys[i];
    EXPECT_FALSE(items[i].ok) << keys[i];
    EXPECT_EQ(items[i].detail,
              couldnt_check(defaults ? "`defaults` failed: 2024-05-01 defaults[42:7] Could not open the domain"
                                     : unreadable_text(programs[i])))
        << keys[i];
  }
  // A value that is not a number is no answer either.
  tools.add("defaults", "yes\n");
  EXPECT_EQ(security_checkup()[4].detail, couldnt_check(unreadable_text("defaults")));

  // Answers cut short, nothing printed with exit 0, an exit status the tool
  // does not give with its answer: no verdict, on or off.
  tools.add("fdesetup", "FileVault is O");
  tools.add("spctl", "assessments enabled\n", 2);
  tools.add("csrutil", "System Integrity Protection status: enab");
  tools.add("defaults", "");
  items = security_checkup();
  ASSERT_EQ(items.size(), 6u);
  for (const auto& i : items) EXPECT_EQ(i.status, kNotChecked) << i.key;
  EXPECT_EQ(items[0].detail, couldnt_check(unreadable_text("fdesetup")));
  EXPECT_EQ(items[1].detail, couldnt_check(unreadable_text("defaults")));
  EXPECT_EQ(items[2].detail, couldnt_check("`spctl` failed: assessments enabled"));
  EXPECT_EQ(items[3].detail, couldnt_check(unreadable_text("csrutil")));
  tools.add("defaults", "1");
  EXPECT_EQ(security_checkup()[4].detail, couldnt_check(unreadable_text("defaults")));
  // spctl answers "disabled" with exit status 1.
  tools.add("spctl", "assessments disabled\n", 1);
  EXPECT_EQ(security_checkup()[2].status, "Off");
}

}  // namespace
}  // namespace kb
