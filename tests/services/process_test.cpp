#include "services/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "commands/args.h"
#include "commands/call.h"
#include "services/progress.h"
#include "support/call.h"
#include "support/eventually.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace std::chrono_literals;
using test::call_command;
using test::eventually;
using test::FakeTools;
using test::TempDir;
using test::TempHome;
namespace fs = std::filesystem;

constexpr const char* kNoSuchFile = "No such file or directory (os error 2)";

// A fake for a program that is started without being waited for: it logs its
// call and then leaves a marker, so a test knows when the log is complete.
struct DetachedFake {
  FakeTools& tools;
  std::string name;
  std::string marker;

  DetachedFake(FakeTools& t, std::string n, const std::string& extra = "")
      : tools(t), name(std::move(n)), marker((t.dir() / (name + ".done")).string()) {
    tools.add_script(name, extra + ": > " + test::sh_quote(marker));
  }
  // Waits for the next call and gives its arguments.
  std::vector<std::string> next_call() {
    if (!eventually([&] { return ::access(marker.c_str(), F_OK) == 0; })) {
      ADD_FAILURE() << name << " never ran";
      return {};
    }
    ::unlink(marker.c_str());
    auto calls = tools.calls(name);
    return calls.empty() ? std::vector<std::string>{} : calls.back().argv;
  }
};

// ---------------------------------------------------------------------------
// cmd_out

TEST(CmdOut, OutputTable) {
  TempHome home;
  FakeTools tools;
  // clang-format off
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  } cases[] = {
      {"stdout comes first", "printf a >&2; printf b", "ba"},
      {"nothing trimmed, status ignored", "printf '  x\\n\\n'; printf ' e\\n' >&2; exit 1", "  x\\n\\n e\\n"},
      {"invalid bytes replaced", "printf '\\377ok'; printf 'er\\300' >&2", "\uFFFDok" "er\uFFFD"},
      // A sequence cut between the two streams is not joined: each stream is
      // decoded on its own.
      {"streams decoded apart", "printf '\\342\\202'; printf '\\254' >&2", "\uFFFD\uFFFD"},
      {"standard input is empty", "if read -r l; then echo got; else echo eof; fi", "eof\n"},
      {"silent program", "exit 0", ""},
  };
  // clang-format on
  for (auto& c : cases) {
    tools.add_script("tool", c.body);
    std::string want = c.want;
    // The table writes line breaks of the expected text as "\\n".
    for (std::size_t p; (p = want.find("\\n")) != std::string::npos;) want.replace(p, 2, "\n");
    EXPECT_EQ(cmd_out("tool", {}), want) << c.what;
  }
}

TEST(CmdOut, ArgumentsArePassedOneByOne) {
  TempHome home;
  FakeTools tools;
  tools.add("tool");
  const std::vector<std::string> args = {"a b", "$(echo no)", "'q'", "", "*"};
  EXPECT_EQ(cmd_out("tool", args), "");
  auto calls = tools.calls("tool");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, args);
}

TEST(CmdOut, ProgramThatCannotStartGivesEmptyText) {
  TempHome home;
  FakeTools tools;
  test::write_file(tools.dir() / "noexec", "#!/bin/sh\necho hi\n");  // not executable
  EXPECT_EQ(cmd_out("no-such-tool", {"x"}), "");
  EXPECT_EQ(cmd_out("noexec", {}), "");
}

