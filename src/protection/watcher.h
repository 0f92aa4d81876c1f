// The startup-item watcher: while the watch switch (MONITOR_ON) is on, a
// background task lists the launch-item property lists every 20 seconds
// and posts a notification for each one that was not there on its previous
// pass. The first pass after the switch comes on only takes the baseline;
// removed items are not reported; with the switch off the task only drops
// its last list.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "services/periodic_task.h"

namespace kb {

class AppHandle;

// The watch switch: the page turns it on and off; the watcher reads it on
// each pass.
inline std::atomic<bool> MONITOR_ON{false};
Nothing set_realtime_monitor(bool enabled);
bool realtime_monitor_status();

using PlistSet = std::set<std::string>;

// The full paths (invalid UTF-8 replaced) of the entries named *.plist
// (exactly, case-sensitive) directly inside ~/Library/LaunchAgents,
// /Library/LaunchAgents and /Library/LaunchDaemons. Unlistable folders are
// skipped; without a home folder the user's folder is left out.
PlistSet list_agent_plists();

// The file name of a path without its extension ("" when it has no name).
std::string plist_display_name(std::string_view path);

struct WatchNotice {
  std::string title;
  std::string body;
};

// What the watcher remembers between passes: the list of its previous pass,
// or none (at start and while the switch is off).
struct WatchState {
  std::optional<PlistSet> snapshot;
};

// One pass of the watcher. Off: the snapshot is dropped and nothing is
// listed. On: the list is taken; without a snapshot it becomes the baseline,
// with one every new path gives a notice; the list replaces the snapshot.
std::vector<WatchNotice> watch_pass(WatchState& state, bool on, const std::function<PlistSet()>& list);

// Starts the watcher task and returns it at once; it runs until the caller
// stops or drops it. Its first pass comes one `interval` after the start, the
// next one interval after each pass. When the thread cannot be created,
// "failed to spawn thread" goes to standard error and the program goes on
// without the watch (none).
[[nodiscard]] std::optional<PeriodicTask> start_realtime_monitor(
    AppHandle& app, std::chrono::milliseconds interval = std::chrono::seconds(20));

// Passes the watcher has finished since the program started.
std::uint64_t watcher_passes();

}  // namespace kb
