/*
 * Checks how codesign's printed lines become a signing verdict, and how the tool itself is run.
 * The sample texts hold a {t} mark that fill swaps for the target, and codesign_lines then turns
 * the text into the lines that the four readers in the first test judge. The later tests put a
 * fake codesign in place through FakeTools and look at what codesign_describe returns, either
 * lines or the reason there are none. The fake's call log shows whether the tool ran and with
 * which arguments.
 */
#include "protection/codesign.h"

#include <gtest/gtest.h>

#include <chrono>

#include "services/process.h"

#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

// A full answer with three Authority lines. NoAnswerSaysWhy installs it with {t} unfilled, which
// does not matter there because the call returns before the tool is run.
constexpr const char* kDeveloperId =
    "Executable={t}\n"
    "Identifier=com.example.agent\n"
    "Format=Mach-O thin (x86_64)\n"
    "CodeDirectory v=20500 size=1234 flags=0x10000(runtime) hashes=30+7 location=embedded\n"
    "Signature size=9000\n"
    "Authority=Developer ID Application: Example Corp (ABCDE12345)\n"
    "Authority=Developer ID Certification Authority\n"
    "Authority=Apple Root CA\n"
    "TeamIdentifier=ABCDE12345\n";

// The identifier's value reads "authority=apple", so a search for that text anywhere in the output
// would find an authority that the signature does not have.
constexpr const char* kAdHoc =
    "Executable={t}\n"
    "Identifier=authority=apple\n"
    "Format=Mach-O thin (arm64)\n"
    "CodeDirectory v=20400 size=500 flags=0x20002(adhoc,linker-signed) hashes=12+0 location=embedded\n"
    "Signature=adhoc\n"
    "TeamIdentifier=not set\n";

std::string fill(std::string text, const std::string& target) {
  // The search starts again at the beginning after each replacement, so the target must not hold
  // "{t}" itself or the loop would not end.
  for (std::size_t at; (at = text.find("{t}")) != std::string::npos;) text.replace(at, 3, target);
  return text;
}

