// The Time Machine status: one "backup" line from `tmutil destinationinfo`
// and `tmutil latestbackup`, sharing one standard deadline. No destination
// reads "Off" whatever the latest backup says (latestbackup is then not
// asked); a destination with a backup path reads "On", with the backup's
// date when a part of the path is date-shaped and a real date (is_date_text);
// otherwise "No backups yet". Never fails.
//
// An answer of destinationinfo says "No destinations", or exits 0 with a
// "Name" line and ends with a line break; latestbackup answers one path
// (exit 0, "/" first, one line ending with a line break) or fails with its
// message (no backup). A run that could not start or did not answer, an
// answer that is neither (nothing at all, cut short, binary) and another
// failure of destinationinfo give the line "Not checked" (see
// security_checkup.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

// The "YYYY-MM-DD" of a backup path: the last "/"-part that is at least 10
// bytes long, has "-" at bytes 4 and 7, and whose byte 10 (when there is one)
// begins a character; its first 10 bytes.
std::optional<std::string> backup_date(std::string_view path);

SecurityItem backup_line(std::string_view destinationinfo, std::string_view latestbackup);

std::vector<SecurityItem> timemachine_audit();

}  // namespace kb
