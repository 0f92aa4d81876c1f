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
#include "services/process.h"
#include "services/records.h"

namespace kb {

// The AppleScript texts sent to Finder.
inline constexpr std::string_view kFinderCountScript = "tell application \"Finder\" to count items in trash";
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
// What stands for Finder's words when a Finder script fails without any,
// or answers something that is not a number.
inline constexpr std::string_view kFinderSilentMessage = "Finder did not say how many items the Trash holds.";
inline constexpr std::string_view kFinderSilentSizeMessage = "Finder did not say how large the Trash is.";
inline constexpr std::string_view kFinderNoReasonMessage = "Finder gave no reason.";
// Put before why Finder gave no count after it emptied the Trash.
inline constexpr std::string_view kCouldntCheckEmptied = "Couldn't check whether the Trash emptied \u2014 ";
// Put before why the space an emptied Trash freed could not be measured.
inline constexpr std::string_view kCouldntCheckFreed =
    "The Trash emptied, but Keelbrix couldn't check how much space it freed \u2014 ";
// After kCouldntCheck when `defaults` answers neither on, off nor "not set".
inline constexpr std::string_view kDefaultsNoReading = "`defaults` did not say whether it is on.";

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

// Finder's count of the items in the Trash, or why there is none: the text
// of an osascript run that gave no answer ("`osascript` could not be
// started.", its deadline text), kFinderPermissionMessage when Finder may
// not be controlled, Finder's own error text, kFinderSilentMessage when
// it said nothing or no number, or unreadable_text("osascript") when its
// result does not end with the line break osascript always ends it with.
std::expected<std::uint64_t, std::string> finder_trash_count(RunOptions options = {});
// Finder's total size of the items in the Trash, or why there is none (as
// above, kFinderSilentSizeMessage in place of the count's).
std::expected<std::uint64_t, std::string> finder_trash_size(RunOptions options = {});

// The trash_size command: Finder's total, or couldnt_check of why there is
// none (never a 0 that would read as an empty Trash).
std::expected<std::uint64_t, std::string> trash_size_impl();

// The trash_info command: Finder's count and the size of ~/.Trash. Without
// a Finder count, the figures of a walk of ~/.Trash when it finds items;
// when it finds none (or ~/.Trash cannot be read) the walk cannot tell an
// empty Trash from one it may not see into (or items on other volumes), so
// it fails with couldnt_check of why Finder gave no count. A ~/.Trash whose
// folders could not all be read measures 0 with unmeasured saying where
// (the page then asks Finder for its total), never a short size; with a
// Finder count of none, a ~/.Trash that cannot be listed fails with
// couldnt_read_text (an empty Trash is not to be told from a private one).
// Finder's numbers are read only from a whole line of osascript's output.
// All runs share the deadline.
std::expected<TrashInfo, std::string> trash_info_checked(const Deadline& deadline = Deadline());
// The same figures for the summaries, which take its size: where
// trash_info_checked fails, available false with the walk's figures.
TrashInfo trash_info_impl(const Deadline& deadline = Deadline());

// The items of ~/.Trash and of every volume's Trash, hidden ones left out,
// largest first (stable), at most 100. Then one row for each place that
// could not be read (a Trash folder, a folder inside an item, the volumes'
// folder): name "Couldn't check — <place> can't be read. <why>", path the
// place, size 0, location the Trash it lies in ("This Mac" for the
// volumes' folder). Fails with couldnt_read_text when ~/.Trash is there but
// could not be listed and no other Trash folder could be either.
std::expected<std::vector<TrashItem>, std::string> trash_items_impl();

// Empties the Trash through Finder; the bytes that left ~/.Trash, or a
// message for the user. 0 when Finder counts no item, and then
// couldnt_read_text when ~/.Trash is there but cannot be listed. With such
// a ~/.Trash, or one holding a folder that could not be read, the bytes are
// Finder's totals before and after; when Finder gives none, an emptied Trash
// fails with kCouldntCheckFreed and why. Fails, and empties
// nothing, when Finder gives no count ("Couldn't empty the Trash: " and why,
// or the permission message alone); fails when the empty script fails
// (likewise, kFinderNoReasonMessage when Finder says nothing), when the
// count after it cannot be read (kCouldntCheckEmptied and why) and when
// that count is not smaller (kTrashNotEmptiedMessage).
std::expected<std::uint64_t, std::string> empty_trash_impl();

// Whether Finder removes items from the Trash after 30 days: `defaults`
// reads "1" (on) or "0" (off), or says the key does not exist (off, Finder's
// default). Anything else is couldnt_check of why there is no reading.
std::expected<bool, std::string> auto_empty_trash_status();
// Turns that preference on or off; a message for the user. The value is
// read back after the write (one standard deadline for both runs): a write
// that fails, or one whose value does not read back as written, fails with
// kSettingNotUpdated; a read-back that gives no reading fails with
// kCouldntCheckSetting and why.
inline constexpr std::string_view kSettingNotUpdated = "Could not update the Finder setting.";
inline constexpr std::string_view kCouldntCheckSetting = "Couldn't check whether the Finder setting changed \u2014 ";
std::expected<std::string, std::string> set_auto_empty_trash(bool enable);

}  // namespace kb