// A check's run never reads as an answer when the tool gave none: every way
// a run can fail is a reason in words, naming the program.
TEST(CheckOut, EveryFailureIsAReasonNamingTheProgram) {
  TempHome home;
  FakeTools tools;
  test::ShortDeadlines short_limits(200ms, 300ms, 400ms);
  test::write_file(tools.dir() / "noexec", "#!/bin/sh\necho hi\n");  // not executable
  tools.add_hanging("stuck");
  tools.add_endless("flood");
  tools.add("fails", "out", 2, "err");
  // clang-format off
  struct Case {
    const char* program;
    std::string want;  // "ok <text>" or "err <text>"
  } cases[] = {
      {"no-such-tool", "err `no-such-tool` could not be started."},
      {"noexec", "err `noexec` could not be started."},
      {"stuck", "err `stuck` did not answer within 0.3 s."},
      {"flood", "err `flood` printed more than 16 MiB."},
      // A non-zero exit is an answer: the caller judges what it says.
      {"fails", "ok outerr"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The flood gets time to print its 16 MiB on a loaded machine; the hung
    // one waits out the lowered standard limit.
    const auto length = std::string_view(c.program) == "stuck" ? limit_length(Limit::standard) : 20000ms;
    auto r = check_out(c.program, {}, {.deadline = Deadline(length)});
    EXPECT_EQ(r ? "ok " + *r : "err " + r.error(), c.want) << c.program;
  }
  // Run again at once, in the same scan run, it is not started.
  EXPECT_EQ(couldnt_check(check_out("stuck", {}).error()),
            "Couldn't check \u2014 `stuck` did not answer earlier in this scan.");
}

// A child that fills standard error before it writes standard output stalls
// for ever unless both pipes are drained together.
TEST(CmdOut, MegabytesOnBothStreamsDoNotStall) {
  TempHome home;
  FakeTools tools;
  tools.link_real("tr");
  tools.add_script("chatty",
                   "head -c 1048576 /dev/zero | tr '\\000' e >&2\n"
                   "head -c 1048576 /dev/zero | tr '\\000' o\n");
  const std::string out = cmd_out("chatty", {});
  ASSERT_EQ(out.size(), 2u << 20);
  EXPECT_EQ(std::count(out.begin(), out.begin() + (1 << 20), 'o'), 1 << 20);
  EXPECT_EQ(std::count(out.begin() + (1 << 20), out.end(), 'e'), 1 << 20);
}

// The child sees its three standard streams and nothing else, even when the
// test process holds a descriptor without close-on-exec.
TEST(CmdOut, ChildGetsOnlyTheStandardStreams) {
  TempHome home;
  FakeTools tools;
  tools.link_real("ls");
  tools.add_script("lsfd", "exec ls -l /proc/self/fd");
  TempDir dir("leak");
  const std::string leaked_path = test::write_file(dir.path() / "leaked", "x").string();
  const int leaked = ::open(leaked_path.c_str(), O_RDONLY);  // inheritable on purpose
  ASSERT_GE(leaked, 3);
  const std::string listing = cmd_out("lsfd", {});
  ::close(leaked);

  std::istringstream lines(listing);
  std::string line;
  std::vector<std::string> fds;
  while (std::getline(lines, line)) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;  // the "total" line
    const auto start = line.rfind(' ', arrow - 1) + 1;
    const std::string fd = line.substr(start, arrow - start);
    const std::string target = line.substr(arrow + 4);
    // ls's own handle on the folder it lists.
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;
    fds.push_back(fd + " " + target);
  }
  ASSERT_EQ(fds.size(), 3u) << listing;
  EXPECT_EQ(fds[0], "0 /dev/null");
  EXPECT_TRUE(fds[1].starts_with("1 pipe:")) << fds[1];
  EXPECT_TRUE(fds[2].starts_with("2 pipe:")) << fds[2];
}

// ---------------------------------------------------------------------------
// run_program

