// Focus mode: the heavy applications the user might quit to free memory, and
// asking the chosen processes to end.
//
//   auto f = focus_state_impl();         the snapshot's app groups (with
//                                        their icon or without), not on the
//                                        exclusion list, largest memory
//                                        first (stable), at most 30
//   std::uint32_t n = focus_quit(pids);  `kill <pid>` (the default signal)
//                                        for each; the runs that exit with 0
//
// focus_state_impl fails as the snapshot does (ps gave no listing). An icon
// is decoration, never a filter: an app whose icon could not be made (an
// icon tool that failed or hung) is listed without one. focus_quit never
// fails.
// The ids that force_quit never signals (runs_listed_process: a forbidden
// id, or one no longer running the process a listing showed) are skipped
// here too and count as not ended.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "performance/records.h"

namespace kb {

// Never offered, compared ignoring ASCII case.
inline constexpr std::array<std::string_view, 10> kFocusExcluded = {
    "Finder",    "Dock",     "SystemUIServer", "WindowServer", "loginwindow", "ControlCenter", "NotificationCenter",
    "Spotlight", "Keelbrix", "coreaudiod"};

inline constexpr std::size_t kFocusMaxApps = 30;

// The focus list of a snapshot; bundles holds each group's bundle path, ""
// for a bare process (which is never offered).
FocusState focus_from(SystemMonitor snapshot, const std::vector<std::string>& bundles);
std::expected<FocusState, std::string> focus_state_impl();

std::uint32_t focus_quit(const std::vector<std::uint32_t>& pids);

}  // namespace kb
