/*
 * Checks how signs of redirected traffic are found in the hosts file, the proxy and DNS settings
 * told by scutil, and the listing of profiles. The first tests feed text straight to the parsers;
 * the later ones run system_hijacks against a substitute system root and fake tools. Its result is
 * a list in fixed order: hosts, proxy, dns, profiles, which the tests index by position. A source
 * that gives no usable answer must yield a "Not checked" line, so that silence or garbage is not
 * shown as a good result.
 */
#include "protection/hijacks.h"

#include <gtest/gtest.h>

#include "protection/security_checkup.h"

#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

// Only comments and the stock loopback and broadcast lines, so it must yield no custom entry.
// Other tests append to it, which makes each added line the only thing counted.
constexpr const char* kDefaultHosts =
    "##\n# Host Database\n#\n# localhost is used to configure the loopback interface\n"
    "# when the system is booting.  Do not change this entry.\n##\n"
    "127.0.0.1\tlocalhost\n255.255.255.255\tbroadcasthost\n::1             localhost\n";

constexpr const char* kStart = "# === Keelbrix Ad & Tracker Block START ===";
constexpr const char* kEnd = "# === Keelbrix Ad & Tracker Block END ===";

// The ad block as the blocker writes it, with made-up host names.
std::string own_block(std::string_view extra_inside = "") {
  // The block opens with the start marker and a comment line; neither is a hosts entry, so neither
  // adds to the count.
  std::string s = std::string(kStart) + "\n# Managed by Keelbrix \u2014 toggle it in Protection. Don't edit by hand.\n";
  // Each round writes two entries, the bare name and its www form, so 159 rounds give 318 lines.
  for (int i = 0; i < 159; ++i) {
    const std::string host = "ads" + std::to_string(i) + ".example";
    s += "0.0.0.0 " + host + "\n0.0.0.0 www." + host + "\n";
  }
  // Placed before the end marker, so an extra line lies inside the block like one slipped in by
  // another program.
  s += extra_inside;
  s += std::string(kEnd) + "\n";
  return s;
}

