// No verdict without an answer: every command that judges something (safe,
// on, up to date, healthy) by a tool's output, with that tool missing, hung,
// stalling after its first item, or printing garbage. Each answer is an
// error, or reads "Not checked" / "Couldn't check — …" where the verdict
// would have been, and never holds the clean verdict of its row. The waits
// themselves are the hung-tools table's business; here the deadlines are
// short and only the answers count.
//
// A row names the tool that misbehaves; its fixture makes the items the
// command looks at and fakes every other tool the command runs, answering
// as a healthy machine would, so that only the misbehaving tool can stand
// between the command and a clean verdict (support/verdict_rows.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/verdict_rows.h"

namespace kb {
namespace {

using namespace std::chrono_literals;
using namespace kb::test;

// ---------------------------------------------------------------------------
// Protection: the checklist audits (lines of status and detail) and the
// action blocks

// The healthy answers of the checklist tools.
const std::string kNoKey = "The domain/default pair of (com.apple.x, y) does not exist\n";
const std::string kLsofHead = "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n";
const std::string kNcList = "Available network connection services in the current set (*=enabled):\n";
const std::string kAirport =
    "Wi-Fi:\n  Interfaces:\n    en0:\n      Current Network Information:\n        Home:\n"
    "          Security: WPA2 Personal\n";

void healthy_checkup(FakeTools& t) {
  t.add("fdesetup", "FileVault is On.\n");
  t.add("spctl", "assessments enabled\n");
  t.add("csrutil", "System Integrity Protection status: enabled.\n");
  t.add("defaults", "1\n");
}

void healthy_hijacks(Fixture& f) {
  f.root.file("/etc/hosts", "127.0.0.1 localhost\n");
  f.tools.add_script("scutil",
                     "case \"$1\" in --proxy) printf '<dictionary> {\\n  HTTPEnable : 0\\n}\\n';; "
                     "--dns) printf 'DNS configuration\\n\\nresolver #1\\n  nameserver[0] : 1.1.1.1\\n';; esac");
  f.tools.add("profiles", "There are no configuration profiles installed\n");
}

const std::vector<Mode> kOnce(std::begin(kOnceModes), std::end(kOnceModes));

const std::vector<VerdictRow>& protection_checklist_rows() {
  // clang-format off
  static const std::vector<VerdictRow> r = {
      // Verdicts of either kind (on and off) stand only on an answer: the
      // other tools say every setting is on.
      {"checkup settings read by defaults", "security_checkup", "", "defaults",
       [](Fixture& f, std::string&) { healthy_checkup(f.tools); },
       {"macOS checks for security updates automatically.", "A password is required when your Mac wakes.",
        "Enable automatic updates in", "Require a password after sleep in", "Turn on the firewall in"},
       {std::begin(kAllModes), std::end(kAllModes)}, "1\n"},
      {"FileVault", "security_checkup", "", "fdesetup",
       [](Fixture& f, std::string&) { healthy_checkup(f.tools); },
       {"Your startup disk is encrypted.", "Turn on FileVault"}, kOnce},
      {"Gatekeeper", "security_checkup", "", "spctl", [](Fixture& f, std::string&) { healthy_checkup(f.tools); },
       {"Only trusted apps are allowed to open.", "Gatekeeper is off"}, kOnce},
      {"System Integrity Protection", "security_checkup", "", "csrutil",
       [](Fixture& f, std::string&) { healthy_checkup(f.tools); },
       {"Core system files are protected.", "SIP is disabled"}, kOnce},
      {"remote access ports", "sharing_audit", "", "lsof",
       [](Fixture& f, std::string&) { f.tools.add("defaults", "", 1, kNoKey); },
       {"No remote shell access is exposed.", "Screen Sharing is off.", "Remote Management is off."},
       kOnce},
      {"Guest account and automatic login", "sharing_audit", "", "defaults",
       [](Fixture& f, std::string&) { f.tools.add("lsof", kLsofHead); },
       {"The Guest account is disabled.", "A password is required at startup."},
       {std::begin(kAllModes), std::end(kAllModes)}, "1\n"},
      {"the joined Wi-Fi network", "wifi_audit", "", "system_profiler",
       [](Fixture& f, std::string&) { f.tools.add("scutil", kNcList); },
       {"You're not connected to a wireless network", "modern encryption"}, kOnce},
      {"VPN", "wifi_audit", "", "scutil", [](Fixture& f, std::string&) { f.tools.add("system_profiler", kAirport); },
       {"No VPN is configured", "A VPN connection is active", "A VPN is set up"}, kOnce},
      // The stalled run is the DNS listing, after a proxy that is set.
      {"proxy and DNS", "system_hijacks", "", "scutil", [](Fixture& f, std::string&) { healthy_hijacks(f); },
       {"No system proxy is intercepting", "Resolving through:", "Could not read DNS configuration."},
       {std::begin(kAllModes), std::end(kAllModes)}, "<dictionary> {\n  HTTPEnable : 1\n}\n"},
      {"configuration profiles", "system_hijacks", "", "profiles",
       [](Fixture& f, std::string&) {
         healthy_hijacks(f);
         f.tools.remove("profiles");
       },
       {"No configuration profiles are installed.", "Check manually"}, kOnce},
      // The user's domain stalls after the administrator's said it has none.
      {"trusted root certificates", "integrity_audit", "", "security", [](Fixture&, std::string&) {},
       {"no signs of HTTPS interception", R"("status":"None")"},
       {std::begin(kAllModes), std::end(kAllModes)},
       "SecTrustSettingsCopyCertificates: No Trust Settings were found.\n"},
      // latestbackup stalls after destinationinfo named a destination.
      {"Time Machine", "timemachine_audit", "", "tmutil", [](Fixture&, std::string&) {},
       {"Backups are running", "Backups are configured and running", "No backup destination is set up",
        "no backup has completed"},
       {std::begin(kAllModes), std::end(kAllModes)}, "Name : Backup\n"},
      // The action blocks: the blocker's switch, the scanner and its signatures.
      {"ad blocker: osascript ends without copying", "adblock_set", R"({"enable":true})", "osascript",
       [](Fixture& f, std::string&) { f.root.file("/etc/hosts", "127.0.0.1 localhost\n"); },
       {"Ad & tracker blocking is on"}, kOnce},
      {"malware scan", "malware_scan", R"({"path":""})", "clamscan", [](Fixture&, std::string&) {}, {"ok []"},
       {Mode::hangs, Mode::garbage}},
      {"malware engine status", "malware_status", "", "clamscan", [](Fixture&, std::string&) {},
       {"scanning is ready"}, {Mode::hangs, Mode::garbage}},
      {"signature update after installing", "install_clamav", "", "freshclam",
       [](Fixture& f, std::string&) { f.tools.add("brew", "/nonexistent/brew\n"); },
       {"virus signatures updated"}, {Mode::missing, Mode::hangs}},
      // Junk shaped almost like the tool's answer, with exit status 0.
      {"remote access ports from a listing cut short", "sharing_audit", "", "lsof",
       [](Fixture& f, std::string&) { f.tools.add("defaults", "", 1, kNoKey); },
       {"No remote shell access is exposed.", "Screen Sharing is off.", "Remote Management is off."},
       {Mode::garbage}, "", false, kLsofHead + "launchd 1 root 4u IPv4 0x1 0t0 TCP *:59"},
      {"the automatic-login user in junk", "sharing_audit", "", "defaults",
       [](Fixture& f, std::string&) { f.tools.add("lsof", kLsofHead); },
       {"Your Mac logs in as", "A password is required at startup.", "The Guest account is disabled."},
       {Mode::garbage}, "", false, "garbage {[< no such format\n"},
      {"the joined Wi-Fi network cut short", "wifi_audit", "", "system_profiler",
       [](Fixture& f, std::string&) { f.tools.add("scutil", kNcList); },
       {"You're not connected to a wireless network", "modern encryption", "Wi-Fi: Ho"}, {Mode::garbage}, "", false,
       "Wi-Fi:\n  Interfaces:\n    en0:\n      Current Network Information:\n        Ho"},
      {"the proxy switches in words", "system_hijacks", "", "scutil", [](Fixture& f, std::string&) { healthy_hijacks(f); },
       {"No system proxy is intercepting", "Resolving through:", "\"Configured\""}, {Mode::garbage}, "", false,
       "<dictionary> {\n  HTTPEnable : one\n}\n"},
      {"the proxy cut short", "system_hijacks", "", "scutil", [](Fixture& f, std::string&) { healthy_hijacks(f); },
       {"No system proxy is intercepting", "Resolving through:"}, {Mode::garbage}, "", false,
       "<dictionary> {\n  HTTPEnable : 0\n  HTTPSEn"},
      {"malware scan: text that is not the scanner's report", "malware_scan", R"({"path":""})", "clamscan",
       [](Fixture&, std::string&) {}, {"ok []"}, {Mode::garbage}, "", false, "garbage {[< no such: format\n"},
  };
  // clang-format on
  return r;
}

TEST(NoVerdict, ProtectionChecklists) { run_rows(protection_checklist_rows()); }

// ---------------------------------------------------------------------------
// Protection: the list audits (launch items, scripts, downloads, signatures,
// extensions)

// An app bundle with a bundle identifier.
void app_at(const SysRoot& root, const std::string& name) {
  root.file("/Applications/" + name + "/Contents/Info.plist",
            "<plist><dict><key>CFBundleIdentifier</key><string>com.example." + name + "</string></dict></plist>");
}

constexpr const char* kDeveloperIdLine = "Authority=Developer ID Application: Example (ABCDE12345)\n";

// The threat scan is left out: a signature it could not verify is already
// "signed": null, and its findings rest on names, not on tools.
const std::vector<VerdictRow>& protection_list_rows() {
  // clang-format off
  static const std::vector<VerdictRow> r = {
      {"a launch agent whose program hides in /private/tmp", "persistence_audit", "", "plutil",
       [](Fixture& f, std::string&) {
         f.home.file("Library/LaunchAgents/com.example.updater.plist", "<plist/>");
         f.tools.add("codesign", kDeveloperIdLine);
       },
       // The first key answers no value; the next run stalls.
       {"\"signing\":\"none\"", "\"signing\":\"missing\""}, {std::begin(kAllModes), std::end(kAllModes)}, ""},
      {"two launch agents' signatures", "persistence_audit", "", "codesign",
       [](Fixture& f, std::string&) {
         const std::string program = f.home.file("bin/agent", "bin").string();
         f.home.file("Library/LaunchAgents/com.example.one.plist", "<plist/>");
         f.home.file("Library/LaunchAgents/com.example.two.plist", "<plist/>");
         f.tools.add("plutil", program + "\n");
       },
       {"\"signing\":\"unknown\"", "\"signing\":\"unsigned\""}, {std::begin(kAllModes), std::end(kAllModes)},
       kDeveloperIdLine},
      {"two signed apps", "app_trust", "", "codesign",
       [](Fixture& f, std::string&) {
         app_at(f.root, "One.app");
         app_at(f.root, "Two.app");
       },
       {"ok []", "Not code-signed at all", "Signed without a recognized developer certificate"},
       {std::begin(kAllModes), std::end(kAllModes)}, kDeveloperIdLine},
      {"a quarantined invoice.command and b.zip", "quarantine_scan", "", "xattr",
       [](Fixture& f, std::string&) {
         f.home.file("Downloads/invoice.command", "#!/bin/sh\n");
         f.home.file("Downloads/b.zip", "zip");
         f.tools.add("mdls", "(\n    \"https://dl.example.com/x\"\n)\n");
       },
       {"ok []"}, {std::begin(kAllModes), std::end(kAllModes)}, "com.apple.quarantine\n"},
      {"two quarantined archives", "recent_downloads", "", "xattr",
       [](Fixture& f, std::string&) {
         f.home.file("Downloads/a.zip", "zip");
         f.home.file("Downloads/b.zip", "zip");
         f.tools.add("mdls", "kMDItemWhereFroms = (\n    \"https://dl.example.com/x\"\n)\n");
       },
       {"ok []"}, {std::begin(kAllModes), std::end(kAllModes)}, "0081;5f0c;Safari;ABC\n"},
      // Each tool runs once a call: stalling after a first item means nothing.
      {"system extensions", "system_extensions", "", "systemextensionsctl",
       [](Fixture& f, std::string&) { f.tools.add("kextstat", "    1  142 0 0 0 com.apple.kpi.bsd (20.6.0) 1A2B <>\n"); },
       {"ok []"}, {Mode::missing, Mode::hangs, Mode::garbage}},
      {"kernel extensions", "system_extensions", "", "kextstat",
       [](Fixture& f, std::string&) { f.tools.add("systemextensionsctl", "0 extension(s)\n"); },
       {"ok []"}, {Mode::missing, Mode::hangs, Mode::garbage}},
      // No crontab program means no cron jobs: that is the true state.
      {"the cron table", "script_persistence", "", "crontab", [](Fixture&, std::string&) {}, {"ok []"},
       {Mode::hangs, Mode::garbage}},
      {"listening sockets", "network_listeners", "", "lsof", [](Fixture&, std::string&) {}, {"ok []"},
       {Mode::missing, Mode::hangs, Mode::garbage}},
      // Junk shaped almost like the tool's answer, with exit status 0.
      {"listening sockets with the pid and port in words", "network_listeners", "", "lsof",
       [](Fixture&, std::string&) {}, {"ok []", "\"pid\":\"ten\""}, {Mode::garbage}, "", false,
       kLsofHead + "sshd ten me 4u IPv4 0x1 0t0 TCP *:twenty-two (LISTEN)\n"},
      {"a launch agent whose program is junk text", "persistence_audit", "", "plutil",
       [](Fixture& f, std::string&) {
         f.home.file("Library/LaunchAgents/com.example.updater.plist", "<plist/>");
         f.tools.add("codesign", kDeveloperIdLine);
       },
       {"\"program\":\"garbage", "\"signing\":\"missing\"", "\"signing\":\"none\""}, {Mode::garbage}, "", false,
       "garbage {[< no such format\n"},
      {"quarantine marks in junk text", "quarantine_scan", "", "xattr",
       [](Fixture& f, std::string&) {
         f.home.file("Downloads/invoice.command", "#!/bin/sh\n");
         f.tools.add("mdls", "(\n    \"https://dl.example.com/x\"\n)\n");
       },
       {"ok []"}, {Mode::garbage}, "", false, "garbage {[< no such format\n"},
  };
  // clang-format on
  return r;
}

TEST(NoVerdict, ProtectionLists) { run_rows(protection_list_rows()); }

// Listings whose real shape is cut in the middle of a line or holds its
// numbers in words: nothing of them is shown.
const std::vector<VerdictRow>& protection_shape_rows() {
  const std::string sysext =
      "1 extension(s)\n--- com.apple.system_extension.network_extension\n"
      "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n"
      "*\t*\tABCDE12345\tcom.example.net (1.2/3)\tExample Net\t[activated enabled]\n";
  const std::string kext =
      "    1  142 0 0 0 com.apple.kpi.bsd (20.6.0) 1A2B <>\n"
      "   12    0 0xffffff7f8 0x5000 0x5000 com.example.driver (1.0) 3C4D <8 6 5 3 1>\n";
  const auto healthy_kext = [kext](Fixture& f, std::string&) { f.tools.add("kextstat", kext); };
  const auto healthy_sysext = [sysext](Fixture& f, std::string&) { f.tools.add("systemextensionsctl", sysext); };
  const std::vector<Mode> garbage = {Mode::garbage};
  // clang-format off
  static const std::vector<VerdictRow> r = {
      {"a system extension cut short", "system_extensions", "", "systemextensionsctl", healthy_kext,
       {"ok ", "com.exam"}, garbage, "", false, sysext.substr(0, sysext.find("com.exam") + 8)},
      {"the count of system extensions in words", "system_extensions", "", "systemextensionsctl", healthy_kext,
       {"ok "}, garbage, "", false, "one extension(s)" + sysext.substr(1)},
      {"a kernel extension cut short", "system_extensions", "", "kextstat", healthy_sysext,
       {"ok ", "com.exam"}, garbage, "", false, kext.substr(0, kext.find("com.exam") + 8)},
      {"kernel extensions in words", "system_extensions", "", "kextstat", healthy_sysext,
       {"ok "}, garbage, "", false, "    one  many zero zero zero com.example.driver (one.zero) 3C4D <>\n"},
      {"a cron table cut short", "script_persistence", "", "crontab", [](Fixture&, std::string&) {},
       {"ok []", "http://x.exa\""}, garbage, "", false, "0 3 * * * /opt/backup.sh\n*/5 * * * * curl -s http://x.exa"},
      {"trust settings cut short", "integrity_audit", "", "security", [](Fixture&, std::string&) {},
       {"\"status\":\"1\"", "\"status\":\"2\"", "\"status\":\"None\""}, garbage, "", false,
       "Number of trusted certs = 2\nCert 0: Corp CA\n   Number of trust settings : 1\nCer"},
      {"trust settings in words", "integrity_audit", "", "security", [](Fixture&, std::string&) {},
       {"\"status\":\"None\""}, garbage, "", false, "Number of trusted certs = zero\n"},
  };
  // clang-format on
  return r;
}

TEST(NoVerdict, ProtectionShapes) { run_rows(protection_shape_rows()); }

// ---------------------------------------------------------------------------
// Cleaning and the finders

// A fake Finder for the Trash rows: it counts two items until the empty
// script has run, and leaves the count after it to `finder-recount`, which
// the row then makes misbehave.
void finder_counting_two(Fixture& f) {
  f.home.file(".Trash/a", "12345");
  f.home.file(".Trash/b", "678");
  const std::string emptied = sh_quote((f.tools.dir() / "emptied").string());
  f.tools.add_script("osascript",
                     "case \"$2\" in\n"
                     "*'empty the trash'*) : > " +
                         emptied +
                         "; exit 0 ;;\n"
                         "*'count items in trash'*) [ -f " +
                         emptied + " ] && exec " + sh_quote((f.tools.dir() / "finder-recount").string()) +
                         "\n  echo 2 ;;\n"
                         "esac\n");
  f.tools.add("finder-recount", "0\n");
}

const std::vector<VerdictRow>& cleaning_rows() {
  // clang-format off
  static const std::vector<VerdictRow> r = {
      {"Trash figures without Finder's count, ~/.Trash empty", "trash_info", "", "osascript",
       [](Fixture& f, std::string&) { f.home.dir(".Trash"); },
       {"\"available\":true", "\"count\":0"}},
      {"Finder's size of the Trash", "trash_size", "", "osascript", [](Fixture&, std::string&) {}, {"ok 0"}},
      {"emptying without Finder's count", "empty_trash", "", "osascript",
       [](Fixture& f, std::string&) { f.home.file(".Trash/a", "12345"); }, {"ok "},
       {std::begin(kAllModes), std::end(kAllModes)}, "2"},
      {"Finder's count after emptying (the empty script returned, the Trash still holds two items)",
       "empty_trash", "", "finder-recount", [](Fixture& f, std::string&) { finder_counting_two(f); }, {"ok "}},
      {"Finder's automatic emptying", "auto_empty_trash_status", "", "defaults", [](Fixture&, std::string&) {},
       {"ok false", "ok true"}},
      // launchctl's output is not read: a garbage one loads the agent.
      {"loading the weekly check", "enable_weekly_check", "", "launchctl",
       [](Fixture& f, std::string&) { f.home.dir("Library/LaunchAgents"); }, {"ok null"},
       {Mode::missing, Mode::hangs, Mode::stalls}},
  };
  // clang-format on
  return r;
}

TEST(NoVerdict, Cleaning) { run_rows(cleaning_rows()); }

// ---------------------------------------------------------------------------
// System items

// A launch agent that `launchctl list` shows loaded, and the job list and
// the login items of a healthy machine.
void startup_fixture(Fixture& f) {
  f.home.file("Library/LaunchAgents/com.example.sync.plist", "<plist/>");
  f.tools.add("launchctl", "PID\tStatus\tLabel\n12\t0\tcom.example.sync\n");
  f.tools.add("osascript", "login items:\nitem: Mail\nitem: Notes\nend of login items\n");
}

const std::vector<VerdictRow>& system_items_rows() {
  // Every mode but one. Each tool here runs once per call, so its stall
  // mode is its empty first answer.
  const auto without = [](Mode gone) {
    std::vector<Mode> out;
    for (Mode m : kAllModes)
      if (m != gone) out.push_back(m);
    return out;
  };
  // clang-format off
  static const std::vector<VerdictRow> r = {
      {"pending macOS updates", "system_updates", "", "softwareupdate", [](Fixture&, std::string&) {},
       {"ok []"}},
      // The tools' real formats cut inside a line, or with a number in words.
      {"pending macOS updates, cut", "system_updates", "", "softwareupdate", [](Fixture&, std::string&) {},
       {"ok ["}, {Mode::garbage}, "", false, "* Label: Tools-1.0\n\tTitle: Tools, Version: 1.0, Si"},
      {"pending macOS updates, a version in words", "system_updates", "", "softwareupdate",
       [](Fixture&, std::string&) {}, {"ok [", "fourteen"}, {Mode::garbage}, "", false,
       "* Label: Tools-1.0\n\tTitle: Tools, Version: fourteen, Size: 2048KiB,\n"},
      // No brew says Homebrew is not there; no xcrun is no simulators: the
      // listing's own tests hold that answer.
      {"outdated Homebrew packages", "software_updates", "", "brew", [](Fixture&, std::string&) {}, {"ok []"}},
      {"outdated Homebrew packages, a version in words", "software_updates", "", "brew",
       [](Fixture&, std::string&) {}, {"ok [", "one.two"}, {Mode::garbage}, "", false,
       R"({"formulae":[{"name":"wget","installed_versions":["one.two"],"current_version":"1.24"}],"casks":[]})"},
      {"simulators, a UDID in words", "list_simulators", "", "xcrun", [](Fixture&, std::string&) {},
       {"ok [", "five-a-nine"}, {Mode::garbage}, "", false,
       R"({"devices":{"iOS-17-2":[{"udid":"five-a-nine-f","name":"iPhone","dataPathSize":9}]}})"},
      {"which startup items are on, the job list cut", "startup_entries", "", "launchctl",
       [](Fixture& f, std::string&) { startup_fixture(f); }, {"\"enabled\":false", "ok ["}, {Mode::garbage}, "",
       false, "PID\tStatus\tLabel\n12\t0\tcom.example.sy"},
      {"login items holding a line break", "startup_entries", "", "osascript",
       [](Fixture& f, std::string&) { startup_fixture(f); }, {"ok ["}, {Mode::garbage}, "", false,
       "login items:\nitem: Mail, No\ntes\nend of login items\n"},
      // Junk on one line, which the old one-line list of names took as one.
      {"login items as junk text", "list_startup_items", "", "osascript",
       [](Fixture& f, std::string&) { startup_fixture(f); }, {"ok ["}, {Mode::garbage}, "", false,
       "kbjunk: not the answer you asked for {[<\n"},
      {"simulators", "list_simulators", "", "xcrun", [](Fixture&, std::string&) {}, {"ok []"},
       without(Mode::missing)},
      {"which startup items are on", "startup_entries", "", "launchctl",
       [](Fixture& f, std::string&) { startup_fixture(f); }, {"\"enabled\":false", "ok ["}},
      // An empty answer of the login-item script is no login items: the
      // stall mode's first answer is a true one.
      {"the login items beside the agents", "startup_entries", "", "osascript",
       [](Fixture& f, std::string&) { startup_fixture(f); }, {"ok ["}, without(Mode::stalls)},
      {"the login items the report lists", "list_startup_items", "", "osascript",
       [](Fixture& f, std::string&) { startup_fixture(f); }, {"ok ["}, without(Mode::stalls)},
  };
  // clang-format on
  return r;
}

TEST(NoVerdict, SystemItems) { run_rows(system_items_rows()); }

// ---------------------------------------------------------------------------
// Performance

// A Mac with plenty of free memory and no swap.
void healthy_memory_tools(FakeTools& t) {
  t.add_script("sysctl",
               "case \"$2\" in\nhw.memsize) echo 17179869184 ;;\nhw.pagesize) echo 16384 ;;\n"
               "vm.swapusage) echo 'total = 0.00M  used = 0.00M  free = 0.00M  (encrypted)' ;;\nesac");
  t.add("vm_stat",
        "Mach Virtual Memory Statistics: (page size of 16384 bytes)\n"
        "Pages free: 500000.\nPages inactive: 100000.\nPages speculative: 1000.\n");
}

// Two running apps with icons, the busier first, and a healthy snapshot.
void running_apps(Fixture& f) {
  std::string listing;
  int cpu = 3;
  for (const char* name : {"Mail", "Notes"}) {
    const std::string app = std::string("/Applications/") + name + ".app";
    f.root.file(app + "/Contents/Info.plist", "<plist/>");
    f.root.file(app + "/Contents/Resources/icon.icns", "icns");
    --cpu;
    listing += std::to_string(100 + cpu) + " " + std::to_string(cpu) + ".0 409600 " +
               f.root.at(app + "/Contents/MacOS/x").string() + "\n";
  }
  f.tools.add("ps", listing);
  f.tools.add("top", "CPU usage: 5.0% user, 5.0% sys, 90.0% idle\nPhysMem: 8G used (1G wired), 8G unused.\n");
  f.tools.add("sysctl", "17179869184\n");
  f.tools.add("defaults", "icon\n");
  f.tools.add_script("sips", "printf '\\211PNG\\r\\n\\032\\n\\000\\000\\000\\rIHDR' > \"$8\"");
}

const std::vector<VerdictRow>& performance_rows() {
  // clang-format off
  static const std::vector<VerdictRow> r = {
      {"memory pressure", "memory_status", "", "sysctl",
       [](Fixture& f, std::string&) { healthy_memory_tools(f.tools); },
       {"\"Normal\"", "\"ok\":true"}, {std::begin(kAllModes), std::end(kAllModes)}, "17179869184\n"},
      {"memory pressure", "memory_status", "", "vm_stat",
       [](Fixture& f, std::string&) { healthy_memory_tools(f.tools); },
       {"\"Normal\"", "\"ok\":true"}},
      {"the health score's memory factor", "health_score", "", "sysctl",
       [](Fixture& f, std::string&) {
         healthy_memory_tools(f.tools);
         f.tools.add("launchctl", "PID\tStatus\tLabel\n");
         f.tools.add("osascript", "");
       },
       {"Excellent", "no swapping", "\"Normal"}, {std::begin(kAllModes), std::end(kAllModes)}, "17179869184\n"},
      // What launchctl printed is read by the startup list, whatever it is:
      // here only the runs that gave no answer.
      {"the health score's startup factor", "health_score", "", "launchctl",
       [](Fixture& f, std::string&) {
         healthy_memory_tools(f.tools);
         f.home.file("Library/LaunchAgents/com.example.agent.plist", "<plist/>");
         f.tools.add("osascript", "");
       },
       {"Excellent", "launch at login"}, {Mode::missing, Mode::hangs}},
      {"the activity monitor's listing", "system_monitor", "", "ps",
       [](Fixture& f, std::string&) { running_apps(f); }, {"\"procs\":[]"}},
      {"the focus list", "focus_state", "", "ps", [](Fixture& f, std::string&) { running_apps(f); },
       {"\"apps\":[]"}},
      {"the busiest processes", "top_processes", "", "ps", [](Fixture&, std::string&) {},
       {"\"cpu\":[]", "\"mem\":[]"}},
      {"local snapshots to thin", "run_tool", R"({"id":"reclaim_snapshots"})", "tmutil",
       [](Fixture&, std::string&) {}, {"already lean"}, {std::begin(kAllModes), std::end(kAllModes)},
       "Snapshots for disk /:\ncom.apple.TimeMachine.2024-01-02-030405.local\n"},
  };
  // clang-format on
  return r;
}

TEST(NoVerdict, Performance) { run_rows(performance_rows()); }

}  // namespace
}  // namespace kb
