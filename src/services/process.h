// Running programs and AppleScript.
//
// Every program is started directly (posix_spawnp: the bare name is looked up
// on PATH, each argument is one argv entry, never a shell), inherits the
// environment and the working directory, and gets only the standard streams:
// every other descriptor is closed in the child, and our own pipes are
// close-on-exec, so no other child can hold them open. Each child leads a
// process group of its own, so that it can be stopped with all it started.
//
//   cmd_out("sw_vers", {"-productVersion"})   all it printed, "" on no start
//   run_program("launchctl", {"unload", p})    exit status, stdout, stderr
//   osa("tell application \"Finder\" to ...")   trimmed stdout, or trimmed stderr
//   notify(title, body)                        starts osascript, no wait
//   start_detached("open", {address})          starts a program, no wait
//
// Routines that wait (cmd_out, run_program, osa, run_and_wait) give a program
// until its deadline: by default the standard limit (30 s, for audits,
// probes and listings) from the start of the run; work the user started and
// watches passes the watched limit (30 min), and work on the event-loop
// thread the quick limit (5 s), one deadline for all the programs it runs:
//
//   const Deadline budget(Limit::quick);
//   run_and_wait("launchctl", {"unload", "-w", p}, {.deadline = budget});
//   run_program("brew", {"upgrade", kind, id}, {.deadline = Deadline(Limit::watched)});
//
// When the deadline passes, the program's whole process group is killed and
// the run fails with its deadline_text ("`lsof` did not answer within 30 s.");
// a run that would start after its deadline is not started and fails with
// its late_start_text (a deadline failure too). Output is read up to
// kOutputCap (16 MiB, both streams together): a program that prints more is
// killed and the run fails with "`yes` printed more than 16 MiB.". A program that ends while something it started
// still holds its output pipes is not waited for beyond its own end: what
// the pipes hold then is read without blocking, and the rest of its process
// group is killed. Routines that only start a program (notify,
// open_disk_access_settings, start_detached) return at once; the child's
// standard streams are /dev/null, and it is reaped by its own pid on a small
// detached thread, so nobody else's wait is disturbed (and stopped with its
// group if it is still there after the standard limit).
//
// A command that runs one program per item gives its runs one StallGuard, so
// that a hung tool is waited out once, not once per item:
//
//   StallGuard stalls;
//   for (const auto& f : files) cmd_out("xattr", {f}, {.stalls = &stalls});
//
// A scan run of the page spans several command calls (the Protection cards,
// the Performance report, the Smart Scan's stages). Within it, a program
// that passed its deadline is remembered for the whole run: a later run of
// it, in this call or another, is not started (unless it has the watched
// limit: work the user started and watches always starts) and fails at once
// with its scan_stall_text ("`lsof` did not answer earlier in this scan.", a
// deadline failure), so a run whose every tool hangs waits out each program
// once, not once per command. A run not started because its own deadline had
// already passed is no stall. What a run remembers is forgotten at the next
// begin_scan (services/progress.h), which opens a new run, and once no
// program has been running for a standard limit: the run is over, and a tool
// is tried again; so is one that stalled twenty standard limits ago (a tool
// polled all the while, as the activity monitor's are).
//
// Every child the runner started and has not reaped is known: end_children
// kills their process groups, for a program that quits while its runs are
// still waiting (the quit path calls it before the process leaves).
#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kb {

// The limits a run's deadline is taken from.
enum class Limit {
  quick,     // a program run by work on the event-loop thread: 5 s
  standard,  // audits, probes and listings: 30 s
  watched,   // work the user started and watches (upgrades, scans): 30 min
};

// The length of a limit; lowered by tests, which run against fakes.
std::chrono::milliseconds limit_length(Limit limit);
void set_limit_length(Limit limit, std::chrono::milliseconds length);

// A point in time by which runs must have ended: its limit's length from the
// moment it is made. Several runs given one deadline share it.
class Deadline {
 public:
  explicit Deadline(Limit limit = Limit::standard) : Deadline(limit_length(limit)) { limit_ = limit; }
  explicit Deadline(std::chrono::milliseconds length)
      : length_(length), end_(std::chrono::steady_clock::now() + length) {}

  std::chrono::milliseconds length() const { return length_; }
  std::chrono::steady_clock::time_point end() const { return end_; }
  // The limit it was taken from; none for a length given as such.
  std::optional<Limit> limit() const { return limit_; }

