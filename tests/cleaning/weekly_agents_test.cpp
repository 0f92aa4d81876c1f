#include "cleaning/weekly_agents.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/process.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

namespace fs = std::filesystem;
using test::call_text;
using test::FakeTools;
using test::read_file;
using test::ScopedEnv;
using test::TempHome;

std::string plist_text(std::string_view label, std::string_view script, std::string_view hour) {
  std::string s = R"EOS(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key><string>@L</string>
  <key>ProgramArguments</key>
  <array><string>/bin/bash</string><string>@S</string></array>
  <key>StartCalendarInterval</key>
  <dict><key>Weekday</key><integer>1</integer><key>Hour</key><integer>@H</integer><key>Minute</key><integer>0</integer></dict>
  <key>RunAtLoad</key><false/>
</dict>
</plist>
)EOS";
  for (auto [mark, value] : {std::pair{"@L", label}, {"@S", script}, {"@H", hour}}) {
    s.replace(s.find(mark), 2, value);
  }
  return s;
}

struct AgentCase {
  const char* name;  // the commands' suffix
  const char* label;
  const char* script;
  const char* hour;
  std::string_view text;  // what the program writes; what it does is run below
  std::size_t bytes, lines;
};

// clang-format off
const AgentCase kAgents[] = {
    {"check", "com.keelbrix.weeklycheck", "weekly-check.sh", "10", kWeeklyCheckScript, 668, 14},
    {"cleanup", "com.keelbrix.weeklyclean", "weekly-cleanup.sh", "11", kWeeklyCleanupScript, 754, 13},
};
// clang-format on

std::string enable(const AgentCase& a) { return call_text(std::string("enable_weekly_") + a.name); }
std::string disable(const AgentCase& a) { return call_text(std::string("disable_weekly_") + a.name); }
std::string status(const AgentCase& a) { return call_text(std::string("weekly_") + a.name + "_status"); }

std::vector<std::vector<std::string>> argvs(const FakeTools& tools, const std::string& name) {
  std::vector<std::vector<std::string>> out;
  for (const auto& c : tools.calls(name)) out.push_back(c.argv);
  return out;
}

TEST(WeeklyAgents, TheScriptsAsWritten) {
  for (const auto& a : kAgents) {
    TempHome home;
    FakeTools tools;
    tools.add("launchctl");
    home.dir("Library/LaunchAgents");
    ASSERT_EQ(enable(a), "ok null") << a.name;
    const std::string text = read_file(home / "Library/Application Support/Keelbrix" / a.script);
    EXPECT_EQ(text.size(), a.bytes) << a.name;
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), a.lines) << a.name;
    EXPECT_TRUE(text.starts_with("#!/bin/bash\n")) << a.name;
  }
}

TEST(WeeklyAgents, EnableWritesBothFilesAndReloads) {
  for (const auto& a : kAgents) {
    TempHome home;
    FakeTools tools;
    tools.add("launchctl");
    home.dir("Library/LaunchAgents");
    const fs::path script = home / "Library/Application Support/Keelbrix" / a.script;
    const fs::path plist = home / "Library/LaunchAgents" / (std::string(a.label) + ".plist");

    EXPECT_EQ(status(a), "ok false");
    EXPECT_EQ(enable(a), "ok null") << a.name;
    EXPECT_EQ(read_file(script), a.text);
    EXPECT_EQ(read_file(plist), plist_text(a.label, script.string(), a.hour));
    struct stat st;
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(status(a), "ok true");
    const std::vector<std::vector<std::string>> reload = {{"unload", "-w", plist.string()},
                                                          {"load", "-w", plist.string()}};
    EXPECT_EQ(argvs(tools, "launchctl"), reload);

    // Again: both files rewritten, unloaded and loaded once more.
    test::write_file(script, "stale");
    test::write_file(plist, "stale");
    EXPECT_EQ(enable(a), "ok null");
    EXPECT_EQ(read_file(script), a.text);
    EXPECT_EQ(read_file(plist), plist_text(a.label, script.string(), a.hour));
    EXPECT_EQ(argvs(tools, "launchctl").size(), 4u);
    // No temporary file is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "Library/LaunchAgents"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(script.parent_path()), fs::directory_iterator()), 1);

    EXPECT_EQ(disable(a), "ok null");
    EXPECT_FALSE(fs::exists(script));
    EXPECT_FALSE(fs::exists(plist));
    EXPECT_EQ(argvs(tools, "launchctl").back(), (std::vector<std::string>{"unload", "-w", plist.string()}));
    EXPECT_EQ(status(a), "ok false");
  }
}

