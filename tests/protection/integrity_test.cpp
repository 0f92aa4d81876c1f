/*
 * Tests integrity_audit, which reports trusted certificates first and Chrome's default search
 * engine second. The certificate line is always expected; the search line appears only when
 * Chrome's preferences name an engine or when they exist but cannot be read. A fake security
 * program stands in for the two trust domains, told apart by the -d argument, and a preferences
 * file in a temporary home supplies the engine. The cases keep three outcomes distinct: nothing
 * found, something found and not checked.
 */
#include "protection/integrity.h"

#include <gtest/gtest.h>

#include "protection/security_checkup.h"

#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

constexpr const char* kPrefs = "Library/Application Support/Google/Chrome/Default/Preferences";

// The name goes into the JSON without escaping, so a quote or backslash in it would break the
// document. Raw bytes pass through too, which the case that is not UTF-8 relies on.
std::string prefs_with(std::string_view name) {
  return R"({"profile":{},"default_search_provider_data":{"template_url_data":{"short_name":")" + std::string(name) +
         R"(","keyword":"x"}}})";
}

TEST(Integrity, CertsAndSearch) {
  TempHome home;
  FakeTools tools;
  // The administrator domain lists two certificates and the user domain one, which gives the 3
  // expected below. "Certificate list" and a bare "Cert" are there to catch a count that only
  // looks at the first letters; one line also ends in a carriage return.
  tools.add_script(
      "security",
      "if [ \"$2\" = -d ]; then printf 'Number of trusted certs = 2\\nCert 0: Corp CA\\n   Cert 1: Proxy\\n"
      "Certificate list\\n'; else printf 'Number of trusted certs = 1\\nCert 0: Mine\\r\\nCert\\n'; fi");
  home.file(kPrefs, prefs_with("Yahoo! Search"));
  auto items = integrity_audit();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (SecurityItem{"certs", "Custom trusted certificates", "3", false,
                                    "A custom root certificate is trusted. Unless your employer or VPN added it, "
                                    "this can let someone read your encrypted traffic."}));
  EXPECT_EQ(items[1], (SecurityItem{"search", "Chrome default search", "Yahoo! Search", true,
                                    "Chrome searches go through Yahoo! Search \u2014 a recognized engine."}));
  // Both domains must be asked, the administrator's first. Leaving out -d selects the user domain.
  const auto calls = tools.calls("security");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"dump-trust-settings", "-d"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"dump-trust-settings"}));

  // The same file is overwritten, so the next audit must read it afresh.
  home.file(kPrefs, prefs_with("SearchBaron"));
  items = integrity_audit();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1], (SecurityItem{"search", "Chrome default search", "SearchBaron", false,
                                    "Chrome's search engine is set to \u201cSearchBaron\u201d, which isn't a "
                                    "well-known provider \u2014 a common sign of a search hijacker."}));
  // Known engines are recognized whatever the case of their letters.
  EXPECT_TRUE(search_line("DUCKDUCKGO").ok);
}

TEST(Integrity, CertsLineAloneWhenTheNameCannotBeRead) {
  TempHome home;
  FakeTools tools;
  // No trust settings at all: security says so and exits 1.
  tools.add("security", "", 1, "SecTrustSettingsCopyCertificates: No Trust Settings were found.\n");
  // clang-format off
  struct Case {
    const char* name;
    std::string prefs;  // "" = no file
    // Well-formed preferences without a usable name, or no file at all, add no line. Preferences
    // that cannot be parsed do, because an engine may be set there that was not seen. The
    // truncated case ends after 40 characters, in the middle of a key; the deeply nested one must
    // be refused without exhausting the stack.
    bool said;          // a "Not checked" search line
  } cases[] = {
      {"no file", "", false},
      {"empty name", prefs_with(""), false},
      {"name not a string", R"({"default_search_provider_data":{"template_url_data":{"short_name":7}}})", false},
      {"truncated", prefs_with("Bing").substr(0, 40), true},
      {"not UTF-8", prefs_with("B\xffing"), true},
      {"100000 deep", std::string(100000, '[') + std::string(100000, ']'), true},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Clears the file left by the previous case; removing one that does not exist is no error.
    std::filesystem::remove(home / kPrefs);
    if (!c.prefs.empty()) home.file(kPrefs, c.prefs);
    const auto items = integrity_audit();
    ASSERT_EQ(items.size(), c.said ? 2u : 1u) << c.name;
    // The exit status of 1 does not matter here: the message about missing trust settings is a
    // real answer from both domains, so the line reads "None".
    EXPECT_EQ(items[0].status, "None") << c.name;
    EXPECT_TRUE(items[0].ok) << c.name;
    if (c.said) {
      EXPECT_EQ(items[1], not_checked_line("search", "Chrome default search",
                                           "~/" + std::string(kPrefs) + " could not be read as Chrome's preferences."))
          << c.name;
    }
  }
  // Root is not held back by permission bits, so the refusal could not be produced.
  if (!running_as_root()) {
    home.file(kPrefs, prefs_with("SearchBaron"));
    std::filesystem::permissions(home / "Library/Application Support/Google/Chrome/Default",
                                 std::filesystem::perms::none);
    const auto items = integrity_audit();
    // Access is restored before the assertions. A failed ASSERT leaves the test at once and would
    // otherwise leave the directory locked, and the file written below needs it open as well.
    std::filesystem::permissions(home / "Library/Application Support/Google/Chrome/Default",
                                 std::filesystem::perms::owner_all);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1], not_checked_line(
                            "search", "Chrome default search",
                            "~/" + std::string(kPrefs) + " can't be read. Keelbrix isn't allowed to look inside it."));
  }
  home.file(kPrefs, prefs_with("Bing"));
  ScopedEnv env;
  env.unset("HOME");
  // A readable file naming an engine exists, so the missing search line is due to HOME alone:
  // without it there is no place to look.
  EXPECT_EQ(integrity_audit().size(), 1u);
}

