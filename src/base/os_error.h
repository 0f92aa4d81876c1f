// The text of a system error as a command passes it on: the system's
// description of the error number, then " (os error N)"; and the texts of a
// place that exists but could not be read, said once for every scan.
#pragma once

#include <string>
#include <string_view>

namespace kb {

std::string os_error(int err);

// Whether a status or listing error means that nothing is there (ENOENT, or
// ENOTDIR: a file in the place of a folder above it) rather than that the
// place could not be looked at.
bool nothing_there(int err);

// nothing_there, or ELOOP: what a scan meets when an entry it saw vanished or
// was replaced (by a file or a link) before it could be opened; there was
// nothing left to read.
bool gone_or_replaced(int err);

// Why a place exists but could not be read, in the page's words: EPERM (a
// folder macOS keeps from programs without Full Disk Access) "Keelbrix needs
// Full Disk Access to look inside it."; EACCES (a mode that shuts this user
// out) "Keelbrix isn't allowed to look inside it."; any other error the
// system's description and ".". With several, "them" for "it".
std::string unreadable_why(int err, bool several = false);

// "Couldn't read ~/Library/Mail — Keelbrix needs Full Disk Access to look
// inside it.": the failure of a scan that could look at nothing else. shown
// is the place as the user reads it (see shown_path in services/home.h).
std::string couldnt_read_text(std::string_view shown, int err, bool several = false);

// "~/Library/Safari can't be read. Keelbrix needs Full Disk Access to look
// inside it.": the reason of a "Couldn't check — …" line for one place of
// several.
std::string cant_be_read_text(std::string_view shown, int err);

}  // namespace kb
