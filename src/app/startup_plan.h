// The program's start-up plan: what the start-up hook starts once the window
// exists.
#pragma once

#include "shell/lifecycle.h"

namespace kb {

// The real startup-item watcher, and the refresher of the menu-bar figures
// (update_tray_reclaimable) every 1800 seconds.
StartupPlan default_startup_plan();

}  // namespace kb