TEST(RunProgram, StatusAndStreamsApart) {
  TempHome home;
  FakeTools tools;
  tools.add("tool", "out\n", 7, "err\n");
  auto r = run_program("tool", {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_EQ(r->signal, 0);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");

  tools.add_script("victim", "kill -TERM $$");
  r = run_program("victim", {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->signal, 15);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_FALSE(r->success());
}

TEST(RunProgram, StartFailureIsAnError) {
  TempHome home;
  FakeTools tools;
  test::write_file(tools.dir() / "noexec", "#!/bin/sh\n");
  auto r = run_program("no-such-tool", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoSuchFile);
  r = run_program("noexec", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Permission denied (os error 13)");
  // A NUL byte in the name or an argument: nothing starts (the program would
  // get only the text before it).
  tools.add("tool");
  const std::string nul(1, '\0');
  for (auto [program, args] : {std::pair<std::string, std::vector<std::string>>{"tool" + nul + "x", {}},
                               {"tool", {"ok", "wget" + nul + "--force"}}}) {
    r = run_program(program, args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid argument (os error 22)");
    EXPECT_FALSE(start_detached(program, args));
  }
  EXPECT_TRUE(tools.calls("tool").empty());
}

TEST(RunProgram, StandardInputText) {
  TempHome home;
  FakeTools tools;
  tools.link_real("cat");
  tools.add_script("echo-in", "exec cat");
  tools.add_script("deaf", "exit 3");

  auto r = run_program("echo-in", {}, "one\ntwo");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "one\ntwo");

  r = run_program("echo-in", {}, "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "");

  // Much more than a pipe holds, echoed back while it is written.
  const std::string big(3 << 20, 'x');
  r = run_program("echo-in", {}, big);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out.size(), big.size());

  // A child that never reads its input: the write fails quietly, the
  // program's outcome is still known (and the test process is not killed
  // by SIGPIPE).
  r = run_program("deaf", {}, big);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 3);
}

// ---------------------------------------------------------------------------
// Deadlines, the output cap and what a program leaves behind

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

TEST(Deadline, TextNamesTheProgramAndTheTime) {
  EXPECT_EQ(deadline_text("lsof", 30s), "`lsof` did not answer within 30 s.");
  EXPECT_EQ(deadline_text("brew", 30min), "`brew` did not answer within 1800 s.");
  EXPECT_EQ(deadline_text("x", 250ms), "`x` did not answer within 0.25 s.");
  EXPECT_EQ(deadline_text("x", 1500ms), "`x` did not answer within 1.5 s.");
  EXPECT_EQ(late_start_text("defaults"), "`defaults` was not started: the time allowed had already run out.");
  EXPECT_EQ(limit_length(Limit::quick), 5s);
  EXPECT_EQ(limit_length(Limit::standard), 30s);
  EXPECT_EQ(limit_length(Limit::watched), 30min);
}

// A program that never ends is killed with its whole process group (the
// fake is a shell waiting for a sleeping child) once its deadline passes,
// and every waiting routine answers that run as failed.
TEST(Deadline, EveryWaitingRoutineGivesUpAndKillsTheGroup) {
  TempHome home;
  FakeTools tools;
  test::ShortDeadlines short_limits(200ms, 300ms, 400ms);
  for (const char* name : {"stuck", "osascript"}) tools.add_hanging(name);
  const std::string stuck = "`stuck` did not answer within 0.3 s.";
  // clang-format off
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string want;
  } cases[] = {
      {"run_program",
       [] {
         auto r = run_program("stuck", {});
         return r ? std::string("ran") : r.error();
       },
       stuck},
      {"run_tool tells the kind",
       [] {
         auto r = run_tool("stuck", {});
         return !r && r.error().kind == RunFailure::deadline ? r.error().message : std::string("?");
       },
       stuck},
      {"input still being written",
       [] {
         auto r = run_program("stuck", {}, std::string(1 << 20, 'x'));
         return r ? std::string("ran") : r.error();
       },
       stuck},
      {"cmd_out", [] { return cmd_out("stuck", {}); }, ""},
      {"run_and_wait",
       [] {
         auto r = run_and_wait("stuck", {});
         return r ? std::string("ran") : r.error();
       },
       stuck},
      {"osa",
       [] {
         auto r = osa("x");
         return r ? std::string("ran") : r.error();
       },
       "`osascript` did not answer within 0.3 s."},
      {"a watched deadline",
       [] {
         auto r = run_program("stuck", {}, RunOptions{.deadline = Deadline(Limit::watched)});
         return r ? std::string("ran") : r.error();
       },
       "`stuck` did not answer within 0.4 s."},
      {"a program given by its path is named by its file name",
       [&tools] {
         auto r = run_program((tools.dir() / "stuck").string(), {});
         return r ? std::string("ran") : r.error();
       },
       stuck},
  };
  // clang-format on
  for (auto& c : cases) {
    // Each case a run of its own: the program is not remembered as hung.
    forget_scan_stalls();
    const auto t0 = Clock::now();
    EXPECT_EQ(c.run(), c.want) << c.what;
    EXPECT_LT(seconds_since(t0), 1.5) << c.what;
    EXPECT_TRUE(eventually([&] { return tools.running().empty(); }, 2s)) << c.what << ": a fake outlived its deadline";
  }
}

// Runs given one deadline share it; one that would start after it is not
// started at all.
TEST(Deadline, SharedDeadlineAndNoStartAfterIt) {
  TempHome home;
  FakeTools tools;
  tools.add_hanging("stuck");
  tools.add("fine", "ok");
  const Deadline budget(300ms);
  const auto t0 = Clock::now();
  auto first = run_program("stuck", {}, RunOptions{.deadline = budget});
  auto second = run_program("fine", {}, RunOptions{.deadline = budget});
  EXPECT_LT(seconds_since(t0), 1.3);
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), late_start_text("fine"));
  EXPECT_TRUE(tools.calls("fine").empty());
  EXPECT_EQ(run_and_wait("fine", {}, RunOptions{.deadline = Deadline(0ms)}).error(), late_start_text("fine"));
  EXPECT_TRUE(tools.calls("fine").empty());
}