 private:
  std::optional<Limit> limit_;
  std::chrono::milliseconds length_;
  std::chrono::steady_clock::time_point end_;
};

// "`<program>` did not answer within <seconds> s." (seconds without trailing
// zeros: "30", "0.25").
std::string deadline_text(std::string_view program, std::chrono::milliseconds length);

// "`defaults` was not started: the time allowed had already run out.": a run
// that would have started after its deadline, which the runs before it
// (sharing that deadline) had spent.
std::string late_start_text(std::string_view program);

// The most a run reads of a program's output, both streams together.
inline constexpr std::size_t kOutputCap = 16u << 20;

class StallGuard;

struct RunOptions {
  std::optional<std::string_view> input = std::nullopt;  // standard input; /dev/null when none
  Deadline deadline{};                                   // by default the standard limit from now
  StallGuard* stalls = nullptr;                          // where the programs that passed a deadline are remembered
};

// Why a run gave no result.
enum class RunFailure {
  start,     // the program could not be started
  deadline,  // it did not end before its deadline (or was not started after it)
  output,    // it printed more than kOutputCap
  io,        // reading its output or waiting for it failed
};
struct RunError {
  RunFailure kind;
  std::string message;  // the system error text, or the deadline or output text
};

// The programs that passed their deadline in the runs given this guard
// (a failure to start or a non-zero exit is no stall). Every later run of
// such a program with the same guard fails at once, without starting, with
// the deadline failure of the run that stalled; other programs run as ever.
// One command call makes one and shares it among its workers.
class StallGuard {
 public:
  // The failure a run of the program gives without starting, if it stalled.
  std::optional<RunError> stalled(std::string_view program) const;
  // Remembers the program when the failure is a deadline failure.
  void note(std::string_view program, const RunError& failure);

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> stalled_;  // program, its deadline text
};

// "`lsof` did not answer earlier in this scan.": a run not started because
// the program passed its deadline earlier in the same scan run.
std::string scan_stall_text(std::string_view program);

// Forgets the programs the scan run remembers as not answering
// (begin_scan calls it).
void forget_scan_stalls();

// Whether runs remember the programs that did not answer (on unless turned
// off); off, every run starts as if none had stalled before it. For tests
// that time commands side by side, each as if it ran alone.
void set_scan_stall_memory(bool on);

// Kills the process group of every child the runner started that has not
// been reaped yet (SIGKILL); the runs waiting for them then end at once, as
// with a program ended by that signal. Gives how many groups were signalled.
std::size_t end_children();

// The outcome of a program that ran to its end. The texts are decoded as
// UTF-8 with each invalid sequence replaced by U+FFFD.
struct ProgramResult {
  int exit_code = -1;  // the exit code of a normal end; -1 after a signal
  int signal = 0;      // the signal that ended it, 0 after a normal end
  std::string out;     // standard output
  std::string err;     // standard error

  bool success() const { return signal == 0 && exit_code == 0; }
};

// Runs a program to its end with both output streams captured (drained
// together, so a child that fills either pipe never stalls). Standard input
// is the given text, or /dev/null when there is none. Fails when the program
// cannot be started, passes its deadline, prints too much, or when reading
// its output or waiting for it fails.
std::expected<ProgramResult, RunError> run_tool(std::string_view program, const std::vector<std::string>& args,
                                                RunOptions options = {});

// run_tool with the failure's message alone.
std::expected<ProgramResult, std::string> run_program(std::string_view program, const std::vector<std::string>& args,
                                                      RunOptions options);
std::expected<ProgramResult, std::string> run_program(std::string_view program, const std::vector<std::string>& args,
                                                      std::optional<std::string_view> input = std::nullopt);

// Standard output followed directly by standard error, each decoded lossily;
// the exit status is not examined. "" when the run fails (no start, deadline
// passed, too much output).
std::string cmd_out(std::string_view program, const std::vector<std::string>& args, RunOptions options = {});