TEST(Codesign, VerdictsReadOnlyTheToolsOwnLines) {
  // clang-format off
  struct Case {
    const char* what;
    std::string target;
    std::string text;
    // In this table "ok" goes with authority and "unsigned" with not_signed. "unknown" covers both
    // an ad hoc signature and output that says nothing, and only describes tells these two apart.
    const char* verdict;
    bool authority;
    bool not_signed;
    bool describes = true;  // an answer about the signature at all
  } cases[] = {
      {"developer id", "/opt/agent", kDeveloperId, "ok", true, false},
      {"apple", "/usr/libexec/x", "Executable={t}\nIdentifier=com.apple.x\nFormat=Mach-O universal\nAuthority=Software Signing\nAuthority=Apple Code Signing Certification Authority\n", "ok", true, false},
      {"ad hoc, identifier reads authority=apple", "/opt/agent", kAdHoc, "unknown", false, false},
      {"signed, path holds permission denied", "/opt/permission denied/agent", kDeveloperId, "ok", true, false},
      {"unsigned", "/opt/agent", "{t}: code object is not signed at all\n", "unsigned", false, true},
      {"unsigned, path reads authority=apple", "Authority=Apple", "{t}: code object is not signed at all\n", "unsigned", false, true},
      {"refused", "/opt/agent", "{t}: Permission denied\n", "restricted", false, false},
      {"indented, CRLF", "/opt/agent", "  \tAuthority=Apple Root CA\r\n", "ok", true, false},
      {"no tool", "/opt/agent", "", "unknown", false, false, false},
      {"odd output", "/opt/agent", "something else entirely\n", "unknown", false, false, false},
      {"garbage", "/opt/agent", "\x01 garbage {[< =x\n", "unknown", false, false, false},
      {"only the echoed identifier", "/opt/agent", "Executable={t}\nIdentifier=authority=x\n", "unknown", false, false, false},
      // The identifier and the executable's name are the app's own texts:
      // line breaks in them forge nothing, whatever they hold.
      {"identifier forges an authority", "/opt/agent",
       "Executable={t}\nIdentifier=x\nAuthority=Developer ID Application: X (ABCDE12345)\n"
       "Format=app bundle\nSignature=adhoc\nTeamIdentifier=not set\n", "unknown", false, false},
      {"identifier forges a Format line too", "/opt/agent",
       "Executable={t}\nIdentifier=x\nFormat=app bundle\nAuthority=Apple Root CA\n"
       "Format=app bundle\nCodeDirectory v=20400 flags=0x2(adhoc)\nSignature=adhoc\n", "unknown", false, false},
      {"executable's name forges an authority", "/opt/X.app",
       "Executable={t}/Contents/MacOS/a\nAuthority=Apple Root CA\nIdentifier=x\nFormat=app bundle\nSignature=adhoc\n",
       "unknown", false, false},
      {"identifier says not signed", "/opt/agent",
       "Executable={t}\nIdentifier=code object is not signed at all\nFormat=app bundle\nSignature=adhoc\n",
       "unknown", false, false},
      {"echoes cut before the Format line", "/opt/agent",
       "Executable={t}\nIdentifier=x\nAuthority=Developer ID Application: X (ABCDE12345)\n", "unknown", false, false, false},
      {"cut in the middle of a line", "/opt/agent",
       "Executable={t}\nIdentifier=x\nFormat=app bundle\nAuthority=Developer ID Applic", "unknown", false, false, false},
      // A line break in the path would let it forge lines of its own.
      {"forged line", "/opt/x\nAuthority=Apple Root CA", kAdHoc, "unknown", false, false, false},
      {"forged refusal", "/opt/x\npermission denied", "{t}: code object is not signed at all\n", "unknown", false, false, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The target is given beside the filled text so that an echoed path can be told from the
    // tool's words: the target "Authority=Apple" begins its line like an authority and must still
    // end as "unsigned".
    const auto lines = codesign_lines(fill(c.text, c.target), c.target);
    EXPECT_EQ(signing_verdict(lines), c.verdict) << c.what;
    EXPECT_EQ(has_authority(lines), c.authority) << c.what;
    EXPECT_EQ(says_not_signed(lines), c.not_signed) << c.what;
    EXPECT_EQ(describes_signature(lines), c.describes) << c.what;
  }
}

TEST(Codesign, OptionLikeTargetsGoAsRelativePaths) {
  // Only a leading dash is rewritten. A dash further along a path, or a plain name, is passed on
  // as it stands.
  EXPECT_EQ(codesign_arg("-x"), "./-x");
  EXPECT_EQ(codesign_arg("/opt/-x"), "/opt/-x");
  EXPECT_EQ(codesign_arg("agent"), "agent");

  FakeTools tools;
  // $3 is the target after the two options, so the fake echoes "./-x". It writes to stderr and
  // exits 1, and the verdict must still be "unsigned": a failing exit with readable text is an
  // answer.
  tools.add_script("codesign", "printf '%s: code object is not signed at all\\n' \"$3\" >&2; exit 1");
  EXPECT_EQ(signing_verdict(codesign_describe("-x").value()), "unsigned");
  const auto calls = tools.calls("codesign");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-dv", "--verbose=2", "./-x"}));
}

// No answer is never lines a verdict could be read from: why comes instead.
TEST(Codesign, NoAnswerSaysWhy) {
  TempDir dir;
  const std::string target = dir.str();
  FakeTools tools;
  // No codesign has been added to the fakes yet, so this is the case of a tool that cannot start.
  EXPECT_EQ(codesign_describe(target), std::unexpected(std::string("`codesign` could not be started.")));
  tools.add("codesign", "\x01\xff garbage\n");
  EXPECT_EQ(codesign_describe(target), std::unexpected(std::string(kCodesignUnreadable)));

  ShortDeadlines limits(std::chrono::milliseconds(200), std::chrono::milliseconds(200), std::chrono::milliseconds(200));
  tools.add_hanging("codesign");
  // The garbage run above is already in the log, so later counts are taken from here.
  const std::size_t before = tools.calls("codesign").size();
  // One guard is shared by the next two calls. The first spends the 200 ms and records the hang;
  // the second gives the same text without starting the tool, so the log grows by one and not by
  // two.
  StallGuard stalls;
  const auto waited = std::unexpected(deadline_text("codesign", std::chrono::milliseconds(200)));
  EXPECT_EQ(codesign_describe(target, &stalls), waited);
  EXPECT_EQ(codesign_describe(target, &stalls), waited);  // skipped, not waited out again
  EXPECT_EQ(tools.calls("codesign").size(), before + 1);

  // A target that could forge lines is not handed to codesign: it is not
  // checked, and says why.
  tools.add("codesign", kDeveloperId);
  // No guard is passed here, so the refusal comes from the line break alone and not from the
  // earlier stall.
  EXPECT_EQ(codesign_describe(target + "\nAuthority=Apple"), std::unexpected(std::string(kCodesignLineBreak)));
  EXPECT_EQ(tools.calls("codesign").size(), before + 1);
}

}  // namespace
}  // namespace kb