// Lines between the block's markers are counted like others: the 318 generated entries are all
// returned, and one foreign line inside the block makes 319. The parser therefore cannot overlook
// an entry merely because it stands between the markers. In the CRLF case the comment and the
// localhost line drop out, leaving 1.
TEST(Hijacks, HostsEntries) {
  // clang-format off
  struct Case {
    const char* name;
    std::string text;
    std::size_t custom;
  } cases[] = {
      {"default macOS hosts", kDefaultHosts, 0},
      {".localhost alias", std::string(kDefaultHosts) + "10.0.0.5 myapp.localhost\n", 0},
      {"LocalHost any case", "1.2.3.4 LocalHost.dev\n", 0},
      {"fe80 lower case", "fe80::1%lo0 x\n", 0},
      {"FE80 upper case", "FE80::1%lo0 x\n", 1},
      {"CRLF", "127.0.0.1 localhost\r\n1.2.3.4 bank.example\r\n# c\r\n", 1},
      {"own block only", std::string(kDefaultHosts) + own_block(), 318},
      {"own block with a foreign line", std::string(kDefaultHosts) + own_block("6.6.6.6 evil.example\n"), 319},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(custom_host_entries(c.text).size(), c.custom) << c.name;
  // Blanks and the carriage return are trimmed from both ends, since the entry is later shown to
  // the user as it stands.
  EXPECT_EQ(custom_host_entries("  1.2.3.4 a  \r\n"), std::vector<std::string>{"1.2.3.4 a"});
}

TEST(Hijacks, ProxyDnsProfiles) {
  // FTPPassive is a transfer mode, not a proxy switch, so its 1 must not count.
  EXPECT_FALSE(proxy_set("<dictionary> {\n  ExceptionsList : <array> {\n  }\n  FTPPassive : 1\n}\n"));
  // The key is what precedes the first colon. The second line's key is ExceptionsList, and the
  // switch named in its value does not turn a proxy on.
  EXPECT_FALSE(proxy_set("  HTTPEnable : 0\n  ExceptionsList : HTTPEnable : 1\n"));
  EXPECT_TRUE(proxy_set("  HTTPEnable : 1\n  HTTPProxy : 10.0.0.1\n"));
  EXPECT_TRUE(proxy_set("  ProxyAutoConfigEnable : 1\n"));
  // Keys are matched by exact case.
  EXPECT_FALSE(proxy_set("  httpenable : 1\n"));

  std::string dns = "DNS configuration\n\nresolver #1\n  nameserver[0] : 1.1.1.1\n";
  dns += "resolver #2\n  nameserver[0] : 1.1.1.1\n  nameserver[1] : 1.1.1.1\n";
  for (int i = 2; i <= 8; ++i) dns += "  nameserver[" + std::to_string(i) + "] : 10.0.0." + std::to_string(i) + "\r\n";
  dns += "  nameserver[9 : 9.9.9.9\n  nameserver[10] : \n";
  EXPECT_EQ(dns_servers(dns),
            (std::vector<std::string>{"1.1.1.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"}));
  EXPECT_TRUE(dns_servers("search domain[0] : lan\n").empty());

  // clang-format off
  struct Case {
    const char* text;
    const char* status;
    bool ok;
  } cases[] = {
      {"There are no configuration profiles installed\n", "None", true},
      {"profiles: this command requires root\n", "Check manually", true},
      {"Operation not permitted\n", "Check manually", true},
      {"_computerlevel[1] attribute: profileIdentifier: com.a\n_computerlevel[2] attribute: profileIdentifier: com.b\n",
       "2 installed", false},
      {"There are 1 configuration profiles installed\nWork VPN\n", "Installed", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Each profileIdentifier line counts as one profile, so two give "2 installed". Text that
    // reports profiles without such lines gives plain "Installed". A refusal for lack of rights
    // becomes "Check manually" and is not flagged as a finding.
    const auto p = profiles_line(c.text);
    EXPECT_EQ(p.status, c.status) << c.text;
    EXPECT_EQ(p.ok, c.ok) << c.text;
  }
}

// scutil's answers are read by their shape: a proxy dictionary to its
// closing brace with every switch 0 or 1, name servers that are addresses.
TEST(Hijacks, AnswersOfScutil) {
  // The array inside has its own closing brace, so a check that stopped at the first brace would
  // accept a dictionary that was cut short. The cases below cut this text after "HTTPSEna" and
  // just before the last brace.
  const std::string proxy =
      "<dictionary> {\n  ExceptionsList : <array> {\n    0 : *.local\n  }\n"
      "  FTPPassive : 1\n  HTTPEnable : 0\n  HTTPSEnable : 0\n}\n";
  // clang-format off
  struct Case {
    const char* what;
    std::string text;
    bool answer;
  } proxies[] = {
      {"no proxy", proxy, true},
      {"no switch at all", "<dictionary> {\n}\n", true},
      {"cut in the middle of a line", proxy.substr(0, proxy.find("HTTPSEnable") + 8), false},
      {"cut before the closing brace", proxy.substr(0, proxy.rfind('}')), false},
      {"a switch in words", "<dictionary> {\n  HTTPEnable : zero\n}\n", false},
      {"a switch of another number", "<dictionary> {\n  HTTPEnable : 2\n}\n", false},
      {"not scutil's text", "garbage {[< no such format\n", false},
      {"a line that is no key", "<dictionary> {\n  HTTPEnable 1\n}\n", false},
  }, dns[] = {
      {"servers", "DNS configuration\n\nresolver #1\n  nameserver[0] : 1.1.1.1\n  nameserver[1] : fe80::1%en0\n"
                  "  nameserver[2] : 2606:4700::1111\n", true},
      {"no server", "DNS configuration\n\nresolver #1\n  search domain[0] : lan\n", true},
      {"a server in words", "DNS configuration\n\nresolver #1\n  nameserver[0] : one.one.one.one\n", false},
      {"a part past 255", "DNS configuration\n\nresolver #1\n  nameserver[0] : 1.1.1.256\n", false},
      {"cut in the middle of a line", "DNS configuration\n\nresolver #1\n  nameserver[0] : 1.1", false},
      {"not scutil's text", "garbage {[< no such format\n", false},
  };
  // clang-format on
  for (const auto& c : proxies) EXPECT_EQ(proxy_answer(c.text), c.answer) << c.what;
  for (const auto& c : dns) EXPECT_EQ(dns_answer(c.text), c.answer) << c.what;
}

TEST(Hijacks, FourLines) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  root.file("/etc/hosts", std::string(kDefaultHosts) + "1.2.3.4 bank.example\n5.6.7.8 mail.example\n");
  // One program answers both questions, so the fake picks its output by the first argument.
  tools.add_script("scutil",
                   "case \"$1\" in\n"
                   "  --proxy) printf '<dictionary> {\\n  HTTPSEnable : 1\\n}\\n';;\n"
                   "  --dns) printf 'resolver #1\\n  nameserver[0] : 192.168.1.1\\n  nameserver[1] : 8.8.8.8\\n';;\n"
                   "esac");
  tools.add("profiles", "There are no configuration profiles installed\n");
  // clang-format off
  const std::vector<SecurityItem> want = {
      {"hosts", "Hosts file", "Modified", false,
       "2 custom entr(y/ies) found \u2014 malware can redirect sites here: 1.2.3.4 bank.example  |  5.6.7.8 "
       "mail.example"},
      {"proxy", "Network proxy", "Configured", false,
       "A system proxy is set. If you didn't configure one, adware may be intercepting your traffic."},
      {"dns", "DNS servers", "2", true,
       "Resolving through: 192.168.1.1, 8.8.8.8. Make sure these are servers you trust."},
      {"profiles", "Configuration profiles", "None", true, "No configuration profiles are installed."},
  };
  // clang-format on
  EXPECT_EQ(system_hijacks(), want);
  // Indexing the first call is sound only because the comparison above already needed an answer
  // from profiles.
  EXPECT_EQ(tools.calls("profiles")[0].argv, std::vector<std::string>{"list"});

  // No tools: nothing but the hosts file is checked. A hosts line that is
  // not UTF-8 still redirects, so it is shown (its bad bytes as U+FFFD).
  root.file("/etc/hosts", "1.2.3.4 caf\xe9.example\n");
  tools.remove("scutil");
  tools.remove("profiles");
  // clang-format off
  std::vector<SecurityItem> fallback = {
      {"hosts", "Hosts file", "Modified", false,
       "1 custom entr(y/ies) found \u2014 malware can redirect sites here: 1.2.3.4 caf\uFFFD.example"},
      not_checked_line("proxy", "Network proxy", "`scutil` could not be started."),
      not_checked_line("dns", "DNS servers", "`scutil` could not be started."),
      not_checked_line("profiles", "Configuration profiles", "`profiles` could not be started."),
  };
  // clang-format on
  EXPECT_EQ(system_hijacks(), fallback);
  // Texts that are none of the tools' answers; profiles always says
  // something, so an empty listing is none either.
  tools.add("scutil", "\x01\xff garbage\n");
  tools.add("profiles", "");
  // The expected list is changed in place: its hosts line stays as it was, which shows that a
  // failing tool does not disturb the other checks.
  fallback[1] = not_checked_line("proxy", "Network proxy", unreadable_text("scutil"));
  fallback[2] = not_checked_line("dns", "DNS servers", unreadable_text("scutil"));
  fallback[3] = not_checked_line("profiles", "Configuration profiles", unreadable_text("profiles"));
  EXPECT_EQ(system_hijacks(), fallback);
  tools.add("profiles", "\x01\xff garbage\n");
  fallback[3] = not_checked_line("profiles", "Configuration profiles", unreadable_text("profiles"));
  EXPECT_EQ(system_hijacks(), fallback);
}

// The system honours every line of the hosts file: padding it past any size
// hides no redirect, and a file that cannot be read is not checked.
TEST(Hijacks, HostsFileIsReadToItsEndOrReportedUnreadable) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  // Padded with comment lines of 1003 bytes until the text reaches 65 MiB, about 68,000 lines, so
  // a reader with a smaller size limit would stop before the entry that matters.
  std::string padded = kDefaultHosts;
  const std::string comment = "# " + std::string(1000, 'p') + "\n";
  while (padded.size() < (std::size_t{65} << 20)) padded += comment;
  // The redirect comes last, where only a complete read finds it.
  padded += "6.6.6.6 bank.example\r\n";
  root.file("/etc/hosts", padded);
  auto hosts = system_hijacks().at(0);
  EXPECT_EQ(hosts.status, "Modified");
  EXPECT_FALSE(hosts.ok);
  // The colon before the address shows that this is the first entry listed, and the end of the
  // text that no other follows and that the carriage return is gone.
  EXPECT_TRUE(hosts.detail.ends_with(": 6.6.6.6 bank.example")) << hosts.detail;

  fs::remove(root.at("/etc/hosts"));
  // A directory under the file's name exists but cannot be read as a file. Unlike withdrawn
  // permissions, this also fails for root.
  root.dir("/etc/hosts");
  hosts = system_hijacks().at(0);
  EXPECT_EQ(hosts, not_checked_line("hosts", "Hosts file", "/etc/hosts could not be read."));
}

}  // namespace
}  // namespace kb
