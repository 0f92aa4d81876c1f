// The user-level caches and logs below the home folder in two categories,
// with their totals and 50 largest files (scan_system_junk). Read-only.
#pragma once

#include <expected>
#include <string>

#include "cleaning/records.h"
#include "services/records.h"

namespace kb {

// One category of the system junk scan: every regular file below folder
// (links neither followed nor counted) summed and counted, the 50 largest
// listed, largest first. Adds 1 to SCAN_COUNT per regular file and stops
// at SCAN_CANCEL with what it has.
Category junk_category(std::string key, std::string label, const std::string& folder);

// "caches" (~/Library/Caches) then "logs" (~/Library/Logs), both always
// present. Fails only without a home folder.
std::expected<ScanResult, std::string> system_junk_impl();

}  // namespace kb
