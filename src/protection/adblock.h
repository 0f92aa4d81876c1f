// The hosts-file ad blocker: a managed section at the end of /etc/hosts that
// maps every name of BLOCKED_DOMAINS (bare and with "www.") to 0.0.0.0.
//
//   adblock_status()        {enabled: the start marker occurs in the file, count: 159};
//                           couldnt_read_text when the file is there but cannot be read
//   adblock_set(true)       stages the new file, asks for administrator rights once
//   new_hosts_text(old, on) the text that adblock_set puts in place
//
// The new text is staged in a file of our own ("keelbrix-hosts-<pid>-XXXXXX"
// made exclusively in the temporary folder, mode 0644), copied over /etc/hosts by
// one AppleScript "do shell script ... with administrator privileges", then
// the name caches are flushed. The staging file is removed once osascript
// has ended; the staging files of earlier calls that were killed before
// that (their process gone) are removed before the next one is written. The
// staging path enters the shell command as a single-quoted literal and the
// whole command is then escaped as an AppleScript string, so no text of the
// environment can change what runs as root.
//
// osascript ending well says only that the script ran: the hosts file is
// read back, and the change succeeded only when it now holds the whole
// section (on) or no start marker (off), as adblock_status will read it.
//
// Failures of adblock_set: couldnt_read_text of the hosts file ("Couldn't
// read /etc/hosts — …"; a missing file reads as empty, an unreadable one
// stops before any prompt), the system error of staging; not_started_text
// or the deadline text of osascript;
// kCancelled when the prompt was dismissed; osascript's trimmed standard
// error, or "Couldn't update /etc/hosts (exit status N)." when it printed
// nothing; kAdblockNotOn / kAdblockNotOff when the file read back does not
// show the change, or couldnt_read_text when it cannot be read back.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "protection/records.h"

namespace kb {

inline constexpr std::string_view kHostsStartMarker = "# === Keelbrix Ad & Tracker Block START ===";
inline constexpr std::string_view kHostsEndMarker = "# === Keelbrix Ad & Tracker Block END ===";
inline constexpr std::string_view kHostsHeader =
    "# Managed by Keelbrix \u2014 toggle it in Protection. Don't edit by hand.";
inline constexpr std::string_view kAdblockCancelled = "Cancelled \u2014 nothing changed.";
inline constexpr std::string_view kAdblockOff = "Ad & tracker blocking turned off.";
inline constexpr std::string_view kAdblockNotOn =
    "Couldn't turn on ad & tracker blocking \u2014 /etc/hosts does not hold the block after the copy.";
inline constexpr std::string_view kAdblockNotOff =
    "Couldn't turn off ad & tracker blocking \u2014 /etc/hosts still holds the block after the copy.";

// The text without the managed section: every marker line goes, and from a
// start marker up to the next end marker (to the end of the file when none
// follows, as after a hand edit) the section's own lines go, the header and
// the host lines new_hosts_text writes for BLOCKED_DOMAINS. Any other line
// is the user's and is kept where it is, inside the markers too; so is a
// host line of ours outside them. Lines count with white space around
// them. Every kept line ends in one "\n"; a "\r" before "\n" is dropped.
// Works on bytes: text that is not UTF-8 is kept as it is.
std::string hosts_without_block(std::string_view text);

// hosts_without_block of old, trailing white space removed, one "\n", and
// with enable the whole section (321 lines) after it.
std::string new_hosts_text(std::string_view old, bool enable);

// The shell command and the AppleScript that copy the staged file into
// place.
std::string hosts_copy_command(std::string_view staged_path);
std::string hosts_copy_script(std::string_view staged_path);

std::expected<AdblockStatus, std::string> adblock_status();
std::expected<std::string, std::string> adblock_set(bool enable);

}  // namespace kb
