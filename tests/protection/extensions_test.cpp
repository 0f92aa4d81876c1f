/*
 * Checks the reading of two listings, system extensions from systemextensionsctl and kernel
 * extensions from kextstat, and the call that joins them. The parsers take plain text and return
 * either a list, which may be empty, or nullopt when the listing was not whole; one bad row spoils
 * all of it. The last test runs both tools as fakes, systemextensionsctl first, and shows that a
 * failure of either one fails the joined answer.
 */
#include "protection/extensions.h"

#include <gtest/gtest.h>

#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

// The count of 4 covers the rows of both sections, Apple's own included, though that one is not
// reported. The rows also vary on purpose: doubled brackets, a CRLF ending, blank marks in the
// first columns and trailing blanks.
constexpr const char* kSysext =
    "4 extension(s)\n"
    "--- com.apple.system_extension.network_extension\n"
    "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n"
    "*\t*\tABCDE12345\tcom.example.net (1.2/3)\tExample Net\t[activated enabled]\n"
    "*\t*\t-\tcom.other.filter (2.0/1)\tTenLetters\t[[activated waiting for user]]\r\n"
    "\t*\tABCDE12345\tcom.apple.foo (1/1)\tApple Thing\t[activated enabled]\n"
    "--- com.apple.system_extension.endpoint_security\n"
    "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n"
    "  \t \t-\ta.b.c (1.0b4/7)\tPlain\t[terminated waiting to uninstall on reboot]  \n"
    "\n";

TEST(Extensions, SystemExtensionLines) {
  // clang-format off
  const std::vector<SysExtItem> want = {
      {"com.example.net", "System extension \u00b7 team ABCDE12345 \u00b7 activated enabled", "System Extension"},
      // The team piece is "-": a later ten-letter piece is taken as the team.
      {"com.other.filter", "System extension \u00b7 team TenLetters \u00b7 activated waiting for user",
       "System Extension"},
      {"a.b.c", "System extension \u00b7 terminated waiting to uninstall on reboot", "System Extension"},
  };
  // clang-format on
  EXPECT_EQ(parse_sysext_list(kSysext), want);
  // A count of zero with no rows is a whole listing with nothing in it, which must stay distinct
  // from nullopt.
  EXPECT_EQ(parse_sysext_list("0 extension(s)\n"), std::vector<SysExtItem>{});
}

