// The storage overview: what fills the start-up disk, as the disk's figures,
// eight fixed locations measured at the same time, the Trash when it holds
// anything, and a "system" row for the rest of the used space.
//
// Each location is measured on a detached thread of its own (dir_size_notick:
// no progress ticks, no reaction to a stop request); the caller waits for
// them until a deadline (50 s by default) and answers 0 for a location not
// measured by then. A location whose measurement from an earlier call is
// still running is not walked again: the new call waits for that same
// result. Without a home folder the seven home locations are 0 and only
// /Applications is measured. The Trash is measured afterwards on the
// caller's thread (trash_info_impl, which ticks and stops like any scan).
// Rows are sorted largest first, ties in table order.
//
// A row that was not measured in whole says so in its hint, as
// "Couldn't check — …": a location (or the Trash) that is there but cannot
// be listed (size 0: "~/Library/Caches can't be read. Keelbrix needs Full
// Disk Access to look inside it. Its size was not measured."), one not
// measured by the deadline or whose measurement failed (size 0), one with
// folders below it that could not be read (the size of the rest). The
// "system" row, the rest of the used space, then holds their missing bytes
// too: it is 0 and its hint names the rows that were not measured in whole.
// Without the disk's figures (all 0) the "system" row is 0 and says they
// could not be read.
//
// Failure: only the system error text when a measuring thread cannot be
// started.
//
//   auto b = storage_breakdown_impl(StorageParams{});
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "finders/records.h"

namespace kb {

// One fixed location: an absolute system path, or a path below the home
// folder.
struct StorageLocation {
  std::string_view path;
  bool in_home;
  std::string_view key, label, action, hint;
};

// clang-format off
inline constexpr StorageLocation kStorageLocations[] = {
    {"/Applications", false, "apps", "Applications", "apps", "Review & uninstall apps you don't use"},
    {"Library/Developer", true, "developer", "Developer", "cleanup", "Xcode caches, DerivedData & simulators"},
    {"Documents", true, "documents", "Documents", "space", "Explore what's taking space"},
    {"Downloads", true, "downloads", "Downloads", "large", "Find big & old downloads"},
    {"Pictures", true, "photos", "Photos", "dupes", "Find duplicate & look-alike photos"},
    {"Music", true, "music", "Music", "space", "Explore your music library"},
    {"Library/Mail", true, "mail", "Mail", "", "Mail's local storage"},
    {"Library/Caches", true, "caches", "Caches & junk", "cleanup", "Regenerable caches — safe to clear"},
};
// clang-format on

inline constexpr StorageLocation kTrashRow = {"", true, "trash", "Trash", "trash", "Empty the Trash to reclaim this"};
inline constexpr StorageLocation kSystemRow = {
    "", false, "system", "System & other", "tools", "macOS/Windows, snapshots & data not in the folders above"};

struct StorageParams {
  std::chrono::milliseconds deadline{50'000};
  std::function<std::uint64_t(const std::string&)> measure;  // empty: dir_size_notick, counting what it could not read
};

std::expected<StorageBreakdown, std::string> storage_breakdown_impl(const StorageParams& params);

}  // namespace kb
