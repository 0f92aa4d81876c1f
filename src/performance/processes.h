// The running processes: the activity snapshot (CPU load, memory in use and
// installed, every process grouped under the outermost application bundle
// it runs from), the six busiest and six largest processes as text rows,
// and force quitting.
//
//   SystemMonitor s = system_monitor_impl();   `top -l 1 -n 0`, `sysctl -n
//                                              hw.memsize`, `ps -Ao pid=,...`
//   ProcReport r = top_processes_impl();       `ps -Aceo ... -r` and `-m`
//   force_quit({123, 456});                    `kill -9 <pid>` for each
//
// The snapshot's groups come busiest first; equal CPU keeps the order in
// which ps listed each group's first process. App groups carry the app's
// icon (app_icon_b64, cached for the life of the process); bare processes
// none. Missing tools or unexpected output leave zeros and empty lists.
//
// No signal is ever sent to pid 0 (kill's "every process in our group"), to
// an id past the largest process id (read as a negative, process-group id)
// or to this process itself: such ids count as failures.
//
// Failure text: kCouldntQuit, when no id could be ended.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "performance/records.h"

namespace kb {

inline constexpr std::string_view kCouldntQuit = "Couldn't quit — it may be a protected system process.";

// Whether a signal may be sent to the process id at all.
bool signalable_pid(std::uint32_t pid);

// The CPU load and memory in use from `top -l 1 -n 0`'s text.
struct TopFigures {
  float cpu = 0;
  std::uint64_t mem_used = 0;
};
TopFigures parse_top(std::string_view text);

// The groups of `ps -Ao pid=,pcpu=,rss=,comm=`'s text, busiest first,
// without icons; bundle_paths gets each group's bundle path ("" for a bare
// process), in the same order.
std::vector<ProcGroup> group_processes(std::string_view ps_text, std::vector<std::string>* bundle_paths = nullptr);

SystemMonitor system_monitor_impl();

// At most six rows of a `ps -Aceo pid,<value>,comm` text: the header line
// and lines whose first word is not a decimal number are skipped; the value
// is "<cpu>%" or, in memory mode, the KiB as "<MiB> MB".
std::vector<Proc> parse_ps(std::string_view text, bool memory_mode);
ProcReport top_processes_impl();

// `kill -9` for each id in order; success when at least one run exits with 0.
std::expected<void, std::string> force_quit(const std::vector<std::uint32_t>& pids);

}  // namespace kb
