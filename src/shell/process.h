// Running programs and AppleScript.
//
// Every program is started directly (posix_spawnp: the bare name is looked up
// on PATH, each argument is one argv entry, never a shell), inherits the
// environment and the working directory, and gets only the standard streams:
// every other descriptor is closed in the child, and our own pipes are
// close-on-exec, so no other child can hold them open.
//
//   cmd_out("sw_vers", {"-productVersion"})   all it printed, "" on no start
//   run_program("launchctl", {"unload", p})    exit status, stdout, stderr
//   osa("tell application \"Finder\" to ...")   trimmed stdout, or trimmed stderr
//   notify(title, body)                        starts osascript, no wait
//
// Routines that wait (cmd_out, run_program, osa) block until the program ends
// (no time limit); run them off the event-loop thread. Routines that only
// start a program (notify, reveal_path, open_disk_access_settings) return at
// once; each such child is reaped by its own pid on a small detached thread,
// so nobody else's wait is disturbed.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kb {

class Table;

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
// is the given text, or empty when there is none. Fails with the system error
// text when the program cannot be started, or when reading its output or
// waiting for it fails.
std::expected<ProgramResult, std::string> run_program(
    std::string_view program, const std::vector<std::string>& args,
    std::optional<std::string_view> input = std::nullopt);

// Standard output followed directly by standard error, each decoded lossily;
// the exit status is not examined. "" when the program cannot be started.
std::string cmd_out(std::string_view program, const std::vector<std::string>& args);

// Runs a program sharing our standard streams and waits for it to end; gives
// its wait status, or the system's error text when it cannot be started.
std::expected<int, std::string> run_and_wait(std::string_view program, const std::vector<std::string>& args);

// Starts a program sharing our standard streams and does not wait for it
// (the child is reaped in the background). Fails only when it cannot be
// started.
std::expected<void, std::string> start_detached(std::string_view program, const std::vector<std::string>& args);

// Runs one AppleScript text with `osascript -e`. A normal exit with code 0
// gives its standard output, otherwise its standard error is the error text;
// both trimmed of Unicode white space. A start failure gives the system
// error text.
std::expected<std::string, std::string> osa(std::string_view script);

// The text as an AppleScript string literal: in double quotes, with "\" and
// '"' escaped, tab, CR and LF written as \t, \r and \n, the other control
// characters dropped and everything else unchanged. Invalid UTF-8 becomes
// U+FFFD first.
std::string applescript_literal(std::string_view text);

// Posts a notification through osascript without waiting for it. Fails only
// when osascript cannot be started.
std::expected<void, std::string> notify(std::string_view title, std::string_view body);

// Shows the item in Finder (`open -R <path>`) without waiting. A path that
// begins with "-" is passed as "./<path>" so that it cannot be read as an
// option. Fails only when `open` cannot be started.
std::expected<void, std::string> reveal_path(std::string_view path);

// Opens the Full Disk Access list of the system settings without waiting.
std::expected<void, std::string> open_disk_access_settings();

// The commands notify, reveal_path and open_disk_access_settings.
void register_process_commands(Table& t);

}  // namespace kb
