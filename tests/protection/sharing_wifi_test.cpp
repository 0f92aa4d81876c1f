#include "protection/sharing_wifi.h"

#include <gtest/gtest.h>

#include <functional>

#include "protection/security_checkup.h"

#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

constexpr const char* kHeader = "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n";

TEST(Sharing, PortPattern) {
  // clang-format off
  struct Case {
    const char* line;
    const char* port;
    bool listening;
  } cases[] = {
      {"sshd 1 root 3u IPv4 0x1 0t0 TCP *:22 (LISTEN)\n", "22", true},
      {"sshd 1 root 4u IPv6 0x1 0t0 TCP [::1]:22 (LISTEN)\r\n", "22", true},
      {"sshd 1 root 3u IPv4 0x1 0t0 TCP *:2222 (LISTEN)\n", "22", false},
      {"ssh 1 me 3u IPv4 0x1 0t0 TCP 10.0.0.2:22->10.0.0.9:50000 (ESTABLISHED)\n", "22", false},
      {"x 1 me 3u IPv4 0x1 0t0 TCP *:22(LISTEN)\n", "22", false},
      {"", "22", false},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(port_listening(c.line, c.port), c.listening) << c.line;
}

TEST(Sharing, FiveLines) {
  TempHome home;
  FakeTools tools;
  tools.add("lsof", std::string(kHeader) +
                        "ARDAgent 9 root 5u IPv4 0x1 0t0 TCP *:3283 (LISTEN)\n"
                        "cimd 8 root 5u IPv4 0x1 0t0 TCP *:5988 (LISTEN)\n");
  tools.add_script("defaults",
                   "case \"$3\" in\n"
                   "  GuestEnabled) printf '1\\n';;\n"
                   "  autoLoginUser) printf '  alex\\n';;\n"
                   "esac");
  const auto items = sharing_audit();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0],
            (SecurityItem{"sharing", "Remote Login (SSH)", "Off", true, "No remote shell access is exposed."}));
  EXPECT_EQ(items[1].status, "Off");
  EXPECT_EQ(items[2].label, "Remote Management (ARD)");
  EXPECT_EQ(items[2].status, "On");
  EXPECT_FALSE(items[2].ok);
  EXPECT_EQ(items[3], (SecurityItem{"login", "Guest account", "On", false,
                                    "The Guest account is enabled \u2014 anyone can log in without a password."}));
  EXPECT_EQ(items[4], (SecurityItem{"login", "Automatic login", "On", false,
                                    "Your Mac logs in as \u201calex\u201d at startup without a password \u2014 "
                                    "risky if it's lost or stolen."}));
  // One lsof run, through cmd_out, with the listening filter.
  ASSERT_EQ(tools.calls("lsof").size(), 1u);
  EXPECT_EQ(tools.calls("lsof")[0].argv, (std::vector<std::string>{"-nP", "-iTCP", "-sTCP:LISTEN"}));
  EXPECT_EQ(tools.calls("defaults")[0].argv,
            (std::vector<std::string>{"read", "/Library/Preferences/com.apple.loginwindow", "GuestEnabled"}));
}

