// The Trash: how much it holds, what is in it, emptying it through Finder and
// Finder's own "remove items after 30 days" preference.
//
// Nothing here deletes a file itself: emptying is Finder's job (AppleScript
// through osascript) and the preference is written with `defaults`. Two kinds
// of folder are read: the user's ~/.Trash and, on every mounted volume, the
// volume's .Trashes/<uid> folder. Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/records.h"
#include "services/records.h"

namespace kb {

// The AppleScript texts sent to Finder.
inline constexpr std::string_view kFinderCountScript =
    "tell application \"Finder\" to count items in trash";
inline constexpr std::string_view kFinderSizeScript =
    "tell application \"Finder\"\n"
    "set s to 0\n"
    "repeat with i in (get items of trash)\n"
    "try\n"
    "set s to s + (size of i)\n"
    "end try\n"
    "end repeat\n"
    "return s\n"
    "end tell";
inline constexpr std::string_view kFinderEmptyScript = "tell application \"Finder\" to empty the trash";

// The messages of empty_trash.
inline constexpr std::string_view kFinderPermissionMessage =
    "Keelbrix needs permission to control Finder — click Allow when macOS asks, then try again.";
inline constexpr std::string_view kTrashNotEmptiedMessage =
    "The Trash didn't empty — some items may be locked or in use.";
// Put after "Couldn't empty the Trash: " when Finder fails without a word or
// answers its count with something that is not a number.
inline constexpr std::string_view kFinderSilentMessage = "Finder did not say how many items the Trash holds.";

// HOME joined with ".Trash" (neither tested nor created); none without a
// home folder.
std::optional<std::string> trash_dir();

// An unsigned 64-bit whole number as Finder prints it: an optional "+" and
// one or more digits, nothing else. None for anything else or on overflow.
std::optional<std::uint64_t> parse_finder_count(std::string_view text);

// A size as Finder prints it: a whole number as above, or the real number
// AppleScript switches to once a sum outgrows its integers ("1.5E+9", digits
// with an optional fraction and exponent, never negative), rounded to whole
// bytes. None for anything else or past the unsigned 64-bit range.
std::optional<std::uint64_t> parse_finder_size(std::string_view text);

// Finder's count of the items in the Trash, or none when Finder cannot be
// asked or answers no number.
std::optional<std::uint64_t> finder_trash_count();
// Finder's total size of the items in the Trash, or none.
std::optional<std::uint64_t> finder_trash_size();

// Finder's count and the size of ~/.Trash; without a Finder count, the
// figures of a walk of ~/.Trash (available false when it cannot be read).
TrashInfo trash_info_impl();

// The items of ~/.Trash and of every volume's Trash, hidden ones left out,
// largest first (stable), at most 100.
std::vector<TrashItem> trash_items_impl();

// Empties the Trash through Finder; the bytes that left ~/.Trash, or a
// message for the user. 0 when Finder counts no item; when Finder cannot be
// asked for its count (it refuses to be controlled, is not there) or answers
// no number, the message says so and nothing is emptied.
std::expected<std::uint64_t, std::string> empty_trash_impl();

// Whether Finder removes items from the Trash after 30 days.
bool auto_empty_trash_status();
// Turns that preference on or off; a message for the user.
std::expected<std::string, std::string> set_auto_empty_trash(bool enable);

}  // namespace kb