TEST(WeeklyAgents, WithoutLaunchAgentsFolder) {
  for (const auto& a : kAgents) {
    TempHome home;
    FakeTools tools;
    tools.add("launchctl");
    EXPECT_EQ(enable(a), "err No such file or directory (os error 2)");
    // The script it had written goes again: nothing of a disabled agent stays.
    EXPECT_FALSE(fs::exists(home / "Library/Application Support/Keelbrix" / a.script));
    EXPECT_FALSE(fs::exists(home / "Library/LaunchAgents"));
    EXPECT_TRUE(tools.calls("launchctl").empty());
    EXPECT_EQ(status(a), "ok false");
  }
}

// A load that gives no answer or is refused fails the switch, and what is on
// disk then says what the status says: the agent's files are gone (its
// unload has already run), so it is off now and at the next login.
TEST(WeeklyAgents, AFailedLoadLeavesTheAgentOff) {
  struct Case {
    const char* what;
    std::function<void(FakeTools&)> launchctl;
    std::string want;
    bool waits = false;  // waited out under a quick limit lowered to half a second
  };
  // clang-format off
  const Case cases[] = {
      {"refused", [](FakeTools& t) { t.add("launchctl", "", 5, "Load failed: 5: Input/output error\n"); },
       "err `launchctl` could not load the agent: Load failed: 5: Input/output error"},
      // The older launchctl says so and exits 0.
      {"refused with exit 0", [](FakeTools& t) { t.add("launchctl", "", 0, "Load failed: 5: Input/output error\n"); },
       "err `launchctl` could not load the agent: Load failed: 5: Input/output error"},
      {"refused without a word", [](FakeTools& t) { t.add("launchctl", "", 1); },
       "err `launchctl` could not load the agent."},
      {"missing", [](FakeTools& t) { t.remove("launchctl"); }, "err `launchctl` could not be started."},
      // The unload spends the switch's time; the load is then not started.
      {"hangs", [](FakeTools& t) { t.add_hanging("launchctl"); },
       "err " + late_start_text("launchctl"), true},
  };
  // clang-format on
  for (const auto& a : kAgents) {
    for (const auto& c : cases) {
      for (bool was_on : {false, true}) {
        TempHome home;
        FakeTools tools;
        home.dir("Library/LaunchAgents");
        if (was_on) {
          tools.add("launchctl");
          ASSERT_EQ(enable(a), "ok null");
        }
        c.launchctl(tools);
        const std::string what = std::string(a.name) + ", " + c.what + (was_on ? ", was on" : "");
        {
          std::optional<test::ShortDeadlines> limits;
          if (c.waits)
            limits.emplace(std::chrono::milliseconds(500), std::chrono::seconds(30), std::chrono::seconds(60));
          EXPECT_EQ(enable(a), c.want) << what;
        }
        EXPECT_EQ(status(a), "ok false") << what;
        EXPECT_TRUE(fs::is_empty(home / "Library/LaunchAgents")) << what;
        EXPECT_FALSE(fs::exists(home / "Library/Application Support/Keelbrix" / a.script)) << what;
      }
    }
  }
}

// Disabling answers null once the property list is gone, whatever launchctl
// did; a property list that cannot be removed is an error, and the status
// still reads on.
TEST(WeeklyAgents, DisableFailsOnlyWhileThePropertyListStays) {
  TempHome home;
  FakeTools tools;
  home.dir("Library/LaunchAgents");
  tools.add("launchctl");
  ASSERT_EQ(enable(kAgents[0]), "ok null");
  tools.remove("launchctl");
  EXPECT_EQ(disable(kAgents[0]), "ok null");
  EXPECT_EQ(status(kAgents[0]), "ok false");

  home.file("Library/LaunchAgents/com.keelbrix.weeklycheck.plist/inside", "");
  EXPECT_TRUE(disable(kAgents[0]).starts_with("err ")) << disable(kAgents[0]);
  EXPECT_EQ(status(kAgents[0]), "ok true");
}

TEST(WeeklyAgents, StatusComesFromThePropertyListAlone) {
  TempHome home;
  FakeTools tools;
  tools.add("launchctl");
  home.file("Library/LaunchAgents/com.keelbrix.weeklyclean.plist", "not ours");
  EXPECT_EQ(status(kAgents[1]), "ok true");
  EXPECT_EQ(status(kAgents[0]), "ok false");
  // Disabling what was never installed is fine too.
  EXPECT_EQ(disable(kAgents[0]), "ok null");
  EXPECT_EQ(tools.calls("launchctl").size(), 1u);
}