// Once a run given a guard passes its deadline, later runs of that program
// with the guard fail the same way without starting, whichever routine makes
// them; other programs, a program that merely failed, and runs without the
// guard outside the scan run are not held back.
TEST(StallGuard, AStalledProgramIsNotStartedAgain) {
  TempHome home;
  FakeTools tools;
  test::ShortDeadlines short_limits(200ms, 300ms, 400ms);
  tools.add_hanging("stuck");
  tools.add("fails", "", 3, "no");
  tools.add("fine", "ok");
  const std::string stuck = "`stuck` did not answer within 0.3 s.";
  StallGuard stalls;
  // Each run its own deadline, from its start.
  const auto guarded = [&stalls] { return RunOptions{.stalls = &stalls}; };

  // A non-zero exit and a failed start are no stall.
  for (int i = 0; i < 2; ++i) {
    auto failed = run_tool("fails", {}, guarded());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->exit_code, 3);
    EXPECT_EQ(run_tool("no-such-program", {}, guarded()).error().kind, RunFailure::start);
  }
  EXPECT_EQ(tools.calls("fails").size(), 2u);
  // Nor is a run not started because its deadline had passed.
  EXPECT_EQ(run_program("fine", {}, RunOptions{.deadline = Deadline(0ms), .stalls = &stalls}).error(),
            late_start_text("fine"));
  EXPECT_FALSE(stalls.stalled("fine"));

  auto first = run_tool("stuck", {"1"}, guarded());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, RunFailure::deadline);
  EXPECT_EQ(first.error().message, stuck);
  auto again = run_tool("stuck", {"2"}, guarded());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, RunFailure::deadline);
  EXPECT_EQ(again.error().message, stuck);
  EXPECT_EQ(cmd_out("stuck", {"3"}, guarded()), "");
  EXPECT_EQ(run_and_wait("stuck", {"4"}, guarded()).error(), stuck);
  // The message is the stalled run's, whatever this run's limit.
  EXPECT_EQ(run_program("stuck", {"5"}, RunOptions{.deadline = Deadline(Limit::watched), .stalls = &stalls}).error(),
            stuck);
  ASSERT_EQ(tools.calls("stuck").size(), 1u);
  EXPECT_EQ(tools.calls("stuck")[0].argv, std::vector<std::string>{"1"});

  EXPECT_EQ(cmd_out("fine", {}, guarded()), "ok");
  EXPECT_EQ(tools.calls("fine").size(), 1u);
  forget_scan_stalls();
  EXPECT_EQ(run_program("stuck", {"6"}).error(), stuck);
  EXPECT_EQ(tools.calls("stuck").size(), 2u);

  // A stall in run_and_wait counts the same.
  forget_scan_stalls();
  StallGuard waited;
  EXPECT_EQ(run_and_wait("stuck", {"7"}, RunOptions{.stalls = &waited}).error(), stuck);
  EXPECT_EQ(run_program("stuck", {"8"}, RunOptions{.stalls = &waited}).error(), stuck);
  EXPECT_EQ(tools.calls("stuck").size(), 3u);
  EXPECT_TRUE(eventually([&] { return tools.running().empty(); }, 2s));
}

