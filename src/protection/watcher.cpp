#include "protection/watcher.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>

#include "base/os_error.h"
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
void add_plists(const std::string& folder, UnreadPlaces& unread, PlistSet& out) {
  for (const auto& e : unread.list(folder))
    if (extension(e.name) == "plist") out.insert(utf8_lossy(join_path(folder, e.name)));
}

// Whether a listed path lies in the folder.
bool in_folder(const std::string& path, const std::string& folder) {
  const std::string prefix = utf8_lossy(folder) + "/";
  return path.starts_with(prefix);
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

AgentListing list_agent_plists() {
  AgentListing out;
  UnreadPlaces unread;
  if (auto home = home_dir()) {
    std::string base = *home;
    if (!base.ends_with('/')) base += '/';
    add_plists(base + "Library/LaunchAgents", unread, out.plists);
  }
  add_plists(sys_path("/Library/LaunchAgents"), unread, out.plists);
  add_plists(sys_path("/Library/LaunchDaemons"), unread, out.plists);
  out.unread = unread.places();
  return out;
}

std::string plist_display_name(std::string_view path) {
  // The text after the last "/", not the last component: "/x/" names nothing.
  const auto slash = path.rfind('/');
  return std::string(file_stem(slash == std::string_view::npos ? path : path.substr(slash + 1)));
}

std::vector<WatchNotice> watch_pass(WatchState& state, bool on, const std::function<AgentListing()>& list) {
  std::vector<WatchNotice> notices;
  if (!on) {
    state = WatchState{};
    return notices;
  }
  AgentListing now = list();
  std::set<std::string> shut;
  for (const auto& p : now.unread) shut.insert(p.path);
  const auto in_any = [](const std::string& path, const std::set<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return in_folder(path, f); });
  };
  PlistSet next = now.plists;
  if (state.snapshot) {
    // A shut folder keeps its items of the last pass: they were not removed.
    for (const auto& path : *state.snapshot)
      if (in_any(path, shut)) next.insert(path);
    for (const auto& path : now.plists) {
      if (state.snapshot->contains(path) || in_any(path, state.unseen)) continue;
      notices.push_back(
          {std::string(kNewItemTitle), "\u201c" + plist_display_name(path) +
                                           "\u201d was just added to your Mac's startup. Open Keelbrix to review."});
    }
    std::erase_if(state.unseen, [&](const std::string& f) { return !shut.contains(f); });
  } else {
    state.unseen = shut;
  }
  for (const auto& p : now.unread)
    if (!state.shut.contains(p.path))
      notices.push_back({std::string(kWatchTitle), couldnt_check(cant_be_read_text(shown_path(p.path), p.err))});
  state.shut = std::move(shut);
  state.snapshot = std::move(next);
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
