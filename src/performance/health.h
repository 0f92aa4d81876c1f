// The health score: one 0 to 100 figure for the Mac's condition from three
// factors, always in this order: free disk space (40/24/8 points), memory
// pressure (30/18/6) and the items that start at login (30/18/8). Grades:
// 85 and up "Excellent", 70 to 84 "Good", 50 to 69 "Fair", below that
// "Needs attention". Never fails: an unreadable volume scores full points
// with the detail "Disk usage unavailable".
//
//   HealthScore h = health_score_impl();   disk, memory, then startup probed
//   HealthScore h = health_from(disk, mem, enabled_startup_items);   pure
#pragma once

#include <cstddef>

#include "services/records.h"
#include "performance/records.h"

namespace kb {

HealthScore health_from(const DiskUsage& disk, const MemInfo& mem, std::size_t startup_enabled);

HealthScore health_score_impl();

}  // namespace kb