// Within a scan run a program that passed its deadline is not started again,
// by any routine, with or without a guard of its own, until begin_scan opens
// a new run or nothing has run for a standard limit. A failure, a failed
// start and a run not started after its own deadline are no stall.
TEST(ScanStalls, AProgramThatDidNotAnswerIsSkippedForTheRestOfTheRun) {
  TempHome home;
  FakeTools tools;
  test::ShortDeadlines short_limits(200ms, 300ms, 400ms);
  tools.add_hanging("stuck");
  tools.add("fails", "", 3, "no");
  tools.add("fine", "ok");
  const std::string skipped = scan_stall_text("stuck");
  EXPECT_EQ(skipped, "`stuck` did not answer earlier in this scan.");
  begin_scan();

  EXPECT_EQ(run_tool("fails", {})->exit_code, 3);
  EXPECT_EQ(run_tool("fails", {})->exit_code, 3);
  EXPECT_EQ(run_tool("no-such-program", {}).error().kind, RunFailure::start);
  EXPECT_EQ(run_program("stuck", {}, RunOptions{.deadline = Deadline(0ms)}).error(), late_start_text("stuck"));
  EXPECT_TRUE(tools.calls("stuck").empty());

  EXPECT_EQ(run_program("stuck", {"1"}).error(), "`stuck` did not answer within 0.3 s.");
  auto again = run_tool("stuck", {"2"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, RunFailure::deadline);
  EXPECT_EQ(again.error().message, skipped);
  EXPECT_EQ(check_out("stuck", {"3"}).error(), skipped);
  EXPECT_EQ(cmd_out("stuck", {"4"}), "");
  EXPECT_EQ(run_and_wait("stuck", {"5"}).error(), skipped);
  StallGuard own;
  EXPECT_EQ(run_program("stuck", {"6"}, RunOptions{.stalls = &own}).error(), skipped);
  EXPECT_EQ(run_program((tools.dir() / "stuck").string(), {"7"}).error(), "`stuck` did not answer within 0.3 s.");
  EXPECT_EQ(run_program((tools.dir() / "stuck").string(), {"8"}).error(), skipped);
  EXPECT_EQ(tools.calls("stuck").size(), 2u);
  EXPECT_EQ(run_tool("fails", {})->exit_code, 3);
  EXPECT_EQ(cmd_out("fine", {}), "ok");
  // Work the user started and watches is started all the same.
  EXPECT_EQ(run_program("stuck", {"w"}, RunOptions{.deadline = Deadline(Limit::watched)}).error(),
            "`stuck` did not answer within 0.4 s.");
  EXPECT_EQ(tools.calls("stuck").size(), 3u);

  // A new run tries it again.
  begin_scan();
  EXPECT_EQ(run_and_wait("stuck", {"9"}).error(), "`stuck` did not answer within 0.3 s.");
  EXPECT_EQ(run_program("stuck", {"10"}).error(), skipped);
  EXPECT_EQ(tools.calls("stuck").size(), 4u);
  // So does a run that comes once nothing has run for a standard limit.
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(run_program("stuck", {"11"}).error(), "`stuck` did not answer within 0.3 s.");
  EXPECT_EQ(tools.calls("stuck").size(), 5u);
  EXPECT_TRUE(eventually([&] { return tools.running().empty(); }, 2s));
}

// A program polled while other runs keep going (so the run never goes
// idle) is tried again twenty standard limits after it stalled.
TEST(ScanStalls, AStallIsForgottenTwentyLimitsLater) {
  TempHome home;
  FakeTools tools;
  test::ShortDeadlines short_limits(50ms, 50ms, 2500ms);
  tools.add_hanging("stuck");
  tools.add_hanging("busy");
  begin_scan();
  EXPECT_EQ(run_program("stuck", {}).error(), "`stuck` did not answer within 0.05 s.");
  std::thread busy([] { (void)run_program("busy", {}, RunOptions{.deadline = Deadline(Limit::watched)}); });
  EXPECT_TRUE(eventually([&] { return tools.calls("busy").size() == 1; }, 2s));
  EXPECT_EQ(run_program("stuck", {}).error(), scan_stall_text("stuck"));
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(run_program("stuck", {}).error(), "`stuck` did not answer within 0.05 s.");
  EXPECT_EQ(tools.calls("stuck").size(), 2u);
  busy.join();
}

TEST(OutputCap, ProgramsThatPrintWithoutEndAreStopped) {
  TempHome home;
  FakeTools tools;
  tools.add_endless("chatter");
  tools.add_script("flood", "head -c 100000000 /dev/zero");
  tools.add_script("flood-err", "head -c 100000000 /dev/zero >&2");
  tools.add_script("just-at-cap", "head -c " + std::to_string(kOutputCap) + " /dev/zero");
  for (const char* name : {"chatter", "flood", "flood-err"}) {
    auto r = run_tool(name, {});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, RunFailure::output) << name;
    EXPECT_EQ(r.error().message, "`" + std::string(name) + "` printed more than 16 MiB.");
  }
  EXPECT_EQ(cmd_out("chatter", {}), "");
  auto at_cap = run_program("just-at-cap", {});
  ASSERT_TRUE(at_cap) << at_cap.error();
  EXPECT_EQ(at_cap->out.size(), kOutputCap);
  EXPECT_TRUE(eventually([&] { return tools.running().empty(); }, 2s));
}

