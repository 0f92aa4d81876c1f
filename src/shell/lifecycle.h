// Start-up and lifetime of the program, independent of the platform: the
// start-up hook, the close hook of the window, bringing the window back and
// the restart.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "commands/table.h"
#include "services/periodic_task.h"
#include "shell/shell.h"

namespace kb {

// Restores the window "main" from the minimized state, shows it and gives it
// the keyboard focus, in that order.
void show_main_window(AppHandle& app);

// The window-event hook's close case: a close request of the window "main"
// hides it and is vetoed (true). When there is no menu-bar icon to bring the
// window back, a hidden window could never be reached again, so the close
// ends the program instead (exit status 0). Any other window: not vetoed.
bool on_close_requested(AppHandle& app, std::string_view window_label);

// The line on standard error when the menu-bar icon cannot be built (most
// often: the desktop has no tray host). It is a notice, not a failure: the
// program runs on, and closing its window quits it.
inline constexpr std::string_view kNoTrayNotice = "no menu-bar icon here; closing the window quits";

// What the start-up hook starts; tests replace the pieces.
struct StartupPlan {
  // The startup-item watcher: its task, or none when it could not start.
  std::function<std::optional<PeriodicTask>(AppHandle&)> start_watcher;
  std::function<void(AppHandle&)> update_tray;  // the menu-bar figures
  std::chrono::milliseconds refresh_interval{std::chrono::seconds(1800)};
  bool start_refresher = true;  // with update_tray
};

// The background work the start-up hook started. Its owner (the shell, for
// the life of the process) keeps it; destroying it stops both tasks and waits
// for them, so it must go before the AppHandle they use.
struct BackgroundTasks {
  std::optional<PeriodicTask> watcher;
  std::optional<PeriodicTask> refresher;
};

// Runs once on the event-loop thread after the window exists: starts the
// watcher, builds the menu-bar icon (kNoTrayNotice and "(the tray could not be
// built: <error>)" on standard error when it cannot, and start-up goes on) and starts the tray refresher,
// which updates the menu-bar figures at once and again one interval after
// each update has finished, until its owner stops it. When the refresher's
// thread cannot be created, "failed to spawn thread" goes to standard error
// and the process ends with status 101.
[[nodiscard]] BackgroundTasks startup_hook(AppHandle& app, const StartupPlan& plan);

// What the shell does as the program quits or restarts, before the process
// leaves: the programs its runs still wait for (a tool that hung mid-scan)
// are ended with all they started (end_children), so that none outlives it.
void before_quit();

// Asks the shell to restart the program; never answers the page.
NoAnswer relaunch(AppHandle& app);

}  // namespace kb
