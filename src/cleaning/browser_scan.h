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

// One category per browser holding anything: each existing folder measured
// with dir_size, folders measuring 0 left out. Fails only without a home
// folder ("Home folder not found.").
std::expected<ScanResult, std::string> privacy_impl();

}  // namespace kb
