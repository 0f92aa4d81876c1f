// Runs one command through a command table (the program's real one unless a
// test passes its own) and waits, bounded, for its answer: a long command
// answers from a pool thread. Throws when no answer comes within a minute.
//
//   Answer a = test::call_command("notify", R"({"title":"T","body":"B"})");
//   EXPECT_EQ(test::call_text(table, "echo", "[1]"), "err invalid arguments: expected a JSON object");
#pragma once

#include <string>
#include <string_view>

#include "commands/call.h"

namespace kb {
class AppHandle;
class Table;
}  // namespace kb

namespace kb::test {

Answer call_command(const std::string& name, std::string_view args = "{}", AppHandle* app = nullptr);
Answer call_command(const Table& table, const std::string& name, std::string_view args = "{}",
                    AppHandle* app = nullptr);

// "ok <json>" or "err <message>", for compact expectations.
std::string answer_text(const Answer& a);
std::string call_text(const std::string& name, std::string_view args = "{}", AppHandle* app = nullptr);
std::string call_text(const Table& table, const std::string& name, std::string_view args = "{}",
                      AppHandle* app = nullptr);

}  // namespace kb::test
