// The running processes: the activity snapshot (CPU load, memory in use and
// installed, every process grouped under the outermost application bundle
// it runs from), the six busiest and six largest processes as text rows,
// and force quitting.
//
//   auto s = system_monitor_impl();   `ps -Ao pid=,...`, `sysctl -n
//                                     hw.memsize`, `top -l 1 -n 0`
//   auto r = top_processes_impl();    `ps -Aceo ... -r` and `-m`
//   force_quit({123, 456});           `kill -9 <pid>` for each id still
//                                     running what was listed
//
// The snapshot's groups come busiest first; equal CPU keeps the order in
// which ps listed each group's first process. App groups carry the app's
// icon (app_icon_b64, cached for the life of the process); bare processes
// none. The runs of one call share one deadline (the icons' runs excepted).
// A listing whose ps gave no answer, failed, printed no process that could
// be read or did not end its last row with a line break (a listing cut
// short), fails with why (tool_answer's texts, unreadable_text). The
// figures the other tools did not give are unknown: a CPU load kUnknownLoad
// and memory in use or installed none (each written as null).
//
// No signal is ever sent to pid 0 (kill's "every process in our group"), to
// pid 1 (launchd), to an id past the largest process id (read as a negative,
// process-group id), to this process itself or to its parent: such ids
// count as failures.
//
// The page only sends ids, and an id is reused once its process ends, so a
// signal goes only to a process the page was shown: the snapshots that list
// processes to it (system_monitor_impl, and so focus mode, and
// top_processes_impl) remember, process-wide, each id with its command and
// the time of the listing. Before a signal `ps -o etime=,comm= -p <id>`
// must show the same command, started no later than that listing (with 2 s
// of slack, since etime counts whole seconds); any other id counts as not
// signalled.
//
// Failure text: kCouldntQuit, when no id could be ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "performance/records.h"
#include "services/process.h"

namespace kb {

inline constexpr std::string_view kCouldntQuit = "Couldn't quit — it may be a protected system process.";

// Whether a signal may be sent to the process id at all.
bool signalable_pid(std::uint32_t pid);

// What a listing shows of each process: every process with the path `comm`
// prints (system_monitor_impl), or a few rows with the executable's short
// name of `ps -c`, which the system cuts at 16 bytes (top_processes_impl).
enum class Listing : std::uint8_t { every_command, short_names };

// Remembers that a listing taken at `at` (just after ps ended) showed these
// processes, id and command. A listing of every process replaces what was
// remembered (an id missing from it has ended); one of a few rows adds to it.
void remember_listing(Listing kind, const std::vector<std::pair<std::uint32_t, std::string>>& procs,
                      std::chrono::steady_clock::time_point at);

// Whether the process id may be signalled now: signalable_pid, a listing
// showed it, and `ps -o etime=,comm= -p <pid>` shows it running that
// command (the same path, or for a short name the same executable name),
// started no later than 2 s after that listing. With a guard, a ps that hung
// before with it is not run again (the answer is then false).
bool runs_listed_process(std::uint32_t pid, StallGuard* stalls = nullptr);

// A ps elapsed time, "[[dd-]hh:]mm:ss", in seconds; none for anything else.
std::optional<std::chrono::seconds> parse_etime(std::string_view text);

// A CPU load no tool gave (not finite: the answer holds null).
inline constexpr float kUnknownLoad = std::numeric_limits<float>::quiet_NaN();

// The CPU load and memory in use from `top -l 1 -n 0`'s text: the load
// unknown without a "CPU usage" line whose idle share reads as a number,
// the memory none without a "PhysMem:" figure with its unit, followed by
// "used".
struct TopFigures {
  float cpu = kUnknownLoad;
  std::optional<std::uint64_t> mem_used;
};
TopFigures parse_top(std::string_view text);

// The groups of `ps -Ao pid=,pcpu=,rss=,comm=`'s text, busiest first,
// without icons; bundle_paths gets each group's bundle path ("" for a bare
// process), in the same order, and listed each process's id and command in
// listing order. A line whose first word is not a decimal process id (a
// usage text, a note) is no process and is skipped.
std::vector<ProcGroup> group_processes(std::string_view ps_text, std::vector<std::string>* bundle_paths = nullptr,
                                       std::vector<std::pair<std::uint32_t, std::string>>* listed = nullptr);

std::expected<SystemMonitor, std::string> system_monitor_impl();
// The icon runs of one snapshot: they share a stall guard, and once an icon
// tool gave no answer for one app (it hung, is missing or failed to start),
// no icon is asked for the apps after it and failure says why; those apps
// keep an empty icon. bundles gets each group's bundle path ("" for a bare
// process), in the order of the snapshot's groups.
struct IconRuns {
  StallGuard stalls;
  std::optional<std::string> failure;
  std::vector<std::string> bundles;
};
std::expected<SystemMonitor, std::string> system_snapshot(IconRuns& icons);

// At most six rows of a `ps -Aceo pid,<value>,comm` text: the header line
// and lines whose first word is not a decimal number are skipped; the value
// is "<cpu>%" or, in memory mode, the KiB as "<MiB> MB".
std::vector<Proc> parse_ps(std::string_view text, bool memory_mode);
std::expected<ProcReport, std::string> top_processes_impl();

// `kill -9` for each id in order that runs_listed_process accepts; success
// when at least one run exits with 0.
std::expected<void, std::string> force_quit(const std::vector<std::uint32_t>& pids);

}  // namespace kb
