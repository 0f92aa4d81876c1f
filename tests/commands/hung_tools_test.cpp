// Every command that runs an outside program, against fakes of every tool
// that never end: each command still answers, within the deadlines of the
// runs it makes plus a second (a tool it runs once per item is waited out
// once), with the answer of a tool that failed; the event loop keeps
// answering meanwhile, and no fake outlives the test; so do the runs a
// command reaches only after its first tools answered. Then the
// places that hand a tool a path, each with a FIFO there: the tool is never
// handed it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "base/sys.h"
#include "commands/host.h"
#include "performance/figures.h"
#include "performance/processes.h"
#include "performance/tools.h"
#include "protection/malware.h"
#include "services/process.h"
#include "services/progress.h"
#include "support/call.h"
#include "support/eventually.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace std::chrono_literals;
using namespace kb::test;
using Clock = std::chrono::steady_clock;

constexpr auto kQuick = 300ms, kStandard = 400ms, kWatched = 600ms;

// Every program a command runs by name.
const char* const kTools[] = {
    "atsutil",
    "brew",
    "chmod",
    "clamscan",
    "codesign",
    "crontab",
    "csrutil",
    "date",
    "defaults",
    "dscacheutil",
    "du",
    "fdesetup",
    "find",
    "freshclam",
    "kextstat",
    "kill",
    "killall",
    "launchctl",
    "lsof",
    "mdls",
    "open",
    "osascript",
    "pbcopy",
    "plutil",
    "profiles",
    "ps",
    "qlmanage",
    "scutil",
    "security",
    "sips",
    "softwareupdate",
    "spctl",
    "sysctl",
    "system_profiler",
    "systemextensionsctl",
    "tmutil",
    "top",
    "vm_stat",
    "xattr",
    "xcrun",
};

struct Row {
  const char* command;
  const char* args;
  const char* tools;  // what it runs, in order
  int runs;           // runs that wait out a deadline, one after another
  Limit limit;        // the limit those runs have
  std::string want;   // the answer; "*" matches any run of characters
};

std::string within(const char* program, std::chrono::milliseconds length) { return deadline_text(program, length); }

