#include "protection/extensions.h"

#include <gtest/gtest.h>

#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

constexpr const char* kSysext =
    "3 extension(s)\n"
    "--- com.apple.system_extension.network_extension\n"
    "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n"
    "*\t*\tABCDE12345\tcom.example.net (1.2/3)\tExample Net\t[activated enabled]\n"
    "*\t*\t-\tcom.other.filter (2.0/1)\tTenLetters\t[[activated waiting for user]]\r\n"
    "\t*\tABCDE12345\tcom.apple.foo (1/1)\tApple Thing\t[activated enabled]\n"
    "*\t*\t-\tnoident\tDisplay\t[x]\n"
    "  *\t \t-\ta.b.c  \n"
    "lonely.piece.only\n"
    "\n";

TEST(Extensions, SystemExtensionLines) {
  // clang-format off
  const std::vector<SysExtItem> want = {
      {"com.example.net", "System extension \u00b7 team ABCDE12345 \u00b7 activated enabled", "System Extension"},
      // The team piece is "-": a later ten-letter piece is taken as the team.
      {"com.other.filter", "System extension \u00b7 team TenLetters \u00b7 activated waiting for user",
       "System Extension"},
      {"a.b.c", "System extension", "System Extension"},
  };
  // clang-format on
  EXPECT_EQ(parse_sysext_list(kSysext), want);
  // Only the tool's own listing is read: its count line is always there.
  EXPECT_EQ(parse_sysext_list("0 extension(s)\n"), std::vector<SysExtItem>{});
  EXPECT_EQ(parse_sysext_list(""), std::nullopt);
  EXPECT_EQ(parse_sysext_list("*\t*\tABCDE12345\tcom.example.net (1.2/3)\tNet\t[activated enabled]\n"), std::nullopt);
}

constexpr const char* kKextstat =
    "Index Refs Address            Size       Wired      Name (Version) UUID <Linked Against>\n"
    "    1  142 0                  0          0          com.apple.kpi.bsd (20.6.0) 1A2B <>\n"
    "+12    0 0xffffff7f8 0x5000 0x5000 com.example.driver (1.0) 3C4D <8 6 5 3 1>\n"
    "   13    0 0xffffff7f8 0x5000 0x5000 com.other.vendor (2.0) 5E6F <com.apple.iokit 5>\n"
    "   14    0 0xffffff7f8 0x5000 com.five.pieces\n"
    "   15    1 0xffffff7f8 0x5000 0x5000 nodots (1.0)\n"
    "    -    1 0 0 0 com.dash.x (1)\n"
    "    +    1 0 0 0 com.plus.x (1)\n"
    " 4294967296 1 0 0 0 com.too.big (1)\n"
    " 4294967295\t1 0 0 0 com.max.ok (1)";

TEST(Extensions, KernelExtensionLines) {
  // clang-format off
  const std::vector<SysExtItem> want = {
      {"com.example.driver", "Loaded kernel extension \u2014 runs with deep system access", "Kernel Extension"},
      {"com.max.ok", "Loaded kernel extension \u2014 runs with deep system access", "Kernel Extension"},
  };
  // clang-format on
  EXPECT_EQ(parse_kextstat(kKextstat), want);
  // Apple's own are always loaded: a text without one kext line is no listing.
  EXPECT_EQ(parse_kextstat("    1  142 0 0 0 com.apple.kpi.bsd (20.6.0) 1A2B <>\n"), std::vector<SysExtItem>{});
  EXPECT_EQ(parse_kextstat(""), std::nullopt);
  EXPECT_EQ(parse_kextstat("Index Refs Address Size Wired Name (Version) UUID <Linked Against>\n"), std::nullopt);
}

TEST(Extensions, AuditJoinsBothToolsInOrder) {
  FakeTools tools;
  EXPECT_EQ(call_text("system_extensions"), "err `systemextensionsctl` could not be started.");

  tools.add("systemextensionsctl", kSysext);
  EXPECT_EQ(call_text("system_extensions"), "err `kextstat` could not be started.");
  tools.add("kextstat", kKextstat);
  const auto items = system_extensions().value();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].name, "com.example.net");
  EXPECT_EQ(items[2].name, "a.b.c");
  EXPECT_EQ(items[3].name, "com.example.driver");
  EXPECT_EQ(tools.calls("systemextensionsctl")[0].argv, (std::vector<std::string>{"list"}));
  EXPECT_EQ(tools.calls("kextstat")[0].argv, (std::vector<std::string>{"-l"}));
}

}  // namespace
}  // namespace kb