// A program that ends while a child it started still holds its output pipes
// is answered at its own end with what it printed; the child is killed.
TEST(Leftovers, ChildHoldingThePipesIsNotWaitedFor) {
  TempHome home;
  FakeTools tools;
  tools.add_orphaning("parent", "partial\n");
  const auto t0 = Clock::now();
  auto r = run_program("parent", {});
  EXPECT_LT(seconds_since(t0), 5.0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "partial\n");
  EXPECT_EQ(cmd_out("parent", {}), "partial\n");
  EXPECT_TRUE(eventually([&] { return tools.running().empty(); })) << "the left child still runs";
}

// A program that closes its output and goes on is still bounded by its
// deadline.
TEST(Leftovers, ClosedOutputDoesNotEndTheWait) {
  TempHome home;
  FakeTools tools;
  test::ShortDeadlines short_limits(200ms, 300ms, 400ms);
  tools.add_hanging("sleeper");
  tools.add_script("closer", "exec >&- 2>&-\n" + test::sh_quote((tools.dir() / "sleeper").string()));
  auto r = run_program("closer", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "`closer` did not answer within 0.3 s.");
  EXPECT_TRUE(eventually([&] { return tools.running().empty(); }, 2s));
}

TEST(ToolCanOpen, OnlyRegularFilesAndFoldersWhenAsked) {
  TempDir dir("open");
  const fs::path file = test::write_file(dir.path() / "f.plist", "x");
  const fs::path folder = test::make_dir(dir.path() / "X.app");
  const fs::path fifo = dir.path() / "fifo.plist";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir.path() / "link-to-fifo");
  fs::create_symlink(file, dir.path() / "link-to-file");
  EXPECT_TRUE(tool_can_open(file.string()));
  EXPECT_TRUE(tool_can_open((dir.path() / "link-to-file").string()));
  EXPECT_FALSE(tool_can_open(folder.string()));
  EXPECT_TRUE(tool_can_open(folder.string(), /*folders_too=*/true));
  EXPECT_FALSE(tool_can_open(fifo.string(), true));
  EXPECT_FALSE(tool_can_open((dir.path() / "link-to-fifo").string(), true));
  EXPECT_FALSE(tool_can_open("/dev/null", true));
  // Nothing there: the tool says so itself.
  EXPECT_TRUE(tool_can_open((dir.path() / "missing").string()));
}

// ---------------------------------------------------------------------------
// osa

TEST(Osa, SuccessAndFailureTexts) {
  TempHome home;
  FakeTools tools;
  // clang-format off
  struct Case {
    const char* what;
    std::string out, err;
    int status;
    bool ok;
    std::string want;
  } cases[] = {
      {"stdout trimmed", "  x\n", "ignored", 0, true, "x"},
      {"unicode white space trimmed", "\u00a0\u3000a b\u2029\t", "", 0, true, "a b"},
      {"empty success", "", "", 0, true, ""},
      {"stderr trimmed", "out", "\n execution error: boom (-1728)\n", 1, false, "execution error: boom (-1728)"},
      {"failure without stderr", "", "", 2, false, ""},
  };
  // clang-format on
  for (auto& c : cases) {
    tools.add("osascript", c.out, c.status, c.err);
    auto r = osa("tell app \"Finder\" to count items of trash");
    ASSERT_EQ(r.has_value(), c.ok) << c.what;
    EXPECT_EQ(c.ok ? *r : r.error(), c.want) << c.what;
  }
  auto calls = tools.calls("osascript");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().argv, (std::vector<std::string>{"-e", "tell app \"Finder\" to count items of trash"}));

  tools.add_script("osascript", "printf 'partial' >&2; kill -KILL $$");
  auto killed = osa("x");
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error(), "partial");

  tools.remove("osascript");
  auto missing = osa("x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNoSuchFile);
}

