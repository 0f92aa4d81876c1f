// The GTK 3 + WebKitGTK implementation of the platform interface: the
// frameless transparent window "main" with the embedded page, the page's
// bridge (keelbrix://localhost/ for the page files, ipc://localhost/ for
// calls), events to the page, the folder dialog, the menu-bar icon, exit and
// restart.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/table.h"
#include "shell/app_config.h"
#include "shell/lifecycle.h"
#include "shell/shell.h"

namespace kb {

// What the program (or the self-test build) asks of its run.
struct RunOptions {
  const Table* table = nullptr;  // the command table (required)
  StartupPlan plan;
  // The self-test build only: a script injected after the page-interface
  // script, page console lines on standard output, load reports, reports of
  // refused navigations ("SELFTEST-REFUSED <uri>") and
  // "eval <id> <function body>" lines read from standard input, run in the
  // page (it may await; its returned value is the answer), answered
  // "SELFTEST-RESULT <id> <json>" or "SELFTEST-ERROR <id> <message>").
  // With test hooks a "SELFTEST-PAINTED" line follows the first draw of the
  // painted page in the shown window.
  std::string test_script;
  bool test_hooks = false;
  // How long the window waits for the page's first frame before it shows
  // anyway.
  unsigned first_frame_wait_ms = 2000;
};

// Builds and runs the application; returns only when it failed to start.
int run(int argc, char** argv, RunOptions options = {});

}  // namespace kb