// The tools' documented answers for "nothing there": lsof finds no
// listening socket (exit 1, nothing printed), defaults finds no key (exit 1,
// "does not exist"). A tool that gives no answer leaves its lines unchecked.
TEST(Sharing, NothingThereVersusNoAnswer) {
  TempHome home;
  FakeTools tools;
  tools.add("lsof", "", 1);
  tools.add("defaults", "", 1,
            "The domain/default pair of (/Library/Preferences/com.apple.loginwindow, autoLoginUser) does not "
            "exist\n");
  auto items = sharing_audit();
  ASSERT_EQ(items.size(), 5u);
  for (const auto& i : items) {
    EXPECT_EQ(i.status, "Off") << i.label;
    EXPECT_TRUE(i.ok) << i.label;
  }
  EXPECT_EQ(items[4].detail, "A password is required at startup.");

  // clang-format off
  struct Case {
    const char* name;
    std::function<void(FakeTools&)> tools;
    std::vector<std::string> details;  // of the five lines; "" = checked
  } cases[] = {
      {"no lsof", [](FakeTools& t) { t.remove("lsof"); },
       {"`lsof` could not be started.", "`lsof` could not be started.", "`lsof` could not be started.", "", ""}},
      {"lsof garbage", [](FakeTools& t) { t.add("lsof", "\x01\xff garbage\n"); },
       {unreadable_text("lsof"), unreadable_text("lsof"), unreadable_text("lsof"), "", ""}},
      {"lsof fails", [](FakeTools& t) { t.add("lsof", "", 2, "lsof: unsupported option\n"); },
       {"`lsof` failed: lsof: unsupported option", "`lsof` failed: lsof: unsupported option",
        "`lsof` failed: lsof: unsupported option", "", ""}},
      {"no defaults", [](FakeTools& t) { t.remove("defaults"); },
       {"", "", "", "`defaults` could not be started.", "`defaults` could not be started."}},
      {"defaults garbage", [](FakeTools& t) { t.add("defaults", "\x01\xff garbage\n"); },
       {"", "", "", unreadable_text("defaults"), unreadable_text("defaults")}},
  };
  // clang-format on
  for (const auto& c : cases) {
    FakeTools fresh;
    fresh.add("lsof", std::string(kHeader));
    fresh.add("defaults", "", 1, "The domain/default pair of (x, y) does not exist\n");
    c.tools(fresh);
    items = sharing_audit();
    ASSERT_EQ(items.size(), 5u) << c.name;
    for (std::size_t i = 0; i < 5; ++i) {
      if (c.details[i].empty()) {
        EXPECT_EQ(items[i].status, "Off") << c.name << " " << items[i].label;
      } else {
        EXPECT_EQ(items[i], not_checked_line(items[i].key, items[i].label, c.details[i])) << c.name;
      }
    }
  }
}

// The automatic-login user is shown only when it is a user name; anything
// else defaults printed with exit 0 (nothing, text, a value cut short) is no
// answer, never a name in the detail.
TEST(Sharing, AutoLoginUserIsANameOrNotChecked) {
  TempHome home;
  FakeTools tools;
  tools.add("lsof", "", 1);
  // clang-format off
  struct Case {
    const char* what;
    const char* user;  // printf's format for autoLoginUser
    const char* status;
    const char* detail;
  } cases[] = {
      {"a user", "alex\\n", "On", "Your Mac logs in as \u201calex\u201d at startup without a password \u2014 risky if "
                               "it's lost or stolen."},
      {"not a name", "garbage {[< no such format\\n", "Not checked", nullptr},
      {"nothing", "", "Not checked", nullptr},
      {"cut short", "ale", "Not checked", nullptr},
      {"two lines", "alex\\nroot\\n", "Not checked", nullptr},
  };
  // clang-format on
  for (const auto& c : cases) {
    tools.add_script("defaults",
                     std::string("case \"$3\" in GuestEnabled) printf '0\\n';; *) printf '") + c.user + "';; esac");
    const auto items = sharing_audit();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[3].status, "Off") << c.what;
    EXPECT_EQ(items[4].status, c.status) << c.what;
    EXPECT_EQ(items[4].detail, c.detail ? std::string(c.detail) : couldnt_check(unreadable_text("defaults"))) << c.what;
  }
}

