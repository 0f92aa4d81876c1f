// What a listing says when the tool it rests on ran but gave no answer it
// can use: the tool refused (a non-zero exit), or printed something that is
// not the format it prints. Either fails the listing with the text, as a tool
// that could not be started or did not answer does (check_failure_text).
//
//   if (!r->success()) return std::unexpected(refusal_text("osascript", *r));
//   if (!parsed) return std::unexpected(unreadable_text("brew"));
#pragma once

#include <string>
#include <string_view>

#include "services/process.h"

namespace kb {

// "`brew` gave an answer that could not be read."
std::string unreadable_text(std::string_view program);

// "`osascript` failed: <its standard error, trimmed>", or without one
// "`osascript` failed with exit status 1." (128 + the signal after a signal).
std::string refusal_text(std::string_view program, const ProgramResult& result);

}  // namespace kb
