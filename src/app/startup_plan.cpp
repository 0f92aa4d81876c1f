/*
 * Binds the start-up callbacks to the protection and cleaning subsystems; nothing runs until the
 * plan's user calls them.
 */
#include "app/startup_plan.h"

#include "cleaning/reclaimable.h"
#include "protection/watcher.h"

namespace kb {

StartupPlan default_startup_plan() {
  StartupPlan p;
  p.start_watcher = [](AppHandle& app) { return start_realtime_monitor(app); };
  p.update_tray = [](AppHandle& app) { update_tray_reclaimable(app); };
  p.start_refresher = true;
  return p;
}

}  // namespace kb