// A LaunchAgents folder that cannot be looked into says neither on nor off.
TEST(WeeklyAgents, StatusOfAShutLaunchAgentsFolder) {
  if (test::running_as_root()) GTEST_SKIP() << "root reads shut folders";
  TempHome home;
  home.file("Library/LaunchAgents/com.keelbrix.weeklyclean.plist", "ours");
  fs::permissions(home / "Library/LaunchAgents", fs::perms::none);
  const std::string shut =
      "err Couldn't check \u2014 ~/Library/LaunchAgents can't be read. Keelbrix isn't allowed to look inside it.";
  for (const auto& a : kAgents) EXPECT_EQ(status(a), shut) << a.name;
  fs::permissions(home / "Library/LaunchAgents", fs::perms::owner_all);
}

TEST(WeeklyAgents, WithoutHome) {
  TempHome home;
  FakeTools tools;
  tools.add("launchctl");
  ScopedEnv env;
  env.unset("HOME");
  for (const auto& a : kAgents) {
    EXPECT_EQ(enable(a), "err No HOME directory");
    EXPECT_EQ(disable(a), "ok null");
    EXPECT_EQ(status(a), "ok false");
  }
  EXPECT_FALSE(weekly_paths().has_value());
  EXPECT_FALSE(weekly_clean_paths().has_value());
  EXPECT_TRUE(tools.calls("launchctl").empty());
}

TEST(WeeklyAgents, PathsInThePropertyListAreEscaped) {
  EXPECT_EQ(agent_plist("a&b", "/Users/R&D <x>/s.sh", 10),
            plist_text("a&amp;b", "/Users/R&amp;D &lt;x&gt;/s.sh", "10"));
  TempHome base;
  ScopedEnv env;
  const fs::path odd = base / "Tom & <Jerry>'s \"home\"";
  fs::create_directories(odd / "Library/LaunchAgents");
  env.set("HOME", odd.string());
  FakeTools tools;
  tools.add("launchctl");
  ASSERT_EQ(enable(kAgents[0]), "ok null");
  const auto p = weekly_paths();
  ASSERT_TRUE(p.has_value());
  const std::string text = read_file(p->plist);
  EXPECT_NE(text.find("/Tom &amp; &lt;Jerry&gt;'s \"home\"/Library/Application Support/Keelbrix/weekly-check.sh<"),
            std::string::npos);
  // launchd gets the path itself, one argument.
  EXPECT_EQ(argvs(tools, "launchctl").back(), (std::vector<std::string>{"load", "-w", p->plist}));
}

// ---------------------------------------------------------------------------
// The scripts as the enable commands write them, run as launchd would run
// them, against the fixture home.

class WeeklyScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* t : {"comm", "mkdir", "awk", "rm"}) tools.link_real(t);
    tools.add("osascript");
    tools.add("launchctl");
  }
  // Writes the agent's script through its enable command and gives its path.
  // The agent's own property list goes again, so the listings below start
  // from an empty LaunchAgents folder.
  fs::path written(const AgentCase& a) {
    home.dir("Library/LaunchAgents");
    EXPECT_EQ(enable(a), "ok null") << a.name;
    fs::remove(home / "Library/LaunchAgents" / (std::string(a.label) + ".plist"));
    return home / "Library/Application Support/Keelbrix" / a.script;
  }
  void run(const fs::path& script) {
    auto r = run_program("bash", {script.string()});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->success()) << r->err;
  }
  std::vector<std::vector<std::string>> notes() const { return argvs(tools, "osascript"); }

  TempHome home;
  FakeTools tools;
};