const std::vector<Row>& rows() {
  // clang-format off
  static const std::vector<Row> r = {
      // Protection
      {"scan_threats", "{}", "codesign -v (each adware-named app)", 1, Limit::standard, "ok [{\"name\":\"Genieo\",*\"signed\":null}]"},
      {"persistence_audit", "{}", "plutil (3 keys of each plist)", 1, Limit::standard,
       "ok [{*\"signing\":\"Not checked\",\"program\":\"\"*"},
      {"script_persistence", "{}", "crontab", 1, Limit::standard,
       "ok [{\"source\":\"crontab\",\"detail\":\"Couldn't check \u2014 " + within("crontab", kStandard) + "\"*"},
      // One deadline for both listings.
      {"system_extensions", "{}", "systemextensionsctl, kextstat", 1, Limit::standard,
       "err " + within("systemextensionsctl", kStandard)},
      {"app_trust", "{}", "codesign -dv (each app)", 1, Limit::standard,
       "ok [{\"name\":\"Genieo\",*\"reason\":\"Couldn't check \u2014 " + within("codesign", kStandard) + "\"}*"},
      // The checklist audits: all the runs of a call share one deadline.
      {"security_checkup", "{}", "fdesetup (then the rest past the deadline)", 1, Limit::standard,
       "ok [{\"key\":\"filevault\",*\"status\":\"Not checked\"*"},
      {"sharing_audit", "{}", "lsof (then defaults x2 past the deadline)", 1, Limit::standard,
       "ok [*\"Not checked\"*\"Couldn't check \u2014 " + late_start_text("defaults") + "\"*"},
      {"wifi_audit", "{}", "system_profiler (then scutil past the deadline)", 1, Limit::standard, "ok [*\"Not checked\"*"},
      {"system_hijacks", "{}", "scutil (then scutil, profiles past the deadline)", 1, Limit::standard,
       "ok [*\"Not checked\"*"},
      {"integrity_audit", "{}", "security (then security past the deadline)", 1, Limit::standard, "ok [*\"Not checked\"*"},
      {"timemachine_audit", "{}", "tmutil destinationinfo", 1, Limit::standard, "ok [*\"Not checked\"*"},
      {"network_listeners", "{}", "lsof", 1, Limit::standard, "err " + within("lsof", kStandard)},
      {"harden", R"({"keys":["firewall"]})", "osascript (administrator prompt)", 1, Limit::watched,
       "err " + within("osascript", kWatched)},
      {"adblock_set", R"({"enable":true})", "osascript (administrator prompt)", 1, Limit::watched,
       "err " + within("osascript", kWatched)},
      {"malware_status", "{}", "clamscan --version", 1, Limit::standard,
       "ok {*\"available\":false,*\"note\":\"Couldn't check \u2014 " + within("clamscan", kStandard) + "\"}"},
      {"malware_scan", R"({"path":""})", "clamscan -r", 1, Limit::watched, "err " + within("clamscan", kWatched)},
      {"install_clamav", "{}", "brew install", 1, Limit::watched, "err " + within("brew", kWatched)},
      // One deadline for every xattr and mdls run.
      {"recent_downloads", "{}", "xattr, mdls (each download)", 1, Limit::standard,
       "ok [{\"name\":\"setup.dmg\",*\"source\":\"Couldn't check \u2014 " + within("xattr", kStandard) + "\"*"},
      {"quarantine_scan", "{}", "xattr (each download)", 1, Limit::standard,
       "ok [{*\"from\":\"Couldn't check \u2014 " + within("xattr", kStandard) + "\"*"},
      // Cleaning
      {"trash_info", "{}", "osascript (Finder)", 1, Limit::standard,
       "err Couldn't check \u2014 " + within("osascript", kStandard)},
      {"trash_size", "{}", "osascript (Finder)", 1, Limit::standard,
       "err Couldn't check \u2014 " + within("osascript", kStandard)},
      {"empty_trash", "{}", "osascript (Finder count)", 1, Limit::standard,
       "err Couldn't empty the Trash: " + within("osascript", kStandard)},
      {"auto_empty_trash_status", "{}", "defaults read", 1, Limit::standard,
       "err Couldn't check \u2014 " + within("defaults", kStandard)},
      {"set_auto_empty_trash", R"({"enable":true})", "defaults write", 1, Limit::standard,
       "err Could not update the Finder setting."},
      // Finder's count and tmutil share one standard deadline.
      {"reclaimable_summary", "{}", "osascript (Finder), tmutil", 1, Limit::standard,
       "ok {*\"snapshots\":0,*\"snapshots_note\":\"Couldn't check \u2014 *\",\"note\":null}"},
      {"scan_dev_junk", "{}", "bash running find", 1, Limit::watched,
       "err " + couldnt_check(within("find", kWatched))},
      // System items
      // One deadline for the whole listing.
      {"list_apps", "{}", "date (then mdls and sips past the deadline)", 1, Limit::standard,
       "ok [{\"name\":\"Genieo\"*"},
      {"list_startup_items", "{}", "osascript (System Events)", 1, Limit::standard,
       "err " + within("osascript", kStandard)},
      {"startup_entries", "{}", "launchctl list", 1, Limit::standard, "err " + within("launchctl", kStandard)},
      {"set_startup_enabled", "", "launchctl unload", 1, Limit::standard, "err " + within("launchctl", kStandard)},
      {"disable_startup_item", R"({"kind":"login","name":"Helper","path":""})", "osascript (System Events)", 1,
       Limit::standard, "err " + within("osascript", kStandard)},
      {"software_updates", "{}", "brew outdated", 1, Limit::standard, "err " + within("brew", kStandard)},
      {"update_software", R"({"id":"wget","manager":"brew"})", "brew upgrade", 1, Limit::watched,
       "err " + within("brew", kWatched)},
      {"system_updates", "{}", "softwareupdate -l", 1, Limit::standard,
       "err " + within("softwareupdate", kStandard)},
      {"list_simulators", "{}", "xcrun simctl list", 1, Limit::standard, "err " + within("xcrun", kStandard)},
      {"delete_simulators", R"({"udids":["ABC-123","DEF-456","FED-789"]})", "xcrun simctl delete (each udid)", 1,
       Limit::watched, "ok 0"},
      {"list_ios_backups", "{}", "plutil (3 keys of each backup)", 1, Limit::standard, "ok [{*\"device\":\"iOS device\"*"},
      // Performance
      // A call's probes share one deadline; without the listing the rest is not run.
      {"system_monitor", "{}", "ps", 1, Limit::standard, "err " + within("ps", kStandard)},
      {"focus_state", "{}", "ps", 1, Limit::standard, "err " + within("ps", kStandard)},
      {"top_processes", "{}", "ps (then refused)", 1, Limit::standard, "err " + within("ps", kStandard)},
      {"memory_status", "{}", "sysctl (then refused twice), vm_stat: one deadline", 1, Limit::standard,
       "ok {*\"pressure\":\"Not checked\",\"ok\":false}"},
      {"uptime_info", "{}", "sysctl", 1, Limit::standard, "err Uptime unavailable \u2014 the start-up time could not be read."},
      {"health_score", "{}", "sysctl (then refused twice), vm_stat, launchctl: one deadline", 1, Limit::standard,
       "ok {*\"grade\":\"Not checked\"*"},
      // A pid no listing showed is refused before any program runs.
      {"force_quit", R"({"pids":[999999]})", "(none: never listed)", 0, Limit::standard,
       "err " + std::string(kCouldntQuit)},
      {"focus_quit", R"({"pids":[999999]})", "(none: never listed)", 0, Limit::standard, "ok 0"},
      {"run_tool", R"({"id":"flush_dns"})", "dscacheutil", 1, Limit::standard,
       "err Couldn't run dscacheutil: " + within("dscacheutil", kStandard)},
      {"run_tool", R"({"id":"quicklook"})", "qlmanage", 1, Limit::standard,
       "err Couldn't run qlmanage: " + within("qlmanage", kStandard)},
      {"run_tool", R"({"id":"restart_dock"})", "killall", 1, Limit::standard,
       "err Couldn't run killall: " + within("killall", kStandard)},
      {"run_tool", R"({"id":"flush_font_cache"})", "atsutil", 1, Limit::standard,
       "err Couldn't run atsutil: " + within("atsutil", kStandard)},
      {"run_tool", R"({"id":"purge_clipboard"})", "pbcopy", 1, Limit::standard,
       "err Couldn't run pbcopy: " + within("pbcopy", kStandard)},
      {"run_tool", R"({"id":"rebuild_launchservices"})", "lsregister", 1, Limit::watched,
       "err Couldn't run lsregister: " + within("lsregister", kWatched)},
      {"run_tool", R"({"id":"reclaim_snapshots"})", "tmutil listlocalsnapshots", 1, Limit::standard,
       "err " + couldnt_check(within("tmutil", kStandard))},
      {"run_tool", R"({"id":"sim_cleanup"})", "xcrun simctl delete unavailable", 1, Limit::watched,
       "err " + within("xcrun", kWatched)},
      {"image_thumb", "", "sips (a HEIC photo)", 1, Limit::standard, "err Could not read image"},
      {"scan_personal_similar", "{}", "sips (each HEIC photo)", 1, Limit::standard,
       "err 25 pictures couldn't be read \u2014 " + within("sips", kStandard)},
      // Started without waiting: answered at once (the fakes are stopped
      // after the standard limit by their reaper).
      {"notify", R"({"title":"T","body":"B"})", "osascript", 0, Limit::standard, "ok null"},
      {"open_disk_access_settings", "{}", "open", 0, Limit::standard, "ok null"},
      {"open_security_settings", R"({"pane":"firewall"})", "open", 0, Limit::standard, "ok null"},
      {"open_system_updater", "{}", "open", 0, Limit::standard, "ok null"},
      {"save_security_report", R"({"html":"<p>r</p>"})", "open", 0, Limit::standard, "ok *"},
      // Finder is shown the item within the quick limit.
      {"reveal_path", R"({"path":"/x"})", "open -R", 1, Limit::quick, "err " + within("open", kQuick)},
      // The weekly switches: every run of one call shares one quick deadline,
      // which the first hung tool spends.
      {"enable_weekly_check", "{}", "chmod, launchctl unload, launchctl load", 1, Limit::quick,
       "err " + late_start_text("launchctl")},
      {"disable_weekly_cleanup", "{}", "launchctl unload", 1, Limit::quick, "ok null"},
  };
  // clang-format on
  return r;
}

