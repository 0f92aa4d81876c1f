// What belongs to one application before it is uninstalled: the bundle
// itself, then the entries of eight Library folders whose names carry the
// app's bundle identifier or its name. Only finds and measures.
//
//   auto items = app_leftovers_impl("/Applications/Notes.app", "com.example.notes", "Notes");
//
// The bundle item keeps the path as given and is named "<name> (aplicativo)".
// Library entries match when their lower-cased name contains the lower-cased
// identifier (not empty), or else the lower-cased name when that is longer
// than 2 bytes. Only the first level of each folder is looked at; the list is
// in the order found, neither sorted nor capped. Sizes never tick the
// progress count and ignore a raised stop request, so a cancelled scan
// before cannot make them 0. Fails only on a text holding a NUL byte.
//
// A Library folder that exists but cannot be listed is never read as empty,
// nor a folder inside the bundle or a leftover folder that could not be
// measured as a whole: after the entries found comes one unread_place_entry
// for each, whose name is "Couldn't check — ~/Library/Caches can't be read.
// Keelbrix needs Full Disk Access to look inside it." (UnreadPlaces::lines).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "services/records.h"

namespace kb {

// The text after an app's name in its bundle item.
inline constexpr std::string_view kBundleItemSuffix = " (aplicativo)";

// A text holding a NUL byte names nothing (the system would act on the
// part before it: "/\0" is the whole disk).
inline constexpr std::string_view kInvalidAppPath = "Invalid app path.";

// The item that names a place that could not be read: the "Couldn't check
// — …" line as its name, an empty path (nothing to move or delete) and size
// 0. The orphan search uses it too.
FileEntry unread_place_entry(std::string line);

// The items, or kInvalidAppPath when a text holds a NUL byte.
std::expected<std::vector<FileEntry>, std::string> app_leftovers_impl(const std::string& app_path,
                                                                      const std::string& bundle_id,
                                                                      const std::string& name);

}  // namespace kb
