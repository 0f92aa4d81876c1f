// The GTK 3 + WebKitGTK implementation of the platform interface: the
// frameless transparent window "main" with the embedded page, the page's
// bridge (keelbrix://localhost/ for the page files, ipc://localhost/ for
// calls), events to the page, the folder dialog, the menu-bar icon, exit and
// restart.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "commands/table.h"
#include "shell/app_config.h"
#include "shell/lifecycle.h"
#include "shell/shell.h"

namespace kb {

// Scripts run in the page on behalf of an observer.
class PageEval {
 public:
  // A script's answer: the value it returned as JSON text ("null" for
  // undefined or a value without a JSON form), or the message of its error.
  using Done = std::function<void(std::expected<std::string, std::string>)>;

  // Runs a function body in the page's own script world (it may await; the
  // value it returns is the answer), on the event-loop thread. False when
  // there is no page any more: done is then never called.
  virtual bool evaluate(std::string_view body, Done done) = 0;

 protected:
  ~PageEval() = default;
};

// What a watcher of the shell (a test) is told, and what it adds to the
// page. Every call comes on the event-loop thread.
class ShellObserver {
 public:
  virtual ~ShellObserver() = default;

  // A script injected at document start after the page-interface script.
  virtual std::string page_script() { return {}; }
  // Whether the page's console lines go to standard output.
  virtual bool page_console_to_stdout() { return false; }
  // The view is built and its page about to load; page stays valid for the
  // life of the process.
  virtual void attached(PageEval& page) { (void)page; }
  // The page at uri has finished loading.
  virtual void loaded(std::string_view uri) { (void)uri; }
  // A navigation to uri, away from the app's origin, was refused.
  virtual void refused(std::string_view uri) { (void)uri; }
  // The shown window has drawn the painted page, once.
  virtual void painted() {}
};

// What the program (or a test build of it) asks of its run.
struct LaunchOptions {
  const Table* table = nullptr;  // the command table (required)
  StartupPlan plan;
  // Told of the page's load and paint, and given the page's scripts; kept
  // for the life of the process. None in the program.
  ShellObserver* observer = nullptr;
  // How long the window waits for the page's first frame before it shows
  // anyway.
  unsigned first_frame_wait_ms = 2000;
};

// Builds and runs the application; returns only when it failed to start.
int run(int argc, char** argv, LaunchOptions options = {});

}  // namespace kb