// want with each "*" standing for any run of characters.
bool matches(const std::string& got, const std::string& want) {
  std::vector<std::string> pieces;
  for (std::size_t from = 0;;) {
    const std::size_t star = want.find('*', from);
    pieces.push_back(want.substr(from, star - from));
    if (star == std::string::npos) break;
    from = star + 1;
  }
  if (pieces.size() == 1) return got == want;
  if (!got.starts_with(pieces.front()) || !got.ends_with(pieces.back())) return false;
  std::size_t at = pieces.front().size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    at = got.find(pieces[i], at);
    if (at == std::string::npos) return false;
    at += pieces[i].size();
  }
  return at + pieces.back().size() <= got.size();
}

struct Pending {
  std::promise<Answer> answer;
  Clock::time_point start;  // when the call was dispatched
  std::atomic<double> seconds{-1};
};

// The shared fixture: one home and system root where every tool site finds
// something to run its tool on. Where a command runs a tool once per item
// there are enough items (and rounds of them, where workers share them out)
// that waiting out a hung tool once per item would pass the answer time's
// second of slack: it is waited out once per command.
struct World {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  std::string heic, agent;

  World() {
    for (const char* t : kTools) tools.add_hanging(t);
    // The full-path tool, and the test that it is installed.
    const fs::path lsregister = root.at(kLsregister);
    write_file(lsregister, "#!/bin/sh\n" + sh_quote((tools.dir() / "sleep-for-ever").string()) + "\n");
    ::chmod(lsregister.c_str(), 0755);
    tools.add_hanging("sleep-for-ever");
    root.file("/usr/bin/xcrun", "");
    // An app with an adware family's name, its icon and bundle identifier.
    root.file("/Applications/Genieo.app/Contents/Info.plist",
              "<plist><dict><key>CFBundleIdentifier</key><string>com.genieo.app</string>"
              "<key>CFBundleIconFile</key><string>icon</string></dict></plist>");
    root.file("/Applications/Genieo.app/Contents/Resources/icon.icns", "icns");
    // More adware-named apps with icons, smaller than the first: three
    // rounds of the workers that list the apps.
    for (unsigned i = 1; i <= 2 * available_processors().value_or(1); ++i) {
      const std::string app = "/Applications/Pirrit" + std::to_string(i) + ".app/Contents/";
      root.file(app + "Info.plist", "<plist/>");
      root.file(app + "Resources/icon.icns", "i");
    }
    agent = home.file("Library/LaunchAgents/com.example.agent.plist", "<plist/>").string();
    home.file("Library/LaunchAgents/com.example.other.plist", "<plist/>");
    // Risky downloads, the first the largest.
    home.file("Downloads/setup.dmg", "dmg");
    for (const char* name : {"a.pkg", "b.sh", "c.dmg", "d.command"}) home.file(std::string("Downloads/") + name, "x");
    for (const char* id : {"abc", "def"}) {
      const std::string backup = std::string("Library/Application Support/MobileSync/Backup/") + id;
      home.file(backup + "/Info.plist", "<plist/>");
      home.file(backup + "/Manifest.plist", "<plist/>");
    }
    // Four rounds of the look-alike finder's 8 decoders at most.
    heic = home.file("Pictures/p.heic", "heic").string();
    for (int i = 1; i <= 3 * 8; ++i) home.file("Pictures/p" + std::to_string(i) + ".heic", "heic");
  }
};

