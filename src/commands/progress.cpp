/*
 * Resets, reports and cancels scan progress through shared counters and flags, and holds the
 * monitor switch. begin_scan has to come before any counting, since it zeroes the counters and
 * clears an earlier cancel. cancel_scan only raises a flag.
 */
#include "commands/progress.h"

#include "base/time.h"
#include "commands/records.h"
#include "commands/table.h"

namespace kb {

Nothing begin_scan() {
  SCAN_COUNT.store(0);
  SCAN_TOTAL.store(0);
  SCAN_START_MS.store(unix_ms());
  SCAN_CANCEL.store(false);
  return {};
}

ScanProgress scan_progress() {
  const std::uint64_t start = SCAN_START_MS.load();
  ScanProgress p;
  p.done = SCAN_COUNT.load();
  p.total = SCAN_TOTAL.load();
  const std::uint64_t now = unix_ms();
  // Guards the unsigned subtraction: if the clock steps back from 5000 to 4000, elapsed is 0
  // instead of a huge number.
  p.elapsed_ms = now == 0 || now < start ? 0 : now - start;
  return p;
}

Nothing cancel_scan() {
  SCAN_CANCEL.store(true);
  return {};
}

Nothing set_realtime_monitor(bool enabled) {
  MONITOR_ON.exchange(enabled);
  return {};
}

bool realtime_monitor_status() { return MONITOR_ON.load(); }

bool is_windows() { return false; }

void register_commands_commands(Table& t) {
  t.quick("begin_scan", begin_scan);
  t.quick("scan_progress", scan_progress);
  t.quick("cancel_scan", cancel_scan);
  t.quick("set_realtime_monitor", set_realtime_monitor, Arg<bool>{"enabled"});
  t.quick("realtime_monitor_status", realtime_monitor_status);
  t.quick("is_windows", is_windows);
}

}  // namespace kb
