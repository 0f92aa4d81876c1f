/*
 * Checks the process listings and the force quit that relies on them. The first tests feed top and
 * ps text to the parsers and compare groups, rows and command answers. The quit tests follow a
 * fixed order: a command takes a listing, which is remembered, and force_quit then asks ps about
 * each listed id again before it runs kill. An id is signalled only if it was listed, still runs
 * the same program and has run long enough to be the process the listing showed. Fake tools record
 * their calls, so the tests can also prove that nothing was signalled.
 */
#include "performance/processes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "base/json_writer.h"
#include "support/call.h"
#include "support/eventually.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

// A fake ps: a listing (any call but the query) prints listing; the query
// for one id (`-o etime=,comm= -p <id>`) prints answers[id] and fails for an
// id it does not know, as ps does for an ended process.
void fake_ps(FakeTools& tools, const std::string& listing, const std::map<std::string, std::string>& answers) {
  // The listing commands pass -Ao or -Aceo as the first argument, so a bare -o marks the query,
  // whose fourth argument is the id. The listing goes through printf '%s' because headings such as
  // %CPU would otherwise be taken as a format.
  std::string body = "if [ \"$1\" != -o ]; then printf '%s' " + sh_quote(listing) + "; exit 0; fi\ncase \"$4\" in\n";
  for (const auto& [id, answer] : answers)
    body += "  " + sh_quote(id) + ") printf '%s\\n' " + sh_quote(answer) + " ;;\n";
  body += "  *) exit 1 ;;\nesac";
  tools.add_script("ps", body);
}