TEST(Extensions, SystemExtensionListingReadWhole) {
  // A good row: behind a count of 1 it would be accepted, so a case built on it fails only for the
  // one thing it changes.
  const std::string row = "*\t*\tABCDE12345\tcom.example.net (1.2/3)\tNet\t[activated enabled]\n";
  // clang-format off
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no count line", row},
      {"the count in words", "one extension(s)\n" + row},
      {"fewer rows than counted", "2 extension(s)\n" + row},
      {"more rows than counted", "0 extension(s)\n" + row},
      {"cut in the middle of a row", "1 extension(s)\n*\t*\tABCDE12345\tcom.exam"},
      {"cut before the final line break", "1 extension(s)\n" + row.substr(0, row.size() - 1)},
      {"a row without its version", "1 extension(s)\n*\t*\tABCDE12345\tcom.example.net\tNet\t[activated enabled]\n"},
      {"a version in words", "1 extension(s)\n*\t*\tABCDE12345\tcom.example.net (one.two/three)\tNet\t[activated]\n"},
      {"a row without its state", "1 extension(s)\n*\t*\tABCDE12345\tcom.example.net (1.2/3)\tNet\n"},
      {"a line that is no row", "1 extension(s)\n" + row + "lonely.piece.only\n"},
      {"text of another tool", "usage: systemextensionsctl list\n"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(parse_sysext_list(c.text), std::nullopt) << c.what;
}

constexpr const char* kKextstat =
    "Index Refs Address            Size       Wired      Name (Version) UUID <Linked Against>\n"
    "    1  142 0                  0          0          com.apple.kpi.bsd (20.6.0) 1A2B <>\n"
    "+12    0 0xffffff7f8 0x5000 0x5000 com.example.driver (1.0) 3C4D <8 6 5 3 1>\n"
    "   13    0 0xffffff7f8 0x5000 0x5000 com.other.vendor (2.0) 5E6F <com.apple.iokit 5>\n"
    " 4294967295\t1 0 0 0 com.max.ok (1d7)\n";

TEST(Extensions, KernelExtensionLines) {
  // clang-format off
  const std::vector<SysExtItem> want = {
      {"com.example.driver", "Loaded kernel extension \u2014 runs with deep system access", "Kernel Extension"},
      {"com.max.ok", "Loaded kernel extension \u2014 runs with deep system access", "Kernel Extension"},
  };
  // clang-format on
  EXPECT_EQ(parse_kextstat(kKextstat), want);
  // Apple's own are always loaded: the listing has a row at least.
  EXPECT_EQ(parse_kextstat("    1  142 0 0 0 com.apple.kpi.bsd (20.6.0) 1A2B <>\n"), std::vector<SysExtItem>{});
  // The newer kextstat runs kmutil, which says so first.
  EXPECT_EQ(parse_kextstat("Executing: /usr/bin/kmutil showloaded --list-only\n"
                           "No variant specified, falling back to release\n"
                           "    1  142 0 0 0 com.apple.kpi.bsd (22.1.0) 1A2B <>\n"),
            std::vector<SysExtItem>{});
}

TEST(Extensions, KernelExtensionListingReadWhole) {
  // A good row put in front of most bad ones, so nullopt there shows that the parser does not hand
  // back the part it could read.
  const std::string apple = "    1  142 0 0 0 com.apple.kpi.bsd (20.6.0) 1A2B <>\n";
  // clang-format off
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"the heading alone", "Index Refs Address Size Wired Name (Version) UUID <Linked Against>\n"},
      {"cut in the middle of a row", apple + "   12    0 0 0 0 com.exam"},
      {"cut before the final line break", apple.substr(0, apple.size() - 1)},
      {"five pieces", apple + "   14    0 0xffffff7f8 0x5000 com.five.pieces\n"},
      {"no version", apple + "   15    1 0xffffff7f8 0x5000 0x5000 com.example.x 1A2B <>\n"},
      {"an identifier without dots", apple + "   15    1 0xffffff7f8 0x5000 0x5000 nodots (1.0)\n"},
      {"an index that is a dash", apple + "    -    1 0 0 0 com.dash.x (1)\n"},
      {"a lone plus", apple + "    +    1 0 0 0 com.plus.x (1)\n"},
      {"an index over 32 bits", apple + " 4294967296 1 0 0 0 com.too.big (1)\n"},
      {"numbers in words", "    one  many zero zero zero com.example.driver (one.zero) 1A2B <>\n"},
      {"a heading after rows", apple + "Index Refs Address Size Wired Name (Version) UUID <Linked Against>\n"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(parse_kextstat(c.text), std::nullopt) << c.what;
}

TEST(Extensions, AuditJoinsBothToolsInOrder) {
  FakeTools tools;
  // Neither tool exists yet, and the error names the one that is started first.
  EXPECT_EQ(call_text("system_extensions"), "err `systemextensionsctl` could not be started.");

  tools.add("systemextensionsctl", kSysext);
  // The first listing is readable now, yet it is not returned alone: half an answer counts as
  // none.
  EXPECT_EQ(call_text("system_extensions"), "err `kextstat` could not be started.");
  tools.add("kextstat", kKextstat);
  const auto items = system_extensions().value();
  // Three system extensions, then two kernel extensions, so index 3 is the first kernel one.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].name, "com.example.net");
  EXPECT_EQ(items[2].name, "a.b.c");
  EXPECT_EQ(items[3].name, "com.example.driver");
  EXPECT_EQ(tools.calls("systemextensionsctl")[0].argv, (std::vector<std::string>{"list"}));
  EXPECT_EQ(tools.calls("kextstat")[0].argv, (std::vector<std::string>{"-l"}));

  // A cut or refused listing is no answer: nothing of it is shown.
  tools.add("kextstat", std::string(kKextstat).substr(0, 200));
  EXPECT_EQ(call_text("system_extensions"), "err `kextstat` gave an answer that could not be read.");
  // The listing is complete, but exit 1 outweighs it and the tool's own message is passed on.
  tools.add("kextstat", kKextstat, 1, "kextstat: not permitted\n");
  EXPECT_EQ(call_text("system_extensions"), "err `kextstat` failed: kextstat: not permitted");
  // 150 characters end inside the first row. kextstat is still set to fail here, so the message
  // also shows that the first tool's error is the one reported.
  tools.add("systemextensionsctl", std::string(kSysext).substr(0, 150));
  EXPECT_EQ(call_text("system_extensions"), "err `systemextensionsctl` gave an answer that could not be read.");
}

}  // namespace
}  // namespace kb