// Each command as if it ran alone: side by side, a command would otherwise
// skip a program that another one's run found hung (as a page's run does).
struct EachOnItsOwn {
  EachOnItsOwn() { set_scan_stall_memory(false); }
  ~EachOnItsOwn() { set_scan_stall_memory(true); }
};

TEST(HungTools, EveryCommandAnswersWithinItsDeadlines) {
  ProgressGuard progress;
  EachOnItsOwn alone;
  World w;
  ShortDeadlines limits(kQuick, kStandard, kWatched);
  const auto length = [](Limit l) { return limit_length(l); };

  // The event loop as the app has it: one thread dispatching every call in
  // turn. No command may hold it on a program: quick ones run none but
  // those started without waiting, long ones run as tasks.
  DispatchThread loop(command_table(), nullptr);
  std::vector<std::unique_ptr<Pending>> pending;
  for (const Row& r : rows()) {
    auto p = std::make_unique<Pending>();
    Pending* raw = p.get();
    const std::string name = r.command;
    const std::string args = name == "image_thumb" ? R"({"path":")" + w.heic + R"("})"
                             : name == "set_startup_enabled"
                                 ? R"({"kind":"agent","id":")" + w.agent + R"(","enable":false})"
                                 : std::string(r.args);
    auto done = std::make_shared<Responder>([raw](Answer a) {
      raw->seconds = std::chrono::duration<double>(Clock::now() - raw->start).count();
      raw->answer.set_value(std::move(a));
    });
    ASSERT_NE(command_table().find(r.command), nullptr) << r.command;
    loop.run([name, args, done, raw] {
      raw->start = Clock::now();
      host_call(command_table(), name, args, std::move(*done), nullptr);
    });
    pending.push_back(std::move(p));
  }

  // Starting a long command costs the loop a thread start each; once all
  // are started, while anything is pending, the loop answers the progress
  // poll at once.
  std::promise<void> dispatched;
  loop.run([&] { dispatched.set_value(); });
  ASSERT_EQ(dispatched.get_future().wait_for(20s), std::future_status::ready);
  std::vector<std::future<Answer>> answers;
  for (auto& p : pending) answers.push_back(p->answer.get_future());
  double slowest_poll = 0;
  auto all_answered = [&] {
    for (auto& a : answers)
      if (a.wait_for(0ms) != std::future_status::ready) return false;
    return true;
  };
  const auto give_up = Clock::now() + 30s;
  while (!all_answered() && Clock::now() < give_up) {
    auto poll = std::make_shared<std::promise<void>>();
    auto polled = poll->get_future();
    const auto t0 = Clock::now();
    loop.post("scan_progress", "{}", Responder([poll](Answer) { poll->set_value(); }));
    ASSERT_EQ(polled.wait_for(2s), std::future_status::ready) << "scan_progress got no answer";
    slowest_poll = std::max(slowest_poll, std::chrono::duration<double>(Clock::now() - t0).count());
    std::this_thread::sleep_for(20ms);
  }
  // Typically a few milliseconds; the bound leaves room for a loaded machine
  // and still lies below the shortest deadline, which a call blocked on a
  // program would hold the loop for at least.
  EXPECT_LT(slowest_poll, 0.25);

  for (std::size_t i = 0; i < rows().size(); ++i) {
    const Row& r = rows()[i];
    const std::string what = std::string(r.command) + " " + r.args + " (" + r.tools + ")";
    ASSERT_EQ(answers[i].wait_for(0ms), std::future_status::ready) << what << ": no answer";
    const std::string got = answer_text(answers[i].get());
    EXPECT_TRUE(matches(got, r.want)) << what << "\n  got:  " << got << "\n  want: " << r.want;
    // It waited out each deadline (so its tools did run), and no more.
    const double waits = r.runs * std::chrono::duration<double>(length(r.limit)).count();
    EXPECT_GE(pending[i]->seconds.load(), waits) << what;
    EXPECT_LT(pending[i]->seconds.load(), waits + 1.0) << what;
  }
  // The detached fakes end with their reapers' standard deadline.
  EXPECT_TRUE(eventually([&] { return w.tools.running().empty(); }, 10s))
      << w.tools.running().size() << " fake processes left";
}

