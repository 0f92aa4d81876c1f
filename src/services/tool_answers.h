// A tool's answer read positively. A reader of a tool's output recognises
// the tool's own shape (its heading, fields that parse, the final line break
// where the tool always ends with one); anything else is no answer,
// "`<tool>` gave an answer that could not be read." (unreadable_text), also
// when the tool exits 0. The exit status is always looked at.
//
// Empty output means "none" only for the tools below, which really print
// nothing when there is nothing: this list is the one place that says so,
// each with its reason, and the command sweep in the tests takes its
// exemptions from it and from nowhere else.
//
//   auto out = tool_answer("xattr", {"-p", "com.apple.quarantine", path}, {.ok_exits = {0, 1}});
//   if (!out) return not_checked(*out.error());
//   if (out->empty()) ...  // only for a tool on the list
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "services/process.h"

namespace kb {

struct EmptyMeansNone {
  std::string_view tool;
  std::string_view reason;
};

// clang-format off
inline constexpr EmptyMeansNone kEmptyMeansNone[] = {
    {"crontab", "`crontab -l` prints the table as it is, and an empty table is empty"},
    {"xattr", "prints nothing for a file that holds no extended attributes"},
    {"lsof", "prints nothing (and exits 1) when no process has what was asked for"},
    {"osascript", "the login items' list of System Events is empty text when there are none"},
    {"find", "prints the paths it found, one per line, and nothing when there is no build junk"},
    {"defaults", "a value that is unset is read as none: `defaults read` then prints nothing on standard output"},
    {"bash", "the build-junk search runs find in a `bash -c` pipeline that relays find's paths, nothing when none"},
    {"head", "the build-junk search's pipeline ends in `head`, which passes find's listing on, empty when it is"},
};
// clang-format on

// Whether an empty standard output of the tool can mean "none".
bool empty_means_none(std::string_view tool);

// Whether a tool's output is text: no NUL and no control character other
// than tab, line feed, carriage return and form feed (what tool_answer
// checks, for a reader that runs its tool itself).
bool is_plain_text(std::string_view s);

struct ToolAnswerOptions {
  RunOptions run{};
  // The exit codes that are an answer (lsof exits 1 when nothing matched).
  std::vector<int> ok_exits = {0};
};

// Runs the tool for a reader and gives its standard output, or why there is
// no answer: check_failure_text when it did not run to its end, refusal_text
// when it ended with another exit code (or a signal), unreadable_text when
// it printed nothing on standard output and empty_means_none is false for
// it, or when what it printed holds a NUL or another control character than tab,
// line feed, carriage return and form feed (no text tool prints one).
std::expected<std::string, std::string> tool_answer(std::string_view program, const std::vector<std::string>& args,
                                                    ToolAnswerOptions options = {});

}  // namespace kb
