#include "services/progress.h"

#include "base/time.h"
#include "services/records.h"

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
  p.elapsed_ms = now == 0 || now < start ? 0 : now - start;
  return p;
}

Nothing cancel_scan() {
  SCAN_CANCEL.store(true);
  return {};
}

}  // namespace kb
