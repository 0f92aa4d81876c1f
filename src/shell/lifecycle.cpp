/*
 * Ties closing the window to the tray: with one the window hides, without one the program quits.
 * Start-up runs watcher, tray, refresher in that order and returns the tasks to the caller. The
 * refresher holds app by reference, so app must outlive them.
 */
#include "shell/lifecycle.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "base/sys_process.h"
#include "services/process.h"
#include "shell/app_config.h"
#include "shell/tray.h"

namespace kb {

void show_main_window(AppHandle& app) {
  app.restore_window();
  app.show_window();
  app.focus_window();
}

bool on_close_requested(AppHandle& app, std::string_view window_label) {
  if (window_label != kMainWindow) return false;
  if (!app.has_tray(kTrayId)) {
    app.exit_app(0);
    // Vetoed here too: the program ends through exit_app, not through the window's own closing.
    return true;
  }
  app.hide_window();
  return true;
}

BackgroundTasks startup_hook(AppHandle& app, const StartupPlan& plan) {
  BackgroundTasks tasks;
  if (plan.start_watcher) tasks.watcher = plan.start_watcher(app);

  if (auto built = build_tray(app); !built) {
    std::string line = std::string(kNoTrayNotice) + " (the tray could not be built: " + built.error() + ")\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }

  if (!plan.start_refresher) return tasks;
  // The task gets its own copy of update_tray, so plan need not outlive this call.
  try {
    // A failed measurement never ends the refresher: the task drops it.
    tasks.refresher.emplace(plan.refresh_interval, [&app, update = plan.update_tray] {
      if (update) update(app);
    });
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::fflush(stderr);
    sys::exit_now(101);
  }
  return tasks;
}

void before_quit() { (void)end_children(); }

NoAnswer relaunch(AppHandle& app) {
  app.restart_app();
  return {};
}

}  // namespace kb
