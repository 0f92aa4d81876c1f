// The text of a system error as a command passes it on: the system's
// description of the error number, then " (os error N)".
#pragma once

#include <string>
#include <string_view>

namespace kb {

std::string os_error(int err);

// Why a place exists but could not be read, in the page's words: refused
// (EACCES, EPERM: a folder macOS keeps from programs without Full Disk
// Access, or one whose mode shuts this user out) "Keelbrix needs Full Disk
// Access to look inside it."; any other error os_error(err) and ".".
std::string unreadable_why(int err);

// "Couldn't read ~/Library/Mail — Keelbrix needs Full Disk Access to look
// inside it.": the failure of a command that could look at nothing else.
std::string couldnt_read_text(std::string_view shown, int err);

// "~/Library/Safari can't be read. Keelbrix needs Full Disk Access to look
// inside it.": the reason of a "Couldn't check — …" line for one place of
// several.
std::string cant_be_read_text(std::string_view shown, int err);

}  // namespace kb
