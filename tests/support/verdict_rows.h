// Tables of commands run against a machine that does not answer: a tool
// missing, hung, stalling after its first item or printing garbage with exit
// status 0, or a place the command must look at that cannot be read. Each
// answer must be an error, or read "Not checked" / "Couldn't check — …"
// where the verdict would have been, or (for a row that reads the progress
// slot) name what the scan skipped, and it never holds a clean text of its
// row.
//
//   run_rows({{"what", "command", R"({"path":""})", "tool",
//              [](Fixture& f, std::string& args) { ...make the items... },
//              {"clean text"}}});
//
// A row's fixture makes the items the command looks at and fakes every other
// tool the command runs as a healthy machine would, so that only the
// misbehaving tool or place stands between the command and a clean answer.
#pragma once

#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixtures.h"

namespace kb::test {

// How the row's tool misbehaves. `unreadable` leaves the tools alone: the
// row's fixture made its place unreadable (chmod 000), and the row is passed
// over when the test runs as root, who reads it all the same.
enum class Mode { missing, hangs, stalls, garbage, unreadable };
inline constexpr Mode kAllModes[] = {Mode::missing, Mode::hangs, Mode::stalls, Mode::garbage};
inline constexpr Mode kOnceModes[] = {Mode::missing, Mode::hangs, Mode::garbage};  // tools run once a call

const char* mode_name(Mode m);

// What a tool that answers nonsense prints (and it exits 0).
inline constexpr std::string_view kGarbage = "\x01\xff garbage {[< no such format\n";

struct Fixture {
  TempHome& home;
  SysRoot& root;
  FakeTools& tools;
};

struct VerdictRow {
  const char* what;
  const char* command;
  std::string args;
  const char* tool;  // the tool that misbehaves, or the place that cannot be read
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
  // The command answers its list and tells what it skipped through the
  // progress slot: the answer checked is the command's and scan_progress's.
  bool reads_progress = false;
  // What the tool prints in the garbage mode when not kGarbage: junk that
  // looks almost like the tool's answer.
  std::string garbage = "";
};

// Runs every row in each of its modes, each in a fresh home, system root and
// tool folder, with short deadlines.
void run_rows(const std::vector<VerdictRow>& rows);

}  // namespace kb::test
