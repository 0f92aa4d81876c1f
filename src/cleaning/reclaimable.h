// Two summaries of reclaimable space built on the cleanup scan: the menu-bar
// title and tooltip, and the dashboard's record (reclaimable_summary). Both
// scan afresh on every call and keep nothing between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cleaning/records.h"
#include "services/records.h"

namespace kb {

class AppHandle;
// Below this many reclaimable bytes the menu-bar icon shows no title.
inline constexpr std::uint64_t kTrayTitleThreshold = 200ull * 1024 * 1024;

// The menu-bar title for R reclaimable bytes: its short size text from the
// threshold on, "" (no title) below it.
std::string tray_title_text(std::uint64_t reclaimable);

// "just now", "<m>m ago", "<h>h ago" or "<d>d ago" for an age in seconds.
std::string ago_text(std::uint64_t seconds);

// The tooltip from the reclaimable bytes, the cleanup history (oldest first)
// and the current time in Unix seconds.
std::string tray_tooltip_text(std::uint64_t reclaimable, const std::vector<CleanupEvent>& history, std::uint64_t now);

// The number of output lines naming a Time Machine local snapshot.
std::uint64_t count_snapshot_lines(std::string_view output);

// Scans, then sets the icon's title and tooltip; nothing when there is no
// icon. Absorbs every failure.
void update_tray_reclaimable(AppHandle& app);

// Safe junk, the Trash, local snapshots and the start-up volume's figures.
ReclaimSummary reclaimable_summary_impl();

}  // namespace kb