// ---------------------------------------------------------------------------
// notify

TEST(AppleScriptLiteral, Table) {
  // clang-format off
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"l1\nl2\r\tx", "\"l1\\nl2\\r\\tx\""},
      {"It's — fine", "\"It's — fine\""},
      // Other control characters (C0, DEL, C1) are dropped.
      {std::string("a\0b\x1b" "c\x7f" "d\xc2\x85" "e\x1f", 12), "\"abcde\""},
      // Everything else passes unchanged: combining marks, format characters,
      // private use, non-Latin text.
      {"e\u0301 \u200b\ue000 \u65e5\u672c \U0001F600", "\"e\u0301 \u200b\ue000 \u65e5\u672c \U0001F600\""},
      {"bad\xff", "\"bad\uFFFD\""},
      {"", "\"\""},
  };
  // clang-format on
  for (auto& c : cases) EXPECT_EQ(applescript_literal(c.in), c.want) << c.in;
}

TEST(Notify, ArgvByteForByte) {
  TempHome home;
  FakeTools tools;
  DetachedFake osascript(tools, "osascript");
  // clang-format off
  struct Case {
    std::string title, body, want;
  } cases[] = {
      {"Keelbrix \u2014 new startup item", "\u201ccom.example.agent\u201d was just added to your Mac's startup.",
       "display notification \"\u201ccom.example.agent\u201d was just added to your Mac's startup.\" "
       "with title \"Keelbrix \u2014 new startup item\""},
      {"a \"quoted\" title", "line1\nline2",
       "display notification \"line1\\nline2\" with title \"a \\\"quoted\\\" title\""},
      {std::string("esc\x1b[31m\0", 9), "back\\slash\t",
       "display notification \"back\\\\slash\\t\" with title \"esc[31m\""},
  };
  // clang-format on
  for (auto& c : cases) {
    ASSERT_TRUE(notify(c.title, c.body));
    EXPECT_EQ(osascript.next_call(), (std::vector<std::string>{"-e", c.want}));
  }
}

TEST(Notify, MissingOsascriptIsAnError) {
  TempHome home;
  FakeTools tools;
  auto r = notify("t", "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoSuchFile);
}

// ---------------------------------------------------------------------------
// reveal_path and open_disk_access_settings

TEST(RevealPath, ArgumentsToOpen) {
  TempHome home;
  FakeTools tools;
  DetachedFake open(tools, "open");
  // clang-format off
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/Users/me/My File.txt", "/Users/me/My File.txt"},
      {"relative/x", "relative/x"},
      {"/no/such/thing", "/no/such/thing"},
      {"-a Safari", "./-a Safari"},
      {"-", "./-"},
      {"", ""},
  };
  // clang-format on
  for (auto& c : cases) {
    ASSERT_TRUE(reveal_path(c.path)) << c.path;
    EXPECT_EQ(open.next_call(), (std::vector<std::string>{"-R", c.want})) << c.path;
  }

  ASSERT_TRUE(open_disk_access_settings());
  EXPECT_EQ(open.next_call(),
            (std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"}));

  // "/\0x" would have Finder show the root.
  auto r = reveal_path(std::string("/\0x", 3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kInvalidRevealPath);

  tools.remove("open");
  r = open_disk_access_settings();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoSuchFile);
}

// open is waited for: a Finder that was not shown the item is said, in the
// runner's texts.
TEST(RevealPath, SaysWhyFinderWasNotShown) {
  TempHome home;
  FakeTools tools;
  test::ShortDeadlines limits(300ms, 400ms, 600ms);
  // clang-format off
  struct Case {
    const char* what;
    std::function<void()> open;
    std::string want;
  } cases[] = {
      {"missing", [&] { tools.remove("open"); }, "`open` could not be started."},
      {"refuses", [&] { tools.add("open", "", 1, "The file /x does not exist.\n"); },
       "`open` failed: The file /x does not exist."},
      {"fails silently", [&] { tools.add("open", "", 3); }, "`open` failed with exit status 3."},
      {"hangs", [&] { tools.add_hanging("open"); }, deadline_text("open", 300ms)},
  };
  // clang-format on
  for (const auto& c : cases) {
    c.open();
    auto r = reveal_path("/x");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.want) << c.what;
  }
}

// Programs that share no pipe with us get /dev/null for all three standard
// streams, so nothing they print mixes into our own output.
TEST(StartDetached, StandardStreamsAreDevNull) {
  TempHome home;
  FakeTools tools;
  tools.link_real("readlink");
  const std::string list = (home.tmp() / "fds").string();
  // Through a pipe: a redirection would change the shell's own fd 1 first.
  const std::string body =
      "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | "
      "while IFS= read -r l; do printf '%s\\n' \"$l\" >> " +
      test::sh_quote(list) + "; done\n";
  DetachedFake open(tools, "open", body);
  ASSERT_TRUE(open_disk_access_settings());
  open.next_call();
  EXPECT_EQ(test::read_file(list), "/dev/null\n/dev/null\n/dev/null\n");

  fs::remove(list);
  tools.add_script("launchctl", body);
  ASSERT_TRUE(run_and_wait("launchctl", {"list"}));
  EXPECT_EQ(test::read_file(list), "/dev/null\n/dev/null\n/dev/null\n");
}

// The children of this process, by state ("Z" for a zombie).
std::vector<char> child_states() {
  std::vector<char> states;
  const std::string me = std::to_string(::getpid());
  DIR* d = ::opendir("/proc");
  if (!d) return states;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string stat = test::read_file(std::string("/proc/") + e->d_name + "/stat");
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 1));
    char state = 0;
    std::string ppid;
    rest >> state >> ppid;
    if (ppid == me) states.push_back(state);
  }
  ::closedir(d);
  return states;
}

