#include "protection/sharing_wifi.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

constexpr const char* kHeader = "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n";

TEST(Sharing, PortPattern) {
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
  for (const auto& c : cases) EXPECT_EQ(port_listening(c.line, c.port), c.listening) << c.line;
}

TEST(Sharing, FiveLines) {
  TempHome home;
  FakeTools tools;
  tools.add("lsof", std::string(kHeader) + "ARDAgent 9 root 5u IPv4 0x1 0t0 TCP *:3283 (LISTEN)\n"
                                          "cimd 8 root 5u IPv4 0x1 0t0 TCP *:5988 (LISTEN)\n");
  tools.add_script("defaults",
                   "case \"$3\" in\n"
                   "  GuestEnabled) printf '1\\n';;\n"
                   "  autoLoginUser) printf '  alex\\n';;\n"
                   "esac");
  const auto items = sharing_audit();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0], (SecurityItem{"sharing", "Remote Login (SSH)", "Off", true, "No remote shell access is exposed."}));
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

TEST(Sharing, MissingKeysAndToolsReadOff) {
  TempHome home;
  FakeTools tools;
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
  tools.remove("defaults");
  items = sharing_audit();
  EXPECT_EQ(items.size(), 5u);
  EXPECT_EQ(items[3].detail, "The Guest account is disabled.");
}

TEST(Wifi, NetworkBlock) {
  const std::string head = "Wi-Fi:\n  Interfaces:\n    en0:\n      Current Network Information:\n";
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
                     "* (Connected)      B  IPSec  \"Home\"  [IPSec]\n").status,
            "Connected");
  EXPECT_EQ(vpn_line("* (Disconnected)   A  PPP  \"Work\"  [PPP/L2TP]\n").status, "Configured");
  EXPECT_EQ(vpn_line("* (connected) no quotes\n").status, "Off");

  TempHome home;
  FakeTools tools;
  const auto items = wifi_audit();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].status, "Not on Wi-Fi");
  EXPECT_EQ(items[1], (SecurityItem{"vpn", "VPN", "Off", true, "No VPN is configured. Consider one on untrusted networks."}));
  tools.add("scutil", "* (Disconnected)  A  PPP  \"Work\"\n");
  EXPECT_EQ(wifi_audit()[1].detail, "A VPN is set up but not currently connected.");
  EXPECT_EQ(tools.calls("scutil")[0].argv, (std::vector<std::string>{"--nc", "list"}));
}

}  // namespace
}  // namespace kb
