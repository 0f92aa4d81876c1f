// Runs one command through the program's real command table and waits for its
// answer (a long command answers from a pool thread).
#pragma once

#include <string>
#include <string_view>

#include "commands/call.h"

namespace kb {
class AppHandle;
}

namespace kb::test {

Answer call_command(const std::string& name, std::string_view args = "{}", AppHandle* app = nullptr);

// "ok <json>" or "err <message>", for compact expectations.
std::string call_text(const std::string& name, std::string_view args = "{}", AppHandle* app = nullptr);

}  // namespace kb::test