TEST(Wifi, NetworkBlock) {
  const std::string head = "Wi-Fi:\n  Interfaces:\n    en0:\n      Current Network Information:\n";
  // clang-format off
  struct Case {
    const char* name;
    std::string text;
    SecurityItem want;
  } cases[] = {
      {"strong", head + "        Home Net:\n          PHY Mode: 802.11ac\n          Security: WPA2 Personal\n",
       {"wifi", "Wi-Fi: Home Net", "WPA2 Personal", true,
        "Connected to \u201cHome Net\u201d over WPA2 Personal \u2014 modern encryption."}},
      {"no security line", head + "        Cafe:\r\n",
       {"wifi", "Wi-Fi: Cafe", "Open", false,
        "\u201c" "Cafe\u201d uses weak or no encryption \u2014 avoid sensitive activity and prefer a WPA2/WPA3 "
        "network."}},
      {"WEP", head + "        Old:\n          Security: WEP\n", {"wifi", "Wi-Fi: Old", "WEP", false, ""}},
      {"None", head + "        Old:\n          Security: None\n", {"wifi", "Wi-Fi: Old", "None", false, ""}},
      {"beyond twelve lines",
       head + "        Far:\n" + [] { std::string s; for (int i = 0; i < 11; ++i) s += "          X: y\n"; return s; }() +
           "          Security: WPA3 Personal\n",
       {"wifi", "Wi-Fi: Far", "Open", false, ""}},
      {"twelfth line",
       head + "        Near:\n" + [] { std::string s; for (int i = 0; i < 10; ++i) s += "          X: y\n"; return s; }() +
           "          Security: WPA3 Personal\n",
       {"wifi", "Wi-Fi: Near", "WPA3 Personal", true, ""}},
      {"second block ignored",
       head + "        First:\n          Security: WEP\n      Current Network Information:\n        Second:\n"
              "          Security: WPA2 Personal\n",
       {"wifi", "Wi-Fi: First", "WEP", false, ""}},
      {"header is the last line", head, {"wifi", "Wi-Fi network", "Not on Wi-Fi", true, ""}},
      {"empty name", head + "        ::\n          Security: WPA2\n", {"wifi", "Wi-Fi network", "Not on Wi-Fi", true, ""}},
      {"no tool", "", {"wifi", "Wi-Fi network", "Not on Wi-Fi", true,
                       "You're not connected to a wireless network (or using Ethernet)."}},
  };
  // clang-format on
  for (const auto& c : cases) {
    const auto got = wifi_line(c.text);
    EXPECT_EQ(got.key, c.want.key) << c.name;
    EXPECT_EQ(got.label, c.want.label) << c.name;
    EXPECT_EQ(got.status, c.want.status) << c.name;
    EXPECT_EQ(got.ok, c.want.ok) << c.name;
    if (!c.want.detail.empty()) {
      EXPECT_EQ(got.detail, c.want.detail) << c.name;
    }
  }
}

TEST(Wifi, VpnAndTools) {
  EXPECT_EQ(vpn_line("Available network connection services in the current set (*=enabled):\n"
                     "* (Disconnected)   A  PPP --> L2TP  \"Work\"  [PPP/L2TP]\n"
                     "* (Connected)      B  IPSec  \"Home\"  [IPSec]\n")
                .status,
            "Connected");
  EXPECT_EQ(vpn_line("* (Disconnected)   A  PPP  \"Work\"  [PPP/L2TP]\n").status, "Configured");
  EXPECT_EQ(vpn_line("* (connected) no quotes\n").status, "Off");

  TempHome home;
  FakeTools tools;
  auto items = wifi_audit();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], not_checked_line("wifi", "Wi-Fi network", "`system_profiler` could not be started."));
  EXPECT_EQ(items[1], not_checked_line("vpn", "VPN", "`scutil` could not be started."));
  // system_profiler always prints its Wi-Fi report: nothing at all is no
  // answer, a report of an interface not joined to a network is not on
  // Wi-Fi. scutil always prints its header.
  const std::string nc_head = "Available network connection services in the current set (*=enabled):\n";
  tools.add("system_profiler", "");
  tools.add("scutil", nc_head);
  items = wifi_audit();
  EXPECT_EQ(items[0], not_checked_line("wifi", "Wi-Fi network", unreadable_text("system_profiler")));
  tools.add("system_profiler", "Wi-Fi:\n\n      Interfaces:\n        en0:\n          Status: Off\n");
  items = wifi_audit();
  EXPECT_EQ(items[0].status, "Not on Wi-Fi");
  EXPECT_EQ(items[1],
            (SecurityItem{"vpn", "VPN", "Off", true, "No VPN is configured. Consider one on untrusted networks."}));
  tools.add("scutil", nc_head + "* (Disconnected)  A  PPP  \"Work\"\n");
  EXPECT_EQ(wifi_audit()[1].detail, "A VPN is set up but not currently connected.");
  EXPECT_EQ(tools.calls("scutil")[0].argv, (std::vector<std::string>{"--nc", "list"}));
  tools.add("system_profiler", "\x01\xff garbage\n");
  tools.add("scutil", "* (Connected) \"Work\"\n");
  items = wifi_audit();
  EXPECT_EQ(items[0].detail, couldnt_check(unreadable_text("system_profiler")));
  EXPECT_EQ(items[1].detail, couldnt_check(unreadable_text("scutil")));
}

}  // namespace
}  // namespace kb
