// Two summaries of reclaimable space built on the cleanup scan: the menu-bar
// title and tooltip, and the dashboard's record (reclaimable_summary). Both
// scan afresh on every call and keep nothing between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "cleaning/records.h"
#include "services/process.h"
#include "services/records.h"

namespace kb {

class AppHandle;
// Below this many reclaimable bytes the menu-bar icon shows no title.
inline constexpr std::uint64_t kTrayTitleThreshold = 200ull * 1024 * 1024;

// The menu-bar title for R reclaimable bytes: its short size text from the
// threshold on, "" (no title) below it. A partial R (some places could not
// be read) is a floor, and its title says so: "≥" before the size.
std::string tray_title_text(std::uint64_t reclaimable, bool partial = false);

// "just now", "<m>m ago", "<h>h ago" or "<d>d ago" for an age in seconds.
std::string ago_text(std::uint64_t seconds);

// The tooltip from the reclaimable bytes, the cleanup history (oldest first)
// and the current time in Unix seconds. A partial figure reads "at least
// <size> reclaimable (some folders couldn't be read)".
std::string tray_tooltip_text(std::uint64_t reclaimable, const std::vector<CleanupEvent>& history, std::uint64_t now,
                              bool partial = false);

// The number of output lines naming a Time Machine local snapshot.
std::uint64_t count_snapshot_lines(std::string_view output);

// The snapshots a listing of `tmutil listlocalsnapshots /` names, read by
// its own shape: the heading "Snapshots for disk /:" (tmutil prints it also
// when there are none) as its first line that is not blank, then one name a
// line, and a line break at its end. A name is a Time Machine snapshot,
// "com.apple.TimeMachine.<YYYY-MM-DD-HHMMSS>.local" (counted), or another of
// the system's ("com.apple.…", not counted). Anything else, an empty
// listing, a listing cut in the middle of a line, and a Time Machine name
// whose date is not digits, is unreadable_text("tmutil").
std::expected<std::uint64_t, std::string> read_snapshot_listing(std::string_view out);

// The local Time Machine snapshots of the start-up volume (`tmutil
// listlocalsnapshots /`), or why they could not be counted, after
// kCouldntCheck: the run gave no answer, tmutil failed (refusal_text), or
// its standard output is not its listing (read_snapshot_listing). A tmutil
// that cannot be started means there are none: 0.
std::expected<std::uint64_t, std::string> count_local_snapshots(const Deadline& budget);

// Scans, then sets the icon's title and tooltip; nothing when there is no
// icon. Absorbs every failure.
void update_tray_reclaimable(AppHandle& app);

// Safe junk, the Trash, local snapshots and the start-up volume's figures;
// snapshots that could not be counted read 0 with snapshots_note saying why,
// and places behind junk or the Trash that could not be read are named in
// note (up to three notes, then how many more).
ReclaimSummary reclaimable_summary_impl();

}  // namespace kb
