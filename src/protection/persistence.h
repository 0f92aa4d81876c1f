// The launch-item persistence audit: the launch agents and daemons that are
// not Apple's, the program each starts, that program's signature, and
// whether it lives where malware hides.
//
// Folders, in this order (listed one level deep; unreadable ones skipped):
//   ~/Library/LaunchAgents   "User LaunchAgent"
//   /Library/LaunchAgents    "Global LaunchAgent"
//   /Library/LaunchDaemons   "Global LaunchDaemon"
// Entries named *.plist (exactly) whose name does not begin "com.apple."
// become one PersistItem each. The program is the first of the keys
// Program, BundleProgram, ProgramArguments.0 that plutil can extract, used
// as written (a relative value is examined relative to the working folder).
// The result is sorted by rank (suspicious, unsigned, missing, unknown,
// others), then by name without regard to case (stable). Never fails. The
// runs of one audit share a StallGuard: a plutil or codesign that hung is
// not run again, and the items after it get what the item it hung on got.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

class StallGuard;

// One value of a launch property list: `plutil -extract <key> raw -o -
// <path>`. A normal exit with status 0 gives its standard output trimmed of
// white space, none when that is empty; any other end, and a plutil that
// cannot be started, give none.
std::optional<std::string> plist_program(const std::string& plist, const std::string& key,
                                         StallGuard* stalls = nullptr);

// The file codesign examines for a program: the enclosing application bundle
// when the text holds ".app/" (up to and including the "app" of its first
// occurrence), else the program itself.
std::string signature_target(std::string_view program);

// A program in a temporary, shared or hidden place: the lower-cased text
// contains "/tmp/", "/private/tmp/", "/private/var/folders/" or
// "/users/shared/", or one of its "/"-separated parts is at least two
// characters long and begins with "." (".." counts, "." does not).
bool suspicious_location(std::string_view program);

std::vector<PersistItem> persistence_audit();

}  // namespace kb