// ---------------------------------------------------------------------------
// The runs a command reaches only once its first tools have answered: those
// tools answer, the last one never ends.

struct LaterRow {
  const char* what;
  const char* command;
  const char* args;
  std::function<void(FakeTools&, const SysRoot&)> fakes;
  Limit limit;       // the hanging run's limit
  std::string want;  // the answer; "*" matches any run of characters
};

TEST(HungTools, LaterStepsAnswerWithinTheirDeadlines) {
  ProgressGuard progress;
  ShortDeadlines limits(kQuick, kStandard, kWatched);
  // clang-format off
  const std::vector<LaterRow> rows = {
      // ClamAV is installed, but its signatures are not updated.
      {"freshclam after brew installed ClamAV", "install_clamav", "{}",
       [](FakeTools& t, const SysRoot&) {
         t.add("brew");
         t.add_hanging("freshclam");
       },
       Limit::watched, "err " + std::string(kSignaturesNotUpdated) + within("freshclam", kWatched)},
      {"tmutil thinning a listed snapshot", "run_tool", R"({"id":"reclaim_snapshots"})",
       [](FakeTools& t, const SysRoot&) {
         t.add_script("tmutil", "[ \"$1\" = listlocalsnapshots ] && { echo 'Snapshots for disk /:'; "
                                "echo com.apple.TimeMachine.2024-01-02-030405.local; "
                                "exit 0; }\nexec " + sh_quote((t.dir() / "sleep-for-ever").string()));
         t.add_hanging("sleep-for-ever");
       },
       Limit::watched, "err " + within("tmutil", kWatched)},
      // Whether Finder restarted does not change what was rebuilt.
      {"killall Finder after lsregister", "run_tool", R"({"id":"rebuild_launchservices"})",
       [](FakeTools& t, const SysRoot& r) {
         const fs::path lsregister = r.at(kLsregister);
         write_file(lsregister, "#!/bin/sh\nexit 0\n");
         ::chmod(lsregister.c_str(), 0755);
         t.add_hanging("killall");
       },
       Limit::standard, "ok \"Rebuilt the \u201cOpen With\u201d database \u2014 duplicates should be gone.\""},
      // The icons are empty, as for an app whose icon name could not be read.
      {"defaults reading each running app's icon name", "system_monitor", "{}",
       [](FakeTools& t, const SysRoot& r) {
         std::string listing;
         for (int i = 1; i <= 4; ++i) {
           const std::string app = r.file("/Applications/Run" + std::to_string(i) + ".app/Contents/Info.plist",
                                          "<plist/>").parent_path().parent_path().string();
           listing += std::to_string(4240 + i) + " 1.0 1000 " + app + "/Contents/MacOS/Run\n";
         }
         t.add("ps", listing);
         t.add_hanging("defaults");
       },
       Limit::standard, "ok {*\"icon\":\"\"*"},
      {"kill of each listed process", "force_quit", R"({"pids":[4242,4243,4244,4245]})",
       [](FakeTools& t, const SysRoot&) {
         t.add_script("ps", "case \"$1\" in -Ao) for p in 4242 4243 4244 4245; do echo \"$p 1.0 1000 /opt/prog\"; done;; "
                            "-o) echo '01:00:00 /opt/prog';; esac");
         t.add_hanging("kill");
         EXPECT_TRUE(call_text("system_monitor").starts_with("ok {")) << "the listing";
       },
       Limit::standard, "err " + std::string(kCouldntQuit)},
  };
  // clang-format on
  for (const auto& r : rows) {
    TempHome home;
    SysRoot root;
    FakeTools tools;
    r.fakes(tools, root);
    const auto t0 = Clock::now();
    const std::string got = call_text(r.command, r.args);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double wait = std::chrono::duration<double>(limit_length(r.limit)).count();
    EXPECT_TRUE(matches(got, r.want)) << r.what << "\n  got:  " << got << "\n  want: " << r.want;
    EXPECT_GE(seconds, wait) << r.what;
    EXPECT_LT(seconds, wait + 1.0) << r.what;
    EXPECT_TRUE(eventually([&] { return tools.running().empty(); }, 5s)) << r.what << ": fakes left running";
  }
}

