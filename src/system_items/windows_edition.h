// The commands of the Windows edition. Here each one exists under its name
// with its arguments and answers a fixed value without doing any work; the
// page offers them only where it runs on Windows, except "Wipe free space" in
// the Tools grid, which gets an explanation of why it is not needed.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "system_items/records.h"

namespace kb {

inline constexpr std::string_view kWinMaintNote = "These maintenance tools run on Windows.";
inline constexpr std::string_view kRunsOnWindows = "This tool runs on Windows.";
inline constexpr std::string_view kOnlyOnWindows = "Only available on Windows.";
inline constexpr std::string_view kWipeFreeSpaceText =
    "On this Mac's APFS SSD, wiping free space isn't supported \u2014 and isn't needed: TRIM plus "
    "FileVault encryption already make deleted files unrecoverable. Turn on FileVault (in Protection) "
    "for full-disk protection.";

WinMaintStatus win_maint_status();
std::vector<RegOrphan> scan_registry_orphans();
std::expected<void, std::string> clean_registry_orphans(const std::vector<std::string>& keys);
std::expected<void, std::string> win_component_cleanup();
std::expected<void, std::string> clean_win_updates();
std::string wipe_free_space();

// Whether this is the Windows edition: never on macOS.
bool is_windows();

}  // namespace kb
