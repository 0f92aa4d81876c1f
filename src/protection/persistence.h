// The launch-item persistence audit: the launch agents and daemons that are
// not Apple's, the program each starts, that program's signature, and
// whether it lives where malware hides.
//
// Folders, in this order (listed one level deep):
//   ~/Library/LaunchAgents   "User LaunchAgent"
//   /Library/LaunchAgents    "Global LaunchAgent"
//   /Library/LaunchDaemons   "Global LaunchDaemon"
// Entries named *.plist (exactly) whose name does not begin "com.apple."
// become one PersistItem each. The program is the first of the keys
// Program, BundleProgram, ProgramArguments.0 that plutil can extract, used
// as written (a relative value is examined relative to the working folder).
// The result is sorted by rank (suspicious, unsigned, missing, unknown,
// not checked, others), then by name without regard to case (stable).
//
// A folder that exists but cannot be listed comes first, as an item named
// as the user reads the folder ("~/Library/LaunchAgents"), its path the
// folder's, its location the folder's, signing kNotChecked and program
// "Couldn't check — ~/Library/LaunchAgents can't be read. <why>". When no
// folder could be listed at all, the audit fails with couldnt_read_text.
//
// An item whose program or signature could not be read is kept, with
// signing kNotChecked ("Not checked") and suspicious false: it was not
// judged. That is so when a plutil run gave no answer (not started, past its
// deadline, or its value is not a program path), before any key gave a
// program; its program is then "". When codesign gave no answer, the program
// is known and its location judged; only the signing reads "Not checked".
// So it does when whether the program is there could not be told (its
// folder cannot be looked into): "missing" is only for a program that is
// not there.
// The runs of one audit share a StallGuard: a plutil or codesign that hung
// is waited out once, and the items after it read "Not checked".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

class StallGuard;

// Why plutil's answer for a key is no program path (unreadable_text
// ("plutil")): nothing at all, a value without its closing line break (cut
// short), a control character other than a line break or a tab, bytes that
// are not UTF-8, a value without "/" that holds white space (a bare name is
// a program found on PATH), or a value of several lines that names nothing
// that is there. A path holding a line break that names a file is a path:
// it is reported as plutil printed it.
inline constexpr std::string_view kPlutilUnreadable = "`plutil` gave an answer that could not be read.";

// What plutil says (exit status 1) for a key the property list does not hold.
inline constexpr std::string_view kPlutilNoValue = "No value at that key path";

// One value of a launch property list: `plutil -extract <key> raw -o -
// <path>`. A normal exit with status 0 gives its standard output without its
// final line break, trimmed of white space, none when that is empty; exit
// status 1 with kPlutilNoValue gives none. Fails with check_failure_text
// when the run gave no answer, refusal_text for any other end (a list plutil
// could not read), kPlutilUnreadable for a value that is not a path (above).
// A property list that is not a regular file is not handed to plutil: none.
std::expected<std::optional<std::string>, std::string> plist_program(const std::string& plist, const std::string& key,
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

std::expected<std::vector<PersistItem>, std::string> persistence_audit();

}  // namespace kb
