// The program's error log (~/Library/Logs/Keelbrix/errors.log, appended to
// by the page's handlers of uncaught errors) and the version answer.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "services/records.h"

namespace kb {

// Appends one entry "[v<version>] [<context>] <message>\n", the context cut
// to 60 characters and the message to 2000; nothing escaped, no time stamp.
// Creates the folder and the file when missing. Errors: "No home directory",
// "failed to write whole buffer", or the system's error text.
std::expected<void, std::string> log_error(std::string_view context, std::string_view message);

// The program's version and platform ("macos").
AppInfo app_info();

}  // namespace kb
