// Probes several subsystems share: the fill of the start-up volume, whether
// the program holds Full Disk Access, and the bundle identifier of an app.
// None of them fails, keeps state or caches: every call probes afresh.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/records.h"

namespace kb {

// The arithmetic of disk_usage_impl on the statvfs fields: total and free
// are fragment size times block counts (saturating), used is their difference
// (0 when free exceeds total), percent is used / total * 100 rounded half
// away from zero and clamped to 0..255 (0 when total is 0).
DiskUsage disk_usage_from(std::uint64_t frsize, std::uint64_t blocks, std::uint64_t bavail);

// statvfs("/"); all zero when the call fails.
DiskUsage disk_usage_impl();

// True when the user's privacy-permission database can be opened for reading,
// or else ~/Library/Mail can be opened for listing. False without a home folder.
bool full_disk_access();

// CFBundleIdentifier of <bundle>/Contents/Info.plist, trimmed of white space.
// A binary property list (it begins "bplist00") is read strictly for the
// top-level dictionary's string value (base/binary_plist.h). Any other file
// is searched as text: the first <string> element after the key's first
// occurrence, not unescaped. Empty when the file cannot be read, a binary
// list is malformed or has no such string, or the text is not UTF-8 or holds
// no such element.
std::string read_bundle_id(std::string_view bundle);

}  // namespace kb