// ---------------------------------------------------------------------------
// A FIFO where a tool expects a file: the tool, which would block on it, is
// never handed the FIFO, and the command answers.

void fifo_at(const fs::path& p) {
  make_dir(p.parent_path());
  if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + p.string());
}

struct FifoRow {
  const char* what;
  const char* command;
  const char* tool;  // never given the FIFO's path
  // Builds the fixture and gives the FIFO's path (and the call's arguments).
  std::function<fs::path(const TempHome&, const SysRoot&, FakeTools&, std::string& args)> make;
};

// An app whose Info.plist names its icon; one of its files is then replaced.
fs::path app_at(const SysRoot& root, const char* name) {
  const fs::path app = root.dir(std::string("/Applications/") + name);
  write_file(app / "Contents/Info.plist",
             "<plist><dict><key>CFBundleIconFile</key><string>icon</string></dict></plist>");
  write_file(app / "Contents/Resources/icon.icns", "icns");
  return app;
}

TEST(FifoArguments, NoToolIsHandedAFifo) {
  // clang-format off
  const std::vector<FifoRow> rows = {
      {"a FIFO *.plist among the launch agents", "persistence_audit", "plutil",
       [](const TempHome& h, const SysRoot&, FakeTools&, std::string&) {
         const fs::path p = h / "Library/LaunchAgents/com.example.fifo.plist";
         fifo_at(p);
         return p;
       }},
      {"a launch agent whose program is a FIFO", "persistence_audit", "codesign",
       [](const TempHome& h, const SysRoot&, FakeTools& t, std::string&) {
         const fs::path program = h / "bin/agent";
         fifo_at(program);
         h.file("Library/LaunchAgents/com.example.agent.plist", "<plist/>");
         t.add("plutil", program.string() + "\n");
         return program;
       }},
      {"a FIFO named like an adware app", "scan_threats", "codesign",
       [](const TempHome&, const SysRoot& r, FakeTools&, std::string&) {
         const fs::path p = r.at("/Applications/Genieo.app");
         fifo_at(p);
         return p;
       }},
      {"a FIFO named X.app", "app_trust", "codesign",
       [](const TempHome&, const SysRoot& r, FakeTools&, std::string&) {
         const fs::path p = r.at("/Applications/X.app");
         fifo_at(p);
         return p;
       }},
      {"an app's icon is a FIFO", "list_apps", "sips",
       [](const TempHome&, const SysRoot& r, FakeTools&, std::string&) {
         const fs::path icon = app_at(r, "Icons.app") / "Contents/Resources/icon.icns";
         fs::remove(icon);
         fifo_at(icon);
         return icon;
       }},
      {"a running app's icon is a FIFO", "system_monitor", "sips",
       [](const TempHome&, const SysRoot& r, FakeTools& t, std::string&) {
         const fs::path app = app_at(r, "Run.app");
         t.add("ps", "42 1.0 1000 " + (app / "Contents/MacOS/Run").string() + "\n");
         t.add("defaults", "icon\n");
         fs::remove(app / "Contents/Resources/icon.icns");
         fifo_at(app / "Contents/Resources/icon.icns");
         return app / "Contents/Resources/icon.icns";
       }},
      {"a running app's Info.plist is a FIFO", "system_monitor", "defaults",
       [](const TempHome&, const SysRoot& r, FakeTools& t, std::string&) {
         const fs::path app = app_at(r, "Info.app");
         t.add("ps", "42 1.0 1000 " + (app / "Contents/MacOS/Info").string() + "\n");
         fs::remove(app / "Contents/Info.plist");
         fifo_at(app / "Contents/Info.plist");
         return app / "Contents/Info";
       }},
      {"a FIFO .heic photo", "image_thumb", "sips",
       [](const TempHome& h, const SysRoot&, FakeTools&, std::string& args) {
         const fs::path p = h / "Pictures/p.heic";
         fifo_at(p);
         args = R"({"path":")" + p.string() + R"("})";
         return p;
       }},
  };
  // clang-format on
  for (const auto& r : rows) {
    TempHome home;
    SysRoot root;
    FakeTools tools;
    for (const char* t : {"plutil", "codesign", "sips", "defaults", "mdls", "date", "ps", "top", "sysctl"})
      tools.add(t);
    std::string args = "{}";
    const fs::path fifo = r.make(home, root, tools, args);
    std::string got;
    EXPECT_TRUE(returns_within([&] { got = call_text(r.command, args); }, {fifo})) << r.what;
    EXPECT_TRUE(got.starts_with("ok") || got == "err Could not read image") << r.what << ": " << got;
    for (const auto& c : tools.calls(r.tool))
      for (const auto& a : c.argv) EXPECT_EQ(a.find(fifo.string()), std::string::npos) << r.what << ": " << a;
  }
}

