// The startup-item watcher: while the watch switch (MONITOR_ON) is on, a
// background task lists the launch-item property lists every 20 seconds
// and posts a notification for each one that was not there on its previous
// pass. The first pass after the switch comes on only takes the baseline;
// removed items are not reported; with the switch off the task only drops
// its last list.
//
// A launch folder that is there but cannot be listed is never read as
// holding nothing new: the first pass that meets it shut says so once
// ("Keelbrix — startup watch", "Couldn't check — ~/Library/LaunchAgents
// can't be read. …"), its items of the last pass are kept as they were (not
// taken for removed), and once it can be listed again what was added
// meanwhile is announced. A folder that was shut when the baseline was
// taken gives its own baseline on its first listing.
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
#include "services/unread_places.h"

namespace kb {

class AppHandle;

// The watch switch: the page turns it on and off; the watcher reads it on
// each pass.
inline std::atomic<bool> MONITOR_ON{false};
Nothing set_realtime_monitor(bool enabled);
bool realtime_monitor_status();

using PlistSet = std::set<std::string>;

inline constexpr std::string_view kNewItemTitle = "Keelbrix \u2014 new startup item";
inline constexpr std::string_view kWatchTitle = "Keelbrix \u2014 startup watch";

// One listing of the launch folders: the full paths (invalid UTF-8
// replaced) of the entries named *.plist (exactly, case-sensitive) directly
// inside ~/Library/LaunchAgents, /Library/LaunchAgents and
// /Library/LaunchDaemons, and the folders that are there but could not be
// listed. Without a home folder the user's folder is left out.
struct AgentListing {
  PlistSet plists;
  std::vector<UnreadPlaces::Place> unread;
};
AgentListing list_agent_plists();

// The file name of a path without its extension ("" when it has no name).
std::string plist_display_name(std::string_view path);

struct WatchNotice {
  std::string title;
  std::string body;
};

// What the watcher remembers between passes: the list of its previous pass
// (with the items of folders that could not be listed kept), or none (at
// start and while the switch is off); the folders that could not be listed
// on the previous pass; and of those the ones not listed since the
// baseline.
struct WatchState {
  std::optional<PlistSet> snapshot;
  std::set<std::string> shut;
  std::set<std::string> unseen;
};

// One pass of the watcher. Off: the state is dropped and nothing is listed.
// On: the listing is taken; without a snapshot it becomes the baseline,
// with one every new path gives a notice (but in a folder whose first
// listing this is); a folder shut now, and not on the last pass, gives a
// notice; the list replaces the snapshot.
std::vector<WatchNotice> watch_pass(WatchState& state, bool on, const std::function<AgentListing()>& list);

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
