// The cache folders of five browsers below the home folder, and the scan that
// measures them (scan_privacy). Read-only.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/records.h"
#include "services/records.h"

namespace kb {

// One browser's rebuildable cache folders.
struct BrowserTarget {
  std::string key;
  std::string label;
  std::vector<std::string> folders;  // absolute, below the home folder
};

// Safari, Google Chrome, Firefox, Microsoft Edge and Brave, in that order,
// each with its fixed cache folders below home. Does not look at the disk.
std::vector<BrowserTarget> privacy_targets(std::string_view home);

// A place of browser data that exists but could not be looked at, as a row
// of its category: path the place, name "Couldn't check — ~/… can't be
// read. <why>", size 0. Such a row is never counted in its category's count
// or size and is not a path to remove.
FileEntry unreadable_entry(std::string_view home, const std::string& place, int err);

// One category per browser holding anything: each existing folder measured
// with dir_size, folders measuring 0 left out. A folder that exists but
// cannot be listed is its category's unreadable_entry, and so is each folder
// below one that could not be looked into (after the folder's own row).
// Fails only without a home folder ("Home folder not found.").
std::expected<ScanResult, std::string> privacy_impl();

}  // namespace kb
