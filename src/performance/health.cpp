#include "performance/health.h"

#include <cstdio>
#include <string>

#include "base/text.h"
#include "performance/probes.h"
#include "services/probes.h"
#include "system_items/startup.h"
#include "services/records.h"

namespace kb {

namespace {

struct Points {
  std::uint8_t points;
  const char* status;
};

HealthFactor disk_factor(const DiskUsage& d, std::uint8_t& points) {
  HealthFactor f{"disk", "Disk space", "good", "", "space"};
  if (d.total == 0) {
    points = 40;
    f.detail = "Disk usage unavailable";
    return f;
  }
  const double share = static_cast<double>(d.free) / static_cast<double>(d.total) * 100.0;
  const Points p = share >= 20 ? Points{40, "good"} : share >= 10 ? Points{24, "warn"} : Points{8, "bad"};
  points = p.points;
  f.status = p.status;
  char pct[32];
  std::snprintf(pct, sizeof pct, "%.0f", share);
  f.detail = fmt_bytes_short(d.free) + " free (" + pct + "% of " + fmt_bytes_short(d.total) + ")";
  return f;
}

HealthFactor memory_factor(const MemInfo& m, std::uint8_t& points) {
  HealthFactor f{"memory", "Memory pressure", "", "", "monitor"};
  const Points p = m.pressure == "Normal"     ? Points{30, "good"}
                   : m.pressure == "Elevated" ? Points{18, "warn"}
                                              : Points{6, "bad"};
  points = p.points;
  f.status = p.status;
  f.detail = m.swap_used > 0 ? m.pressure + " · " + fmt_bytes_short(m.swap_used) + " swapped"
                             : m.pressure + " — no swapping";
  return f;
}

HealthFactor startup_factor(std::size_t n, std::uint8_t& points) {
  HealthFactor f{"startup", "Startup load", "", "", "startup"};
  const Points p = n < 6 ? Points{30, "good"} : n < 13 ? Points{18, "warn"} : Points{8, "bad"};
  points = p.points;
  f.status = p.status;
  f.detail = std::to_string(n) + (n == 1 ? " item" : " items") + " launch at login";
  return f;
}

}  // namespace

HealthScore health_from(const DiskUsage& disk, const MemInfo& mem, std::size_t startup_enabled) {
  std::uint8_t d = 0, m = 0, s = 0;
  HealthScore h;
  h.factors = {disk_factor(disk, d), memory_factor(mem, m), startup_factor(startup_enabled, s)};
  h.score = static_cast<std::uint8_t>(d + m + s);
  h.grade = h.score >= 85 ? "Excellent" : h.score >= 70 ? "Good" : h.score >= 50 ? "Fair" : "Needs attention";
  return h;
}

HealthScore health_score_impl() {
  const DiskUsage disk = disk_usage_impl();
  const MemInfo mem = meminfo_impl();
  std::size_t enabled = 0;
  if (auto entries = startup_entries_impl())
    for (const auto& e : *entries)
      if (e.enabled) ++enabled;
  return health_from(disk, mem, enabled);
}

}  // namespace kb
