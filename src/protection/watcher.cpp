#include "protection/watcher.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>

#include "base/paths.h"
#include "base/sys.h"
#include "base/utf8.h"
#include "services/home.h"
#include "services/process.h"
#include "services/progress.h"
#include "services/sys_path.h"

namespace kb {

namespace {

std::atomic<std::uint64_t> g_passes{0};

// Adds "<folder>/<name>" for every entry of the folder named *.plist. The
// extension is what follows the last dot; a name whose only dot is its first
// character (".plist") has none.
void add_plists(const std::string& folder, PlistSet& out) {
  auto entries = sys::list_dir(folder);
  if (!entries) return;
  for (const auto& e : *entries)
    if (extension(e.name) == "plist") out.insert(utf8_lossy(join_path(folder, e.name)));
}

// One pass of the task; the state is the task's own.
void watcher_pass(WatchState& state) {
  try {
    const bool on = MONITOR_ON.load();
    for (const auto& n : watch_pass(state, on, list_agent_plists)) (void)notify(n.title, n.body);
  } catch (...) {
    // A pass that fails (out of memory) is skipped; the watch goes on.
  }
  g_passes.fetch_add(1);
}

}  // namespace

PlistSet list_agent_plists() {
  PlistSet out;
  if (auto home = home_dir()) {
    std::string base = *home;
    if (!base.ends_with('/')) base += '/';
    add_plists(base + "Library/LaunchAgents", out);
  }
  add_plists(sys_path("/Library/LaunchAgents"), out);
  add_plists(sys_path("/Library/LaunchDaemons"), out);
  return out;
}

std::string plist_display_name(std::string_view path) {
  // The text after the last "/", not the last component: "/x/" names nothing.
  const auto slash = path.rfind('/');
  return std::string(file_stem(slash == std::string_view::npos ? path : path.substr(slash + 1)));
}

std::vector<WatchNotice> watch_pass(WatchState& state, bool on, const std::function<PlistSet()>& list) {
  std::vector<WatchNotice> notices;
  if (!on) {
    state.snapshot.reset();
    return notices;
  }
  PlistSet now = list();
  if (state.snapshot) {
    for (const auto& path : now) {
      if (state.snapshot->contains(path)) continue;
      notices.push_back({"Keelbrix \u2014 new startup item",
                         "\u201c" + plist_display_name(path) +
                             "\u201d was just added to your Mac's startup. Open Keelbrix to review."});
    }
  }
  state.snapshot = std::move(now);
  return notices;
}

std::optional<PeriodicTask> start_realtime_monitor(AppHandle& app, std::chrono::milliseconds interval) {
  (void)app;  // the watcher posts through notify, not through the window
  try {
    return PeriodicTask(
        interval, [state = WatchState{}]() mutable { watcher_pass(state); },
        PeriodicTask::FirstPass::after_one_interval);
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    return std::nullopt;
  }
}

std::uint64_t watcher_passes() { return g_passes.load(); }

Nothing set_realtime_monitor(bool enabled) {
  MONITOR_ON.exchange(enabled);
  return {};
}

bool realtime_monitor_status() { return MONITOR_ON.load(); }

}  // namespace kb
