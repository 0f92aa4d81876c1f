// The user-level caches and logs below the home folder in two categories,
// with their totals and 50 largest files (scan_system_junk). Read-only.
#pragma once

#include <expected>
#include <string>

#include "cleaning/records.h"
#include "services/records.h"

namespace kb {

class UnreadPlaces;

// One category of the system junk scan: every regular file below folder
// (links neither followed nor counted) summed and counted, the 50 largest
// listed, largest first. Adds 1 to SCAN_COUNT per regular file and stops
// at SCAN_CANCEL with what it has. The folders it could not look into (the
// folder itself included) are named on one more row after the files: path
// the first of them, name UnreadPlaces::summary() ("Couldn't check — …"),
// size 0, counted neither in count nor in size; and noted in unread when
// given.
Category junk_category(std::string key, std::string label, const std::string& folder, UnreadPlaces* unread = nullptr);

// "caches" (~/Library/Caches) then "logs" (~/Library/Logs), both always
// present. Fails without a home folder, and with UnreadPlaces::failure()
// when every one of the two folders that is there could not be listed.
std::expected<ScanResult, std::string> system_junk_impl();

}  // namespace kb
