/*
 * Turns three readings into scored factors and sums them into one graded figure. health_score_impl
 * does the probing and hands the results, failures included, to health_from, which does no probing
 * itself. Each factor function returns its display record and passes its points back through a
 * reference parameter. An unread factor is recognised later by its status alone, so not_checked
 * and the grade must keep using the same kNotChecked text.
 */
#include "performance/health.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/text.h"
#include "services/probes.h"
#include "services/process.h"
#include "system_items/startup.h"

namespace kb {

namespace {

// Pairs the points with the status so that one threshold test picks both and they cannot disagree.
struct Points {
  std::uint8_t points;
  const char* status;
};

// A factor that could not be read: no points.
HealthFactor not_checked(HealthFactor f, std::string detail, std::uint8_t& points) {
  points = 0;
  f.status = std::string(kNotChecked);
  f.detail = std::move(detail);
  return f;
}

HealthFactor disk_factor(const DiskUsage& d, std::uint8_t& points) {
  HealthFactor f{"disk", "Disk space", "good", "", "space"};
  // A total of zero means no reading, and must be caught before the division below.
  if (d.total == 0) return not_checked(std::move(f), std::string(kDiskUnavailable), points);
  const double share = static_cast<double>(d.free) / static_cast<double>(d.total) * 100.0;
  // The bands use the unrounded share: 19.6% free earns 24 points and "warn", although the detail
  // shows it as 20%.
  const Points p = share >= 20 ? Points{40, "good"} : share >= 10 ? Points{24, "warn"} : Points{8, "bad"};
  points = p.points;
  f.status = p.status;
  char pct[32];
  std::snprintf(pct, sizeof pct, "%.0f", share);
  f.detail = fmt_bytes_short(d.free) + " free (" + pct + "% of " + fmt_bytes_short(d.total) + ")";
  return f;
}

HealthFactor memory_factor(const MemReading& r, std::uint8_t& points) {
  HealthFactor f{"memory", "Memory pressure", "", "", "monitor"};
  if (!r.unread.empty()) return not_checked(std::move(f), couldnt_check(r.unread), points);
  const MemInfo& m = r.info;
  // Any pressure text other than the first two, not just "High", falls into the lowest band.
  const Points p = m.pressure == "Normal"     ? Points{30, "good"}
                   : m.pressure == "Elevated" ? Points{18, "warn"}
                                              : Points{6, "bad"};
  points = p.points;
  f.status = p.status;
  f.detail =
      m.swap_used > 0 ? m.pressure + " · " + fmt_bytes_short(m.swap_used) + " swapped" : m.pressure + " — no swapping";
  return f;
}

HealthFactor startup_factor(const std::expected<std::size_t, std::string>& enabled, std::uint8_t& points) {
  HealthFactor f{"startup", "Startup load", "", "", "startup"};
  if (!enabled) return not_checked(std::move(f), couldnt_check(enabled.error()), points);
  const std::size_t n = *enabled;
  // 5 items are still "good", 6 to 12 "warn", 13 or more "bad".
  const Points p = n < 6 ? Points{30, "good"} : n < 13 ? Points{18, "warn"} : Points{8, "bad"};
  points = p.points;
  f.status = p.status;
  f.detail = std::to_string(n) + (n == 1 ? " item" : " items") + " launch at login";
  return f;
}

}  // namespace

HealthScore health_from(const DiskUsage& disk, const MemReading& mem,
                        const std::expected<std::size_t, std::string>& startup_enabled) {
  std::uint8_t d = 0, m = 0, s = 0;
  HealthScore h;
  // The braces evaluate left to right and fill d, m and s, so the sum must come after. Its
  // maximum, 40 + 30 + 30 = 100, fits in 8 bits.
  h.factors = {disk_factor(disk, d), memory_factor(mem, m), startup_factor(startup_enabled, s)};
  h.score = static_cast<std::uint8_t>(d + m + s);
  const bool all_read =
      std::none_of(h.factors.begin(), h.factors.end(), [](const HealthFactor& f) { return f.status == kNotChecked; });
  h.grade = !all_read       ? std::string(kNotChecked)
            : h.score >= 85 ? "Excellent"
            : h.score >= 70 ? "Good"
            : h.score >= 50 ? "Fair"
                            : "Needs attention";
  return h;
}

HealthScore health_score_impl() {
  // The probes' runs share one deadline: a machine whose tools all hang
  // answers within it.
  const Deadline budget;
  const DiskUsage disk = disk_usage_impl();
  const MemReading mem = read_meminfo(budget);
  const auto entries = startup_entries_impl(budget);
  // A failed startup listing still yields a score: its error becomes that factor's detail, while
  // disk and memory keep their points.
  if (!entries) return health_from(disk, mem, std::unexpected(entries.error()));
  const auto enabled = std::count_if(entries->begin(), entries->end(), [](const auto& e) { return e.enabled; });
  return health_from(disk, mem, static_cast<std::size_t>(enabled));
}

}  // namespace kb