// The permission database is read from a private copy only: a FIFO there,
// or a link to one, is not read at all, and said as what could not be read.
TEST(FifoArguments, PermissionDatabaseFifo) {
  for (bool link : {false, true}) {
    TempHome home;
    SysRoot root;
    const fs::path db = home / "Library/Application Support/com.apple.TCC/TCC.db";
    fs::path fifo = db;
    if (link) {
      fifo = home / "elsewhere/fifo";
      make_dir(db.parent_path());
      fs::create_symlink(fifo, db);
    }
    fifo_at(fifo);
    std::string got;
    EXPECT_TRUE(returns_within([&] { got = call_text("granted_permissions"); }, {fifo})) << link;
    EXPECT_EQ(got,
              "err Couldn't read ~/Library/Application Support/com.apple.TCC/TCC.db \u2014 it could not be read as a "
              "privacy database.")
        << link;
  }
}

// ---------------------------------------------------------------------------
// The page's runs of several commands with every tool hung: the Protection
// view's cards in their run order, and the Performance report. In one run a
// program that hangs is started once; a later command that runs it reads
// that it did not answer earlier in this scan. Each command on its own (the
// memory forgotten before each call) waits its own limits. The times are
// printed, not judged.

const std::vector<const char*>& protection_run() {
  static const std::vector<const char*> r = {
      "scan_threats",      "security_checkup",   "sharing_audit",      "wifi_audit",       "system_hijacks",
      "persistence_audit", "script_persistence", "system_extensions",  "integrity_audit",  "granted_permissions",
      "app_permissions",   "network_listeners",  "browser_extensions", "recent_downloads", "timemachine_audit",
      "scan_privacy",      "app_trust"};
  return r;
}