TEST_F(WeeklyScriptRun, CheckNotifiesOnlyOfNewLaunchItems) {
  const fs::path agents = home / "Library/LaunchAgents";
  const fs::path baseline = home / "Library/Application Support/Keelbrix/agents-baseline.txt";
  const fs::path check = written(kAgents[0]);
  // Nothing yet: the baseline is a single line feed.
  run(check);
  EXPECT_EQ(read_file(baseline), "\n");
  EXPECT_TRUE(notes().empty());

  home.file("Library/LaunchAgents/b.plist");
  home.file("Library/LaunchAgents/a.plist");
  home.file("Library/LaunchAgents/notes.txt");
  home.file("Library/LaunchAgents/deeper/c.plist");
  const std::string two = (agents / "a.plist").string() + "\n" + (agents / "b.plist").string() + "\n";
  fs::remove(baseline);
  run(check);
  EXPECT_EQ(read_file(baseline), two);
  EXPECT_TRUE(notes().empty());

  home.file("Library/LaunchAgents/new.plist");
  run(check);
  // clang-format off
  const std::vector<std::vector<std::string>> one = {
      {"-e",
       "display notification \"New startup items appeared since last week — open Keelbrix to review.\" "
       "with title \"Keelbrix Protection\""}};
  // clang-format on
  EXPECT_EQ(notes(), one);
  EXPECT_EQ(read_file(baseline), two + (agents / "new.plist").string() + "\n");

  fs::remove(agents / "a.plist");
  run(check);
  EXPECT_EQ(notes().size(), 1u);
  EXPECT_EQ(read_file(baseline), (agents / "b.plist").string() + "\n" + (agents / "new.plist").string() + "\n");
}

// Fills a file with bytes that no file system can compress away.
void write_noise(const fs::path& p, std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  test::write_file(p, s);
}

TEST_F(WeeklyScriptRun, CleanupEmptiesCachesAndLogsOnly) {
  write_noise(home / "Library/Caches/com.app/blob", 3 << 20);
  write_noise(home / "Library/Logs/app.log", 1 << 20);
  home.file("Library/Caches/.hidden", "x");
  home.file("Library/Preferences/keep.plist", "keep");
  home.file("Documents/important.txt", "mine");
  // A link in the caches goes, what it points at stays.
  fs::create_symlink(home / "Documents", home / "Library/Caches/docs");

  run(written(kAgents[1]));
  EXPECT_TRUE(fs::is_empty(home / "Library/Caches"));
  EXPECT_TRUE(fs::is_empty(home / "Library/Logs"));
  EXPECT_EQ(read_file(home / "Documents/important.txt"), "mine");
  EXPECT_EQ(read_file(home / "Library/Preferences/keep.plist"), "keep");
  const std::vector<std::vector<std::string>> one = {
      {"-e", "display notification \"Freed 4 MB of caches & logs this week.\" with title \"Keelbrix auto-cleanup\""}};
  EXPECT_EQ(notes(), one);
}

TEST_F(WeeklyScriptRun, CleanupUnderOneMebibyteStaysQuiet) {
  write_noise(home / "Library/Caches/small", 500 << 10);
  const fs::path cleanup = written(kAgents[1]);
  run(cleanup);
  EXPECT_TRUE(fs::is_empty(home / "Library/Caches"));
  EXPECT_TRUE(notes().empty());
  // Nothing to measure at all: still quiet.
  fs::remove_all(home / "Library/Caches");
  fs::remove_all(home / "Library/Logs");
  run(cleanup);
  EXPECT_TRUE(notes().empty());
}

// With HOME empty or "/" every path of the cleanup would be a system folder
// ("/Library/Caches"): the script stops before it measures or removes
// anything. The fakes log what would have been touched.
TEST_F(WeeklyScriptRun, CleanupWithoutAUsableHomeTouchesNothing) {
  const fs::path cleanup = written(kAgents[1]);
  tools.add("find");
  tools.add("du");
  for (const char* value : {"", "/", "//"}) {
    ScopedEnv env;
    env.set("HOME", value);
    auto r = run_program("bash", {cleanup.string()});
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->success()) << "HOME=" << value;
  }
  {
    ScopedEnv env;
    env.unset("HOME");
    auto r = run_program("bash", {cleanup.string()});
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->success()) << "HOME unset";
  }
  EXPECT_TRUE(tools.calls("find").empty());
  EXPECT_TRUE(tools.calls("du").empty());
  EXPECT_TRUE(notes().empty());
  // The same fakes see a usable home's folders, and only those.
  run(cleanup);
  const std::vector<std::vector<std::string>> finds = {
      {(home / "Library/Caches").string(), "-mindepth", "1", "-maxdepth", "1", "-exec", "rm", "-rf", "{}", "+"},
      {(home / "Library/Logs").string(), "-mindepth", "1", "-maxdepth", "1", "-exec", "rm", "-rf", "{}", "+"}};
  EXPECT_EQ(argvs(tools, "find"), finds);
}

}  // namespace
}  // namespace kb
