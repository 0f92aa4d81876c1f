/*
 * Builds the two failure sentences of a listing; both only format text and put the program's name
 * in backquotes.
 */
#include "system_items/tool_answer.h"

#include "base/text.h"

namespace kb {

std::string unreadable_text(std::string_view program) {
  return "`" + std::string(program) + "` gave an answer that could not be read.";
}

std::string refusal_text(std::string_view program, const ProgramResult& result) {
  // Standard error holding only white space counts as none, so the exit status is given instead.
  const std::string_view err = trim_white_space(result.err);
  if (!err.empty()) return "`" + std::string(program) + "` failed: " + std::string(err);
  // Signal 9 gives 137, whatever the exit code holds.
  const int status = result.signal != 0 ? 128 + result.signal : result.exit_code;
  return "`" + std::string(program) + "` failed with exit status " + std::to_string(status) + ".";
}

}  // namespace kb
