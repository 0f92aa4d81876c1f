// The command rows of performance, monitoring and Smart Care.
#include "performance/commands.h"

#include "commands/table.h"
#include "performance/figures.h"
#include "performance/focus.h"
#include "performance/health.h"
#include "performance/processes.h"
#include "performance/smart_care.h"
#include "performance/tools.h"

namespace kb {

// Binds each command name to its function; where a command takes input, the Arg names it.
void register_performance_commands(Table& t) {
  t.long_(
      "run_smart_care", [](std::vector<std::string> paths) { return smart_care_run_impl(paths); },
      Arg<std::vector<std::string>>{"duplicatePaths"});
  t.long_("health_score", health_score_impl);
  // Drops the reason read_meminfo gives: after an unreadable figure the caller sees only the "Not
  // checked" pressure.
  t.long_("memory_status", meminfo_impl);
  t.long_("uptime_info", uptime_impl);
  t.long_("system_monitor", system_monitor_impl);
  t.long_("top_processes", top_processes_impl);
  t.long_("force_quit", force_quit, Arg<std::vector<std::uint32_t>>{"pids"});
  t.long_("focus_state", focus_state_impl);
  // Answers with the number of successful kill runs, so a skipped pid lowers it without an error.
  t.long_("focus_quit", focus_quit, Arg<std::vector<std::uint32_t>>{"pids"});
  t.long_("run_tool", run_tool_impl, Arg<std::string>{"id"});
}

}  // namespace kb
