/*
 * Gives constant answers: the cleanups fail with kRunsOnWindows, while the status, scan and
 * platform queries return plain values that carry no error.
 */
#include "system_items/windows_edition.h"

namespace kb {

WinMaintStatus win_maint_status() { return WinMaintStatus{false, 0, std::string(kWinMaintNote)}; }

// Callers can't tell this from a scan that found nothing.
std::vector<RegOrphan> scan_registry_orphans() { return {}; }

std::expected<void, std::string> clean_registry_orphans(const std::vector<std::string>&) {
  return std::unexpected(std::string(kRunsOnWindows));
}

std::expected<void, std::string> win_component_cleanup() { return std::unexpected(std::string(kRunsOnWindows)); }

std::expected<void, std::string> clean_win_updates() { return std::unexpected(std::string(kRunsOnWindows)); }

std::string wipe_free_space() { return std::string(kWipeFreeSpaceText); }

bool is_windows() { return false; }

}  // namespace kb