// A check that could not run never yields a verdict: the commands that read
// a tool to say whether something is safe, on or up to date take its output
// through check_out or run_check, which fail with why the tool gave no answer.
// That text is shown, after kCouldntCheck, where the verdict would have been:
//
//   auto lsof = check_out("lsof", {"-nP", "-iTCP", "-sTCP:LISTEN"}, {.deadline = budget});
//   if (!lsof) return SecurityItem{key, label, std::string(kNotChecked), false, couldnt_check(lsof.error())};
//
// The status of an item whose check could not run, and what its detail
// starts with.
inline constexpr std::string_view kNotChecked = "Not checked";
inline constexpr std::string_view kCouldntCheck = "Couldn't check \u2014 ";
// kCouldntCheck followed by the reason.
std::string couldnt_check(std::string_view reason);

// "`lsof` could not be started."
std::string not_started_text(std::string_view program);

// Why a run gave a check no answer: not_started_text for a program that
// could not be started, otherwise the run's own text (its deadline, its
// output cap, a failed read).
std::string check_failure_text(std::string_view program, const RunError& failure);

// "`brew` gave an answer that could not be read.": a check whose tool ended
// but printed something that is not what it prints.
std::string unreadable_text(std::string_view program);

// "`osascript` failed: <the first line of its standard error>", else of its
// standard output, or when it printed nothing "`osascript` failed with exit
// status 1." (128 + the signal after a signal): a check whose tool refused.
std::string refusal_text(std::string_view program, const ProgramResult& result);

// run_tool for a check: the program's result (the caller judges its exit
// status), or check_failure_text.
std::expected<ProgramResult, std::string> run_check(std::string_view program, const std::vector<std::string>& args,
                                                    RunOptions options = {});

// cmd_out for a check: standard output followed by standard error, the exit
// status not examined, or check_failure_text.
std::expected<std::string, std::string> check_out(std::string_view program, const std::vector<std::string>& args,
                                                  RunOptions options = {});

// Runs a program with its standard streams on /dev/null and waits for it to
// end; gives its wait status, or the error text when it cannot be started
// or passes its deadline (options.input is not used).
std::expected<int, std::string> run_and_wait(std::string_view program, const std::vector<std::string>& args,
                                             RunOptions options = {});

// Starts a program with its standard streams on /dev/null and does not wait
// for it; the child is reaped by its own pid. Fails only with the system
// error text when the program cannot be started.
std::expected<void, std::string> start_detached(std::string_view program, const std::vector<std::string>& args);

// Whether a path may be handed to a tool that opens it: what lies there
// (links followed) is a regular file, or with folders_too a folder. Anything
// else (a FIFO, a device, a socket) could leave the tool blocked in its open
// or read. When nothing can be found there the tool may have it: it reports
// that itself, as it always did; a path the system refuses (EINVAL: a NUL
// byte in it, which cuts it short) no tool may have.
bool tool_can_open(const std::string& path, bool folders_too = false);

// Whether a bare program name would be found on PATH (an executable file in
// one of its folders; an empty entry is the working folder). True when PATH
// is unset, since the system's default search then applies. Lets a caller
// that runs the same tool many times skip starts that cannot succeed.
bool on_path(std::string_view program);

// Runs one AppleScript text with `osascript -e`. A normal exit with code 0
// gives its standard output, otherwise its standard error is the error text;
// both trimmed of Unicode white space. A failed run gives its message (the
// system error text of a start failure, the deadline text).
std::expected<std::string, std::string> osa(std::string_view script, RunOptions options = {});

// The text as an AppleScript string literal: in double quotes, with "\" and
// '"' escaped, tab, CR and LF written as \t, \r and \n, the other control
// characters dropped and everything else unchanged. Invalid UTF-8 becomes
// U+FFFD first.
std::string applescript_literal(std::string_view text);

// Posts a notification through osascript without waiting for it. Fails only
// when osascript cannot be started.
std::expected<void, std::string> notify(std::string_view title, std::string_view body);

// Shows the item in Finder (`open -R <path>`), waiting for `open` within the
// quick limit (it returns once Finder has the item). A path that begins
// with "-" is passed as "./<path>" so that it cannot be read as an option.
// Fails with the runner's texts when `open` cannot be started ("`open`
// could not be started.") or does not end by the deadline, with
// refusal_text when it exits non-zero ("`open` failed: The file … does not
// exist."), or with kInvalidRevealPath for a path holding a NUL byte
// (Finder would show the part before it).
inline constexpr std::string_view kInvalidRevealPath = "Invalid path.";
std::expected<void, std::string> reveal_path(std::string_view path);

// Opens the Full Disk Access list of the system settings without waiting.
std::expected<void, std::string> open_disk_access_settings();

}  // namespace kb
