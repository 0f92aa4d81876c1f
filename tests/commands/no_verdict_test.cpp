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
// between the command and a clean verdict.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "services/process.h"
#include "services/progress.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace std::chrono_literals;
using namespace kb::test;

enum class Mode { missing, hangs, stalls, garbage };
constexpr Mode kAllModes[] = {Mode::missing, Mode::hangs, Mode::stalls, Mode::garbage};

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::missing: return "missing";
    case Mode::hangs: return "hangs";
    case Mode::stalls: return "stalls after its first item";
    case Mode::garbage: return "prints garbage";
  }
  return "?";
}

// What a tool that answers nonsense prints (and it exits 0).
constexpr std::string_view kGarbage = "\x01\xff garbage {[< no such format\n";

struct Fixture {
  TempHome& home;
  SysRoot& root;
  FakeTools& tools;
};

struct VerdictRow {
  const char* what;
  const char* command;
  std::string args;
  const char* tool;  // the tool that misbehaves
  // Makes the items and fakes the other tools (and gives the arguments, when
  // they name a fixture path).
  std::function<void(Fixture&, std::string& args)> fixture;
  // Texts of a clean verdict that the answer must never hold.
  std::vector<std::string> clean;
  // The ways the tool misbehaves in this row; all four unless the row says.
  std::vector<Mode> modes = {std::begin(kAllModes), std::end(kAllModes)};
  // What the first call answers in the "stalls" mode, when the command runs
  // the tool once per item.
  std::string first_answer = "";
};

void misbehave(FakeTools& tools, const char* tool, Mode mode, const VerdictRow& r) {
  switch (mode) {
    case Mode::missing: tools.remove(tool); break;
    case Mode::hangs: tools.add_hanging(tool); break;
    case Mode::stalls: tools.add_stalling_after_first(tool, r.first_answer); break;
    case Mode::garbage: tools.add(tool, kGarbage); break;
  }
}

bool reads_unchecked(const std::string& got) {
  return got.starts_with("err ") || got.contains(kNotChecked) || got.contains(kCouldntCheck);
}

void run_rows(const std::vector<VerdictRow>& rows) {
  ProgressGuard progress;
  ShortDeadlines limits(300ms, 400ms, 600ms);
  for (const VerdictRow& r : rows) {
    for (Mode mode : r.modes) {
      TempHome home;
      SysRoot root;
      FakeTools tools;
      Fixture f{home, root, tools};
      std::string args = r.args.empty() ? "{}" : r.args;
      r.fixture(f, args);
      misbehave(tools, r.tool, mode, r);
      const std::string got = call_text(r.command, args);
      const std::string what = std::string(r.what) + " (" + r.command + ", `" + r.tool + "` " + mode_name(mode) + ")";
      EXPECT_TRUE(reads_unchecked(got)) << what << "\n  got: " << got;
      for (const auto& c : r.clean) EXPECT_FALSE(got.contains(c)) << what << ": holds \"" << c << "\"\n  got: " << got;
      EXPECT_EQ(got.find("(os error"), std::string::npos) << what << ": a raw system error\n  got: " << got;
    }
  }
}

// ---------------------------------------------------------------------------
// Protection: the checklist audits (lines of status and detail) and the
// action blocks

// The healthy answers of the checklist tools.
const std::string kNoKey = "The domain/default pair of (com.apple.x, y) does not exist\n";
const std::string kLsofHead = "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n";
const std::string kNcList = "Available network connection services in the current set (*=enabled):\n";
const std::string kAirport = "Wi-Fi:\n  Interfaces:\n    en0:\n      Current Network Information:\n        Home:\n"
                             "          Security: WPA2 Personal\n";

void healthy_checkup(FakeTools& t) {
  t.add("fdesetup", "FileVault is On.\n");
  t.add("spctl", "assessments enabled\n");
  t.add("csrutil", "System Integrity Protection status: enabled.\n");
  t.add("defaults", "1\n");
}

void healthy_hijacks(Fixture& f) {
  f.root.file("/etc/hosts", "127.0.0.1 localhost\n");
  f.tools.add_script("scutil", "case \"$1\" in --proxy) printf '<dictionary> {\\n  HTTPEnable : 0\\n}\\n';; "
                               "--dns) printf 'DNS configuration\\n\\nresolver #1\\n  nameserver[0] : 1.1.1.1\\n';; esac");
  f.tools.add("profiles", "There are no configuration profiles installed\n");
}

constexpr Mode kOnceModes[] = {Mode::missing, Mode::hangs, Mode::garbage};  // tools run once a call
const std::vector<Mode> kOnce(std::begin(kOnceModes), std::end(kOnceModes));

const std::vector<VerdictRow>& protection_checklist_rows() {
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
       {"scanning is ready"}, {Mode::hangs}},
      {"signature update after installing", "install_clamav", "", "freshclam",
       [](Fixture& f, std::string&) { f.tools.add("brew", "/nonexistent/brew\n"); },
       {"virus signatures updated"}, {Mode::missing, Mode::hangs}},
  };
  return r;
}

TEST(NoVerdict, ProtectionChecklists) { run_rows(protection_checklist_rows()); }

// ---------------------------------------------------------------------------
// Protection: the list audits (launch items, scripts, downloads, signatures,
// extensions)

const std::vector<VerdictRow>& protection_list_rows() {
  static const std::vector<VerdictRow> r = {
  };
  return r;
}

TEST(NoVerdict, ProtectionLists) { run_rows(protection_list_rows()); }

// ---------------------------------------------------------------------------
// Cleaning and the finders

const std::vector<VerdictRow>& cleaning_rows() {
  static const std::vector<VerdictRow> r = {
  };
  return r;
}

TEST(NoVerdict, Cleaning) { run_rows(cleaning_rows()); }

// ---------------------------------------------------------------------------
// System items

const std::vector<VerdictRow>& system_items_rows() {
  static const std::vector<VerdictRow> r = {
  };
  return r;
}

TEST(NoVerdict, SystemItems) { run_rows(system_items_rows()); }

// ---------------------------------------------------------------------------
// Performance

const std::vector<VerdictRow>& performance_rows() {
  static const std::vector<VerdictRow> r = {
  };
  return r;
}

TEST(NoVerdict, Performance) { run_rows(performance_rows()); }

}  // namespace
}  // namespace kb
