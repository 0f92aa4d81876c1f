// Privacy permissions: what the privacy databases (TCC.db of the user, then
// of the system) granted, and, as a fallback, what installed apps declare
// they may ask for.
//
//   granted_permissions()  [{client, name, services, sensitive}], sensitive first
//   app_permissions()      [{name, path, perms}] from the apps' Info.plist keys
//
// Each database is copied first to a private file (TccCopy) and that copy
// is opened read-only and immutable (no journal or side files), then removed
// whatever happened; when the copy cannot be made the database itself is
// opened read-only. The granted rows come from one of two column layouts:
// auth_value >= 2, or allowed = 1 when the first query does not prepare.
//
// A database (or app folder, or app's Info.plist) that is not there adds
// nothing. One that is there but cannot be read is said at the head of the
// list, never read as holding no grants:
//   granted_permissions  {client: the database's path, name "TCC.db",
//                         services {"Couldn't check — ~/Library/…/TCC.db
//                         can't be read. …"} (or "… could not be read as a
//                         privacy database." when it opens but its rows
//                         cannot be read), sensitive false}
//   app_permissions      {name: the folder as shown (or the app's name),
//                         path, perms {"Couldn't check — … can't be read. …"}}
// When every place that is there could not be read the command fails with
// couldnt_read_text ("Couldn't read ~/Library/… — Keelbrix needs Full Disk
// Access to look inside it."): the page then falls back to, or shows, why.
#pragma once

#include <array>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

struct TccService {
  std::string_view id;
  std::string_view name;
  bool sensitive;
};

inline constexpr std::array<TccService, 19> TCC_SERVICES = {{
    {"kTCCServiceCamera", "Camera", true},
    {"kTCCServiceMicrophone", "Microphone", true},
    {"kTCCServiceScreenCapture", "Screen Recording", true},
    {"kTCCServiceAccessibility", "Accessibility control", true},
    {"kTCCServiceSystemPolicyAllFiles", "Full Disk Access", true},
    {"kTCCServiceListenEvent", "Input Monitoring", true},
    {"kTCCServicePostEvent", "Keystroke injection", true},
    {"kTCCServiceAppleEvents", "App automation", true},
    {"kTCCServicePhotos", "Photos", false},
    {"kTCCServiceCalendar", "Calendar", false},
    {"kTCCServiceLocation", "Location", false},
    {"kTCCServiceReminders", "Reminders", false},
    {"kTCCServiceAddressBook", "Contacts", false},
    {"kTCCServiceMediaLibrary", "Media library", false},
    {"kTCCServiceSystemPolicyDesktopFolder", "Desktop folder", false},
    {"kTCCServiceSystemPolicyDocumentsFolder", "Documents folder", false},
    {"kTCCServiceSystemPolicyDownloadsFolder", "Downloads folder", false},
    {"kTCCServiceSystemPolicyNetworkVolumes", "Network volumes", false},
    {"kTCCServiceSystemPolicyRemovableVolumes", "Removable volumes", false},
}};

struct UsageKey {
  std::string_view key;
  std::string_view label;
};

inline constexpr std::array<UsageKey, 12> USAGE_KEYS = {{
    {"NSCameraUsageDescription", "Camera"},
    {"NSMicrophoneUsageDescription", "Microphone"},
    {"NSLocationUsageDescription", "Location"},
    {"NSLocationWhenInUseUsageDescription", "Location"},
    {"NSContactsUsageDescription", "Contacts"},
    {"NSCalendarsUsageDescription", "Calendar"},
    {"NSRemindersUsageDescription", "Reminders"},
    {"NSPhotoLibraryUsageDescription", "Photos"},
    {"NSAppleEventsUsageDescription", "Automation"},
    {"NSDesktopFolderUsageDescription", "Desktop"},
    {"NSDocumentsFolderUsageDescription", "Documents"},
    {"NSDownloadsFolderUsageDescription", "Downloads"},
}};

using TccGrants = std::map<std::string, std::set<std::string>>;

// A private copy of a privacy database, which only the user may read: a
// fresh folder "kbx_tcc_<pid>_XXXXXX" (mode 0700) in the
// temporary folder holding the copy "TCC.db" (created exclusively, mode
// 0600); both go with the object. path() is empty when the copy could not
// be made (nothing is left then). The folders and copies that readers
// killed half way left (their process gone) are removed first.
class TccCopy {
 public:
  explicit TccCopy(const std::string& source);
  ~TccCopy();
  TccCopy(const TccCopy&) = delete;
  TccCopy& operator=(const TccCopy&) = delete;
  const std::string& path() const { return path_; }

 private:
  void remove();
  std::string folder_, path_;
};

// A database that is there but could not be read: err is why it could not
// be looked at or opened, 0 when it opened but its rows could not be read
// (kNotATccDb).
struct TccUnread {
  std::string path;
  int err;
};
inline constexpr std::string_view kNotATccDb = " could not be read as a privacy database.";

// Adds the granted (service, client) rows of one database to the map:
// true when it was read, false when it is not there.
std::expected<bool, TccUnread> read_tcc_db(const std::string& db_path, TccGrants& grants);

// The records of a grants map, sorted: sensitive first, more services
// first, then by name without regard to case (ties in client byte order).
std::vector<GrantedApp> granted_apps(const TccGrants& grants);

std::expected<std::vector<GrantedApp>, std::string> granted_permissions();
std::expected<std::vector<AppPerm>, std::string> app_permissions();

}  // namespace kb