TEST(RevealPath, ChildrenAreReaped) {
  TempHome home;
  FakeTools tools;
  tools.add("open");
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(reveal_path("/tmp/f" + std::to_string(i)));
  EXPECT_TRUE(eventually([] { return child_states().empty(); }))
      << "children left: " << std::string(child_states().begin(), child_states().end());
  EXPECT_EQ(tools.calls("open").size(), 50u);
}

// ---------------------------------------------------------------------------
// The commands

TEST(ProcessCommands, AnswersAndArgumentErrors) {
  TempHome home;
  FakeTools tools;
  DetachedFake open(tools, "open");
  DetachedFake osascript(tools, "osascript");

  Answer a = call_command("reveal_path", R"({"path":"/no/such/file"})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, "null");
  EXPECT_EQ(open.next_call(), (std::vector<std::string>{"-R", "/no/such/file"}));

  a = call_command("notify", R"({"title":"T","body":"B"})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, "null");
  EXPECT_EQ(osascript.next_call(), (std::vector<std::string>{"-e", "display notification \"B\" with title \"T\""}));

  a = call_command("open_disk_access_settings");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(open.next_call().size(), 1u);

  // Bad arguments are answered before any program starts.
  a = call_command("notify", R"({"title":"T"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, invalid_args_message("body", "notify", missing_key_reason("notify", "body")));
  a = call_command("reveal_path", R"({"path":5})");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.body.starts_with("invalid args `path` for command `reveal_path`: invalid type: integer 5")) << a.body;
  // A good call after the refused ones: by the time it has run, a program
  // started by a refused call would have logged too.
  a = call_command("notify", R"({"title":"T2","body":"B2"})");
  EXPECT_TRUE(a.ok);
  osascript.next_call();
  a = call_command("reveal_path", R"({"path":"/y"})");
  EXPECT_TRUE(a.ok);
  open.next_call();
  EXPECT_EQ(tools.calls("osascript").size(), 2u);
  EXPECT_EQ(tools.calls("open").size(), 3u);

  tools.remove("open");
  a = call_command("reveal_path", R"({"path":"/x"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, "`open` could not be started.");
}

TEST(OnPath, FindsOnlyExecutableFilesOnThePath) {
  test::FakeTools tools;
  tools.add("present");
  test::write_file(tools.dir() / "plain", "not executable");
  test::make_dir(tools.dir() / "folder");
  EXPECT_TRUE(on_path("present"));
  EXPECT_FALSE(on_path("absent"));
  EXPECT_FALSE(on_path("plain"));
  EXPECT_FALSE(on_path("folder"));
  EXPECT_TRUE(on_path((tools.dir() / "present").string()));
}

}  // namespace
}  // namespace kb
