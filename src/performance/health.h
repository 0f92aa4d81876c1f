// The health score: one 0 to 100 figure for the Mac's condition from three
// factors, always in this order: free disk space (40/24/8 points), memory
// pressure (30/18/6) and the items that start at login (30/18/8). Grades:
// 85 and up "Excellent", 70 to 84 "Good", 50 to 69 "Fair", below that
// "Needs attention". Never fails.
//
// A factor that could not be read has the status kNotChecked and earns no
// points: its detail says why ("Disk usage unavailable" for a volume that
// could not be read, couldnt_check(reason) for the memory figures and the
// startup items). The score then holds only the points of the factors that
// were read, and the grade is kNotChecked: no grade rests on a factor that
// could not be read.
//
//   HealthScore h = health_score_impl();   disk, memory, then startup probed,
//                                          the runs sharing one deadline
//   HealthScore h = health_from(disk, mem, enabled_startup_items);   pure
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "performance/figures.h"
#include "performance/records.h"
#include "services/records.h"

namespace kb {

inline constexpr std::string_view kDiskUnavailable = "Disk usage unavailable";

// startup_enabled: the number of enabled startup entries, or why they could
// not be read.
HealthScore health_from(const DiskUsage& disk, const MemReading& mem,
                        const std::expected<std::size_t, std::string>& startup_enabled);

HealthScore health_score_impl();

}  // namespace kb
