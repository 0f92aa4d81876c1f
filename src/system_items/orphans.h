// Support files of applications that are no longer installed: entries of
// five Library folders whose names look like bundle identifiers
// (com.vendor.product.plist) and that no installed app claims. Only reads.
//
//   std::vector<FileEntry> orphans = find_orphans_impl();   at most 60, largest first
//
// Known apps are the *.app entries of the Applications folders and of the
// folders directly inside them (Utilities, a suite folder): the answer feeds
// permanent deletion, so an app one level down must still protect its files.
// A name is a candidate with two dots or more and not beginning with
// "com.apple"; its identifier drops trailing ".plist" and ".savedstate"; it is
// claimed when it begins with a known identifier or stem, or one of those
// begins with it. A folder is sized over its first 4,000 walk entries; size 0
// drops the entry. Adds 1 to SCAN_COUNT per entry seen.
//
// Places that could not be read are never read as empty. An Applications
// folder (or a folder one level down) that exists but cannot be listed fails
// the search with couldnt_read_text: its apps would be unknown, and their
// files offered for deletion; so does every support folder there shut. A
// support folder that cannot be listed beside readable ones, and a
// candidate that measured 0 bytes where part of it could not be read, are
// named after the (capped) list, one unread_place_entry each (leftovers.h).
//
// Two cases answer less, because what is answered may be deleted:
//   - an installed app whose identifier cannot be read (no Info.plist, an
//     unreadable one, no CFBundleIdentifier in either form) claims, by its
//     name, every candidate whose identifier holds that name once both are
//     lower-cased and kept to their letters and digits ("Quillnote" claims
//     "com.quillworks.QuillnoteMac"); a name with no letter or digit claims
//     every candidate;
//   - an entry whose name is not valid UTF-8 is never answered: its path text
//     would not name it exactly, and could name a neighbour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/records.h"

namespace kb {

// Entries of a candidate folder's walk that are counted at most.
inline constexpr std::size_t kOrphanWalkLimit = 4000;
// Entries answered at most.
inline constexpr std::size_t kOrphanLimit = 60;

// What the installed apps claim: the lower-cased bundle identifiers and
// stems, in order, and the folded names of the apps whose identifier cannot
// be read.
struct KnownApps {
  std::vector<std::string> ids;
  std::vector<std::string> unidentified;
};
// Fails with couldnt_read_text when an app folder could not be listed.
std::expected<KnownApps, std::string> known_apps();

// A name lower-cased and kept to its letters and digits (bytes beyond ASCII
// kept as they are): "Quill Note 2" -> "quillnote2".
std::string folded_name(std::string_view name);

// The identifier of a lower-cased candidate name, or none when the name is no
// candidate.
std::optional<std::string> orphan_identifier(std::string_view lower_name);

// Whether a known identifier or stem claims the identifier.
bool is_claimed(std::string_view id, const std::vector<std::string>& known);
// The same over every claim of the installed apps.
bool is_claimed(std::string_view id, const KnownApps& known);

// The bytes of the regular files among the first `limit` entries of the walk
// of path (the path itself first; links and cloud folders are neither counted
// nor entered, unreadable entries are not counted). unreadable, when given
// and still 0, takes the error of the first entry the walk could not read
// (one gone meanwhile does not count).
std::uint64_t bounded_size(const std::string& path, std::size_t limit = kOrphanWalkLimit, int* unreadable = nullptr);

std::expected<std::vector<FileEntry>, std::string> find_orphans_impl();

}  // namespace kb