// Certificates are "None" only when both domains answered; what one domain
// lists is reported even when the other gave no answer.
TEST(Integrity, NoneOnlyFromTwoAnswers) {
  TempHome home;
  FakeTools tools;
  // Used where a domain truly has no certificates; the fake prints it to standard error and exits
  // 1.
  const std::string none = "SecTrustSettingsCopyCertificates: No Trust Settings were found.";
  // clang-format off
  struct Case {
    const char* name;
    std::string script;  // the fake's body; $2 is "-d" for the administrator domain
    SecurityItem want;
  } cases[] = {
      {"missing", "", not_checked_line("certs", "Custom trusted certificates", "`security` could not be started.")},
      {"garbage", "printf '\\001 garbage\\n'",
       not_checked_line("certs", "Custom trusted certificates", unreadable_text("security"))},
      {"user domain fails", "[ \"$2\" = -d ] && { echo '" + none + "' >&2; exit 1; }; echo 'huh' >&2; exit 1",
       not_checked_line("certs", "Custom trusted certificates", "`security` failed: huh")},
      {"empty", "exit 0", not_checked_line("certs", "Custom trusted certificates", unreadable_text("security"))},
      {"a listing cut short", "printf 'Number of trusted certs = 2\\nCert 0: A\\nCert 1: Pro'",
       not_checked_line("certs", "Custom trusted certificates", unreadable_text("security"))},
      {"a listing that lost a certificate", "printf 'Number of trusted certs = 2\\nCert 0: A\\n'",
       not_checked_line("certs", "Custom trusted certificates", unreadable_text("security"))},
      {"the number in words", "printf 'Number of trusted certs = zero\\n'",
       not_checked_line("certs", "Custom trusted certificates", unreadable_text("security"))},
      {"listed beside garbage",
       "[ \"$2\" = -d ] && { printf 'Number of trusted certs = 1\\nCert 0: Proxy\\n'; exit 0; }; printf '\\001\\n'",
       {"certs", "Custom trusted certificates", "1", false,
        "A custom root certificate is trusted. Unless your employer or VPN added it, this can let someone read "
        "your encrypted traffic."}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // An empty script stands for a program that is not installed. This differs from the "empty"
    // case, where the program runs, prints nothing and exits 0.
    if (c.script.empty())
      tools.remove("security");
    else
      tools.add_script("security", c.script);
    const auto items = integrity_audit();
    // No preferences are written in this test, so only the certificate line can appear.
    ASSERT_EQ(items.size(), 1u) << c.name;
    // The heading's number is checked against the lines that follow: a heading of 2 with one
    // complete Cert line is unreadable, not a count of 1. When one domain lists a certificate and
    // the other prints garbage, the known one is still reported with status 1.
    EXPECT_EQ(items[0], c.want) << c.name;
  }
}

TEST(Integrity, CountsCertLines) {
  EXPECT_EQ(count_trusted_certs(""), 0u);
  // Only the first line counts. Leading blanks are allowed, but the word must be "Cert" in that
  // case and followed by a space, which rules out "Certificate 1", the bare "Cert" and "cert 1".
  EXPECT_EQ(count_trusted_certs("\tCert 3: x\n Certificate 1\nCert\n cert 1: y\n"), 1u);
}

}  // namespace
}  // namespace kb
