// Records of the applications and system items, and of the Windows-edition
// commands, which answer fixed values here. app_leftovers and find_orphans
// answer lists of FileEntry (services/records.h).
#pragma once

#include <cstdint>
#include <string>

#include "base/record.h"

namespace kb {

// One application of list_apps; icon is a PNG data URL, empty when none.
struct AppEntry {
  KB_FIELDS(AppEntry, (std::string, name), (std::string, path), (std::uint64_t, size), (std::string, bundle_id),
            (std::string, icon), (std::string, last_used), (bool, unused))
};

// One startup item of list_startup_items; path is empty for a login item.
struct StartupItem {
  KB_FIELDS(StartupItem, (std::string, name), (std::string, path), (std::string, kind))
};

// One startup item of startup_entries; id is what the switch commands take.
struct StartupEntry {
  KB_FIELDS(StartupEntry, (std::string, name), (std::string, detail), (std::string, kind), (std::string, id),
            (bool, enabled))
};

// One outdated package; id is what update_software takes.
struct SoftwareUpdate {
  KB_FIELDS(SoftwareUpdate, (std::string, name), (std::string, id), (std::string, current), (std::string, available),
            (std::string, manager))
};

// One pending macOS update: the update's title, its version and size, and
// its kind (the same layout as the protection audit's SysExtItem).
struct SystemUpdate {
  KB_FIELDS(SystemUpdate, (std::string, name), (std::string, detail), (std::string, kind))
};

// One simulated device of list_simulators.
struct Simulator {
  KB_FIELDS(Simulator, (std::string, udid), (std::string, name), (std::string, os), (std::string, state),
            (std::uint64_t, size), (std::string, last_booted), (bool, available))
};

// One iOS device backup folder.
struct IosBackup {
  KB_FIELDS(IosBackup, (std::string, path), (std::string, device), (std::string, last_backup), (std::uint64_t, size),
            (bool, encrypted))
};

// A leftover uninstall entry of the Windows registry; never produced here.
struct RegOrphan {
  KB_FIELDS(RegOrphan, (std::string, name), (std::string, publisher), (std::string, key))
};

// The answer of win_maint_status.
struct WinMaintStatus {
  KB_FIELDS(WinMaintStatus, (bool, supported), (std::uint64_t, update_cache), (std::string, note))
};

}  // namespace kb