const std::vector<const char*>& performance_run() {
  static const std::vector<const char*> r = {"top_processes", "memory_status", "list_startup_items", "disk_usage",
                                             "uptime_info"};
  return r;
}

struct PageRun {
  double seconds = 0;
  std::vector<std::string> answers;
};

PageRun run_page(const std::vector<const char*>& commands, bool one_run) {
  if (one_run) {
    EXPECT_EQ(call_text("begin_scan"), "ok null");
  }
  PageRun run;
  const auto t0 = Clock::now();
  for (const char* c : commands) {
    if (!one_run) forget_scan_stalls();
    run.answers.push_back(call_text(c));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return run;
}

std::size_t at(const std::vector<const char*>& commands, std::string_view name) {
  return static_cast<std::size_t>(std::find(commands.begin(), commands.end(), name) - commands.begin());
}

TEST(HungTools, AScanRunWaitsOutEachProgramOnce) {
  ProgressGuard progress;
  ShortDeadlines limits(kQuick, kStandard, kWatched);
  for (const auto* commands : {&protection_run(), &performance_run()}) {
    const bool protection = commands == &protection_run();
    PageRun apart, together;
    {
      World w;
      apart = run_page(*commands, false);
      if (protection) {
        EXPECT_EQ(w.tools.calls("lsof").size(), 2u);
      }
    }
    {
      World w;
      together = run_page(*commands, true);
      // A program that hung is skipped from then on, in every later call.
      if (protection) {
        EXPECT_EQ(w.tools.calls("lsof").size(), 1u);
        EXPECT_EQ(together.answers[at(*commands, "network_listeners")], "err " + scan_stall_text("lsof"));
        const std::string& trust = together.answers[at(*commands, "app_trust")];
        EXPECT_TRUE(trust.contains(couldnt_check(scan_stall_text("codesign")))) << trust;
      } else {
        EXPECT_EQ(w.tools.calls("sysctl").size(), 1u);
      }
    }
    // Each call still reads as it did on its own: a failure stays one.
    for (std::size_t i = 0; i < commands->size(); ++i)
      EXPECT_EQ(apart.answers[i].starts_with("err "), together.answers[i].starts_with("err ")) << (*commands)[i];
    std::printf("[ figure   ] %s, every tool hung, limits 0.3/0.4/0.6 s: %.1f s call by call, %.1f s as one run\n",
                protection ? "Protection run" : "Performance report", apart.seconds, together.seconds);
  }
  // begin_scan opens a new run: the program is tried again.
  World w;
  ASSERT_EQ(call_text("begin_scan"), "ok null");
  EXPECT_EQ(call_text("network_listeners"), "err " + deadline_text("lsof", kStandard));
  EXPECT_EQ(call_text("network_listeners"), "err " + scan_stall_text("lsof"));
  ASSERT_EQ(call_text("begin_scan"), "ok null");
  EXPECT_EQ(call_text("network_listeners"), "err " + deadline_text("lsof", kStandard));
}

}  // namespace
}  // namespace kb
