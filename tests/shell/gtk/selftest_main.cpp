// keelbrix-selftest: the program watched by the self-test observer, for the
// window tests and benchmarks only. Like keelbrix, plus:
//   KB_SELFTEST_SCRIPT=<file>  a script injected after the page-interface one
//   standard input             "eval <id> <script>" lines, answered on standard
//                              output as "SELFTEST-RESULT <id> <json>"
//   standard output            "SELFTEST-LOADED <uri>" when the page has loaded,
//                              "SELFTEST-REFUSED <uri>" for each navigation away
//                              from the app's origin that was refused,
//                              "SELFTEST-PAINTED" once the shown window has
//                              drawn the painted page, and the page's console
//                              lines (see selftest_observer.h)
//   the command selftest_sleep {ms}   a long command that waits, then answers null
//   KB_TEST_QUICK_MS, KB_TEST_STANDARD_MS, KB_TEST_WATCHED_MS   lowered deadlines
//                              of program runs (for fakes that never end)
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/commands.h"
#include "app/startup_plan.h"
#include "commands/table.h"
#include "selftest_observer.h"
#include "shell/gtk/gtk_shell.h"
#include "support/test_limits.h"

namespace {

kb::Nothing selftest_sleep(std::uint64_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  kb::test::apply_test_limits_from_env();
  static kb::Table table = kb::build_command_table();
  table.long_("selftest_sleep", selftest_sleep, kb::Arg<std::uint64_t>{"ms"});

  kb::LaunchOptions o;
  o.table = &table;
  o.plan = kb::default_startup_plan();
  // A loaded test machine can take longer than the program's 2 s for the
  // page's first frame; the window tests check that the shown window is
  // painted, so this build waits for the frame itself.
  o.first_frame_wait_ms = 30000;
  std::string script;
  if (const char* f = std::getenv("KB_SELFTEST_SCRIPT"); f && *f) {
    std::ifstream in(f);
    std::stringstream ss;
    ss << in.rdbuf();
    script = ss.str();
  }
  // Lives as long as the process, as the shell does.
  static kb::selftest::SelftestObserver observer(std::move(script));
  o.observer = &observer;
  return kb::run(argc, argv, o);
}