// A real process of our own to aim at: a sleep, ended with the test.
class Sleeper {
 public:
  Sleeper() {
    // posix_spawn takes pointers to non-const char, so the arguments are arrays and not string
    // literals.
    char a0[] = "sleep", a1[] = "60";
    char* argv[] = {a0, a1, nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  }
  ~Sleeper() { end(); }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  std::string id() const { return std::to_string(pid_); }
  // waitpid with WNOHANG returns 0 only while the child is still running. Once it has ended, this
  // call also reaps it; a test by signal 0 would go on finding the zombie.
  bool running() {
    int st = 0;
    return pid_ > 0 && ::waitpid(pid_, &st, WNOHANG) == 0;
  }
  // Can be called more than once. It signals only a child that has not been reaped, as its id
  // cannot have passed to another process before that.
  void end() {
    if (pid_ > 0 && running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // Marks the child as gone, so that a later call, such as the one from the destructor, does
    // nothing.
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// Writes each group as name, load in tenths of a percent, memory in KiB and ids, so that one
// string comparison covers content and order. Adding 0.5 rounds the load: 3.0 becomes 30.
std::string groups_text(const std::vector<ProcGroup>& gs) {
  std::string s;
  for (const auto& g : gs) {
    s += g.name + " " + std::to_string(static_cast<int>(g.cpu * 10 + 0.5f)) + " " + std::to_string(g.mem / 1024) + " [";
    for (std::size_t i = 0; i < g.pids.size(); ++i) s += (i ? "," : "") + std::to_string(g.pids[i]);
    s += "];";
  }
  return s;
}

TEST(Snapshot, TopFigures) {
  const auto t = parse_top(
      "Processes: 512 total\nCPU usage: 7.5% user, 4.2% sys, 88.3% idle \n"
      "PhysMem: 15G used (2100M wired), 1200M unused.\n");
  // The load is what idle leaves over, 100 - 88.3 = 11.7.
  EXPECT_FLOAT_EQ(t.cpu, 100.0f - 88.3f);
  EXPECT_NEAR(t.cpu, 11.7f, 1e-4);
  EXPECT_EQ(t.mem_used, 15ull * 1073741824);
  // An idle share above 100 gives a load of 0, not a negative one.
  EXPECT_EQ(parse_top("CPU usage: 1% user, 120% idle").cpu, 0.0f);
  EXPECT_EQ(parse_top("PhysMem: 512K used").mem_used, 512u * 1024);
  // A figure without its unit, cut short or in words is no figure.
  for (const char* text : {"PhysMem: 15 used\n", "PhysMem: 15G", "PhysMem: fifteenG used\n", "CPU usage: 7% idle\n"})
    EXPECT_EQ(parse_top(text).mem_used, std::nullopt) << text;
  // A load the text does not give is unknown, never 100 % or idle.
  EXPECT_TRUE(std::isnan(parse_top("CPU usage: 1% user, n/a idle").cpu));
  // NaN keeps an unknown load apart from a real 0; the command answers it as null.
  EXPECT_TRUE(std::isnan(parse_top("top: illegal option -- l\n").cpu));
}

TEST(Snapshot, GroupsByOutermostBundleInFirstSeenOrderBusiestFirst) {
  // The columns are id, load, size in KiB and command. The rows from "x" onwards are each broken
  // in one way: an id that is no number, zero, signed or too wide for 32 bits (4294967296 is 2 to
  // the power of 32), a load or size in words, usage text, or a missing column. They must be
  // skipped without spoiling the good rows.
  const std::string ps =
      "  101  1.0  1024 /usr/libexec/trustd\n"
      "  200  2.0  2048 /Applications/Google Chrome.app/Contents/MacOS/Google Chrome\n"
      "  201  0.5  1024 /Applications/Google Chrome.app/Contents/Frameworks/Google Chrome "
      "Framework.framework/Helpers/Google Chrome Helper.app/Contents/MacOS/Google Chrome Helper\n"
      "  202  0.5  1024 /Applications/Google Chrome.app/Contents/Frameworks/Helper (GPU).app/Contents/MacOS/x\n"
      "  300  1.0  4096 /Applications/Visual   Studio Code.app/Contents/MacOS/Electron\n"
      "  400  0.0  1024 /Applications/Foo.APP/Contents/MacOS/Foo\n"
      "  500  0.0  1024 kworker/0:1\n"
      "  x    0.0  1024 launchd\n"
      "    0  0.0  1024 no-such-id\n"
      "  700  n/a  1024 no-share\n"
      "  701  1.0  lots no-size\n"
      "  +7   0.0  1024 plus\n"
      "  4294967296 0.0 1024 wide\n"
      "usage: ps [-AaCcEefhjlMmrSTvwXx] [-O fmt | -o fmt] [-G gid[,gid...]]\n"
      "  600 short\n";
  std::vector<std::string> bundles;
  std::vector<std::pair<std::uint32_t, std::string>> listed;
  const auto groups = group_processes(ps, &bundles, &listed);
  // The three browser rows share the outermost .app although two of them lie deeper, so they add
  // up to 3.0 % and 2048 + 1024 + 1024 KiB. trustd and the editor tie at 1.0 %, and trustd comes
  // first because it was seen first. Runs of spaces in a path shrink to one.
  EXPECT_EQ(groups_text(groups),
            "Google Chrome 30 4096 [200,201,202];trustd 10 1024 [101];Visual Studio Code 10 4096 [300];"
            "Foo 0 1024 [400];0:1 0 1024 [500];");
  // This list runs parallel to the groups, with an empty string for a group outside a bundle. The
  // match is case-sensitive, so Foo.APP is not a bundle.
  EXPECT_EQ(bundles, (std::vector<std::string>{"/Applications/Google Chrome.app", "",
                                               "/Applications/Visual Studio Code.app", "", ""}));
  // Seven good rows, in the order of the listing and not of the groups; these are the ids that a
  // later quit may name.
  ASSERT_EQ(listed.size(), 7u);
  EXPECT_EQ(listed[0], (std::pair<std::uint32_t, std::string>{101, "/usr/libexec/trustd"}));
  EXPECT_EQ(listed[4], (std::pair<std::uint32_t, std::string>{
                           300, "/Applications/Visual Studio Code.app/Contents/MacOS/Electron"}));
}

TEST(Snapshot, CommandAnswersTheFigures) {
  FakeTools tools;
  tools.add("top", "CPU usage: 10.0% user, 15.0% sys, 75.0% idle\nPhysMem: 2M used (1M wired), 1M unused.\n");
  tools.add("sysctl", "17179869184\n");
  tools.add("ps", "    1   0.0  8192 /sbin/launchd\n");
  // The load is 100 - 75, 2M is 2 * 1048576 bytes, and the 8192 KiB that ps shows become 8388608
  // bytes.
  EXPECT_EQ(call_text("system_monitor"),
            R"(ok {"cpu":25.0,"mem_used":2097152,"mem_total":17179869184,)"
            R"("procs":[{"name":"launchd","icon":"","cpu":0.0,"mem":8388608,"pids":[1]}]})");
  EXPECT_EQ(tools.calls("top")[0].argv, (std::vector<std::string>{"-l", "1", "-n", "0"}));
  // The equals signs give the columns empty headings, so ps prints no heading line.
  EXPECT_EQ(tools.calls("ps")[0].argv, (std::vector<std::string>{"-Ao", "pid=,pcpu=,rss=,comm="}));
  // Without top the load and the memory in use are unknown (null), never 0.
  tools.remove("top");
  EXPECT_EQ(call_text("system_monitor"),
            R"(ok {"cpu":null,"mem_used":null,"mem_total":17179869184,)"
            R"("procs":[{"name":"launchd","icon":"","cpu":0.0,"mem":8388608,"pids":[1]}]})");
  // Nor is a memory size that sysctl did not give as its figure.
  for (const char* junk : {"", "seventeen\n", "17179869", "0\n", "17179869184 bytes\n"}) {
    // The third text lacks its newline and may be cut short; the fourth reads well, but a machine
    // with 0 bytes of memory is no answer.
    tools.add("sysctl", junk);
    EXPECT_EQ(call_text("system_monitor"),
              R"(ok {"cpu":null,"mem_used":null,"mem_total":null,)"
              R"("procs":[{"name":"launchd","icon":"","cpu":0.0,"mem":8388608,"pids":[1]}]})")
        << junk;
  }
}

TEST(TopProcesses, SixRowsEach) {
  std::string cpu = "  PID  %CPU COMM\n", mem = "  PID    RSS COMM\n";
  // 200 rows are offered in falling order, so the six that remain must be the first six.
  for (int i = 0; i < 200; ++i) {
    cpu += std::to_string(1000 + i) + " " + std::to_string(200 - i) + ".5 Some App\n";
    mem += std::to_string(1000 + i) + " 1048575 kernel_task\n";
  }
  const auto c = parse_ps(cpu, false);
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(to_json(c[0]), R"({"name":"Some App","pid":"1000","value":"200.5%"})");
  // The flag selects the memory column. 1048575 KiB is one short of 1024 MiB and is shown as 1023
  // MB, so the size is cut and not rounded.
  const auto m = parse_ps(mem, true);
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[5].value, "1023 MB");
  // A row whose id or figure does not read is no process's row.
  EXPECT_TRUE(parse_ps("PID RSS COMM\n12 lots x\n0 2048 y\n", true).empty());
  EXPECT_TRUE(parse_ps("PID %CPU COMM\n12 n/a x\n0 1.5 y\n", false).empty());
}

TEST(TopProcesses, UsageTextIsNoListing) {
  FakeTools tools;
  const std::string usage =
      "error: unsupported option (BSD syntax)\n\nUsage:\n ps [options]\n\n Try 'ps --help "
      "<simple|list|output|threads|misc|all>'\n"
      "  or 'ps --help <s|l|o|t|m|a>'\n for additional help text.\n\nFor more details see ps(1).\n";
  tools.add("ps", usage, 1);
  // A failed ps is reported with the first line of its output only, not with the whole usage text.
  EXPECT_EQ(call_text("top_processes"), "err `ps` failed: error: unsupported option (BSD syntax)");
  EXPECT_EQ(call_text("system_monitor"), "err `ps` failed: error: unsupported option (BSD syntax)");
  // With exit status 0: the usage text, a listing cut in the middle of a
  // row, binary bytes, nothing at all.
  for (const std::string& junk : {usage, std::string("PID %CPU COMM\n42 1.5 Mail\n43 2.0 Sa"),
                                  std::string("1 0.0 8192 /Applications/Mail.app/Contents/Ma"),
                                  std::string("42 1.5 Mail\n\x01\x02\n"), std::string()}) {
    // One broken row or a missing final newline discards the whole answer, since the rows that
    // still read well could pass for a complete list.
    tools.add("ps", junk);
    EXPECT_EQ(call_text("top_processes"), "err `ps` gave an answer that could not be read.") << junk;
    EXPECT_EQ(call_text("system_monitor"), "err `ps` gave an answer that could not be read.") << junk;
    EXPECT_EQ(call_text("focus_state"), "err `ps` gave an answer that could not be read.") << junk;
  }
  // The third argument is the sort flag: -r for the load, anything else for memory. 2048 KiB
  // appear as 2 MB.
  tools.add_script("ps",
                   "case \"$3\" in -r) echo 'PID %CPU COMM'; echo '42 1.5 Mail';; *) echo 'PID RSS COMM'; echo '42 "
                   "2048 Mail';; esac");
  EXPECT_EQ(
      call_text("top_processes"),
      R"(ok {"cpu":[{"name":"Mail","pid":"42","value":"1.5%"}],"mem":[{"name":"Mail","pid":"42","value":"2 MB"}]})");
  EXPECT_EQ(tools.calls("ps").back().argv, (std::vector<std::string>{"-Aceo", "pid,rss,comm", "-m"}));
}

// Days need hours, minutes and seconds after them: 2-01:02:03 is 2 * 86400 + 3723 = 176523
// seconds, while 2-01:02 is refused. Minutes may exceed 59 when there are no hours, so 75:02 is
// 4502 seconds.
TEST(ForceQuit, ElapsedTimeTable) {
  using std::chrono::seconds;
  // clang-format off
  const std::pair<const char*, std::optional<seconds>> rows[] = {
      {"00:00", seconds(0)},          {"01:02", seconds(62)},      {"75:02", seconds(4502)},
      {"1:02:03", seconds(3723)},     {"2-01:02:03", seconds(176523)}, {"2-01:02", std::nullopt},
      {"01", std::nullopt},           {"1:2:3:4", std::nullopt},   {"", std::nullopt},
      {"01:", std::nullopt},          {"-01:02", std::nullopt},    {"+1:02", std::nullopt},
      {"1234567890:00", std::nullopt}, {"12:3a", std::nullopt},
  };
  // clang-format on
  for (const auto& [text, want] : rows) EXPECT_EQ(parse_etime(text), want) << text;
}

TEST(ForceQuit, SuccessWhenAnyListedIdEnds) {
  FakeTools tools;
  // The second answer starts with spaces, which must not spoil the reading of the elapsed time.
  fake_ps(tools, "111 0.0 1 /bin/one\n222 0.0 1 /bin/two\n", {{"111", "01:00 /bin/one"}, {"222", "  01:00 /bin/two"}});
  // This kill succeeds for 111 only. It tests the second argument because the first is -9.
  tools.add_script("kill", "[ \"$2\" = 111 ]");
  // Takes the listing; without it the ids below would be unknown and refused.
  call_text("system_monitor");
  const std::string refused = "err " + std::string(kCouldntQuit);
  EXPECT_EQ(call_text("force_quit", R"({"pids":[]})"), refused);
  // The refusal for 222 does not stop the loop, and one ended process is enough for success.
  EXPECT_EQ(call_text("force_quit", R"({"pids":[222,111]})"), "ok null");
  EXPECT_EQ(call_text("force_quit", R"({"pids":[222]})"), refused);
  EXPECT_EQ(call_text("force_quit", R"({"pids":[333]})"), refused);  // never listed: no query either
  // 222 and 111 from the first request and 222 again from the next; the empty list and 333 add
  // none.
  EXPECT_EQ(tools.calls("kill").size(), 3u);
  EXPECT_EQ(tools.calls("kill")[1].argv, (std::vector<std::string>{"-9", "111"}));
  const auto ps = tools.calls("ps");
  ASSERT_EQ(ps.size(), 4u);  // the listing, then one query per listed id
  EXPECT_EQ(ps[1].argv, (std::vector<std::string>{"-o", "etime=,comm=", "-p", "222"}));
  // Process ids are unsigned, so a negative one is an error; only the start of the message is
  // fixed here.
  EXPECT_EQ(call_text("force_quit", R"({"pids":[-5]})").substr(0, 4), "err ");
}

TEST(ForceQuit, NeverSignalsLaunchdOurGroupOurselvesOrOurParent) {
  FakeTools tools;
  const std::string own = std::to_string(::getpid()), parent = std::to_string(::getppid());
  std::string listing;
  std::map<std::string, std::string> answers;
  // Id 0 would address our own process group. 2147483648 does not fit a signed 32-bit process id
  // and would turn negative, which kill takes as a group; 4294967295, sent below, would become -1,
  // meaning every process we may signal.
  for (const std::string& id : {std::string("0"), std::string("1"), own, parent, std::string("2147483648")}) {
    listing += id + " 0.0 1 /sbin/launchd\n";
    // The answers match the listing and the time is ample, so a refusal can only come from the id
    // itself.
    answers[id] = "10:00 /sbin/launchd";
  }
  fake_ps(tools, listing, answers);
  tools.add("kill");
  call_text("system_monitor");
  EXPECT_EQ(call_text("force_quit", R"({"pids":[0,1,2147483648,4294967295,)" + own + "," + parent + "]}"),
            "err " + std::string(kCouldntQuit));
  EXPECT_TRUE(tools.calls("kill").empty());
  // Only the listing ran: these ids are turned down before ps is asked about them.
  EXPECT_EQ(tools.calls("ps").size(), 1u);
}

TEST(ForceQuit, OnlyTheProcessTheListingShowed) {
  FakeTools tools;
  // Our fake kill signals for real, through the shell's own kill.
  tools.add_script("kill", "kill \"$@\"");
  // A real child is used so that the test can see whether a signal arrived, not just whether kill
  // was called.
  Sleeper listed;
  const std::string id = listed.id();
  const std::string pids = R"({"pids":[)" + id + "]}";
  const std::string refused = "err " + std::string(kCouldntQuit);
  fake_ps(tools, id + " 0.0 8 /bin/sleep\n", {});
  call_text("system_monitor");
  // clang-format off
  struct Row {
    const char* what;
    std::string answer;  // what ps shows under the id now ("" nothing: it ended)
  } rows[] = {
      {"another program", "00:01 /usr/bin/bash"},
      {"the same name in another folder", "00:01 /usr/local/bin/sleep"},
      {"no such process", ""},
      {"no elapsed time", "/bin/sleep"},
      {"an unreadable time", "1:x /bin/sleep"},
  };
  // clang-format on
  for (const auto& r : rows) {
    // Only the query's answers matter from here on. The listing taken above stays the remembered
    // one, as force_quit takes no new listing.
    fake_ps(
        tools, "",
        r.answer.empty() ? std::map<std::string, std::string>{} : std::map<std::string, std::string>{{id, r.answer}});
    EXPECT_EQ(call_text("force_quit", pids), refused) << r.what;
  }
  EXPECT_TRUE(tools.calls("kill").empty());
  EXPECT_TRUE(listed.running());

  // A listing half a minute old: a process that has run for less time
  // started after it, under a reused id.
  const auto old = std::chrono::steady_clock::now() - std::chrono::seconds(30);
  // Replaces the remembered listing with one of a chosen age, which spares the test a wait of half
  // a minute.
  remember_listing(Listing::every_command, {{listed.pid(), "/bin/sleep"}}, old);
  // Started 5 seconds ago, but listed 30 seconds ago: the name matches and the process still
  // cannot be the listed one.
  fake_ps(tools, "", {{id, "00:05 /bin/sleep"}});
  EXPECT_EQ(call_text("force_quit", pids), refused);
  EXPECT_TRUE(listed.running());
  // ps counts whole seconds while the listing is by now slightly older than 30, so an elapsed time
  // of 30 must still pass.
  fake_ps(tools, "", {{id, "00:30 /bin/sleep"}});
  EXPECT_EQ(call_text("force_quit", pids), "ok null");
  ASSERT_EQ(tools.calls("kill").size(), 1u);
  EXPECT_EQ(tools.calls("kill")[0].argv, (std::vector<std::string>{"-9", id}));
  // The signal takes effect some time after kill returns, so the check is repeated until the child
  // is gone.
  EXPECT_TRUE(eventually([&] { return !listed.running(); }));

  // A new process is not signalled until a listing shows it.
  Sleeper fresh;
  // The query would match in name and time; the refusal comes only from the id not being in the
  // listing.
  fake_ps(tools, "", {{fresh.id(), "00:00 /bin/sleep"}});
  EXPECT_EQ(call_text("force_quit", R"({"pids":[)" + fresh.id() + "]}"), refused);
  EXPECT_TRUE(fresh.running());
}

TEST(ForceQuit, TopProcessesRowsAreListedByTheirShortNames) {
  FakeTools tools;
  tools.add("kill");
  // This listing has short names while the query gives full paths. "sleep" equals the last part of
  // its path, and "com.apple.WebKit" is the beginning of a longer one. "sleepy" is longer than the
  // "sleep" now running, so it is another program.
  fake_ps(tools, "  PID  %CPU COMM\n 401 9.0 sleep\n 402 1.0 com.apple.WebKit\n 403 1.0 sleepy\n",
          {{"401", "01:00 /bin/sleep"},
           {"402", "01:00 /System/Library/Frameworks/WebKit.framework/XPCServices/com.apple.WebKit.WebContent"},
           {"403", "01:00 /bin/sleep"}});
  call_text("system_monitor");  // forgets whatever other listings showed
  call_text("top_processes");
  // Success although 403 is refused, because two of the three were ended; the recorded kills below
  // show which.
  EXPECT_EQ(call_text("force_quit", R"({"pids":[401,402,403]})"), "ok null");
  const auto kills = tools.calls("kill");
  ASSERT_EQ(kills.size(), 2u);
  EXPECT_EQ(kills[0].argv, (std::vector<std::string>{"-9", "401"}));
  EXPECT_EQ(kills[1].argv, (std::vector<std::string>{"-9", "402"}));
}

}  // namespace
}  // namespace kb
