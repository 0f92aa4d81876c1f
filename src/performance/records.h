// Records of performance, monitoring and Smart Care. CPU loads are 32-bit
// floats, written as null when not finite; a memory figure no tool gave is
// null (unknown), never 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace kb {

// One factor of the health score; go is the view that deals with it.
struct HealthFactor {
  KB_FIELDS(HealthFactor, (std::string, key), (std::string, label), (std::string, status), (std::string, detail),
            (std::string, go))
};

// The answer of health_score; score is at most 100.
struct HealthScore {
  KB_FIELDS(HealthScore, (std::uint8_t, score), (std::string, grade), (std::vector<HealthFactor>, factors))
};

// The answer of memory_status; ok when the pressure level is the normal one.
struct MemInfo {
  KB_FIELDS(MemInfo, (std::uint64_t, total), (std::uint64_t, used), (std::uint64_t, free), (std::uint64_t, swap_used),
            (std::string, pressure), (bool, ok))
};

// The answer of uptime_info: whole days, then the hours beyond them.
struct UptimeInfo {
  KB_FIELDS(UptimeInfo, (std::uint64_t, days), (std::uint64_t, hours), (bool, ok))
};

// One process of top_processes; value is already formatted for display.
struct Proc {
  KB_FIELDS(Proc, (std::string, name), (std::string, pid), (std::string, value))
};

// The answer of top_processes.
struct ProcReport {
  KB_FIELDS(ProcReport, (std::vector<Proc>, cpu), (std::vector<Proc>, mem))
};

// The processes of one application or one bare process; icon is empty for a
// bare process. pids are numbers, unlike the texts of Proc and NetListener.
struct ProcGroup {
  KB_FIELDS(ProcGroup, (std::string, name), (std::string, icon), (float, cpu), (std::uint64_t, mem),
            (std::vector<std::uint32_t>, pids))
};

// The answer of system_monitor.
struct SystemMonitor {
  KB_FIELDS(SystemMonitor, (float, cpu), (std::optional<std::uint64_t>, mem_used),
            (std::optional<std::uint64_t>, mem_total), (std::vector<ProcGroup>, procs))
};

// The answer of focus_state: the same figures as SystemMonitor, with the
// applications that focus mode may quit.
struct FocusState {
  KB_FIELDS(FocusState, (float, cpu), (std::optional<std::uint64_t>, mem_used),
            (std::optional<std::uint64_t>, mem_total), (std::vector<ProcGroup>, apps))
};

// The answer of run_smart_care; freed counts only the deletions.
struct SmartCareRunResult {
  KB_FIELDS(SmartCareRunResult, (std::uint64_t, deleted), (std::uint64_t, moved), (std::uint64_t, failed),
            (std::uint64_t, freed))
};

}  // namespace kb
