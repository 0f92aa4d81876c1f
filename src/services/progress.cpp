#include "services/progress.h"

#include <mutex>

#include "base/text.h"
#include "base/time.h"
#include "services/process.h"
#include "services/records.h"

namespace kb {

namespace {

struct Skipped {
  std::mutex lock;
  std::uint64_t count = 0;
  std::string note;
};

Skipped& skipped() {
  static Skipped s;
  return s;
}

}  // namespace

void scan_skipped(std::uint64_t count, std::string_view sentence) {
  if (count == 0 && sentence.empty()) return;
  Skipped& s = skipped();
  std::lock_guard hold(s.lock);
  s.count += count;
  if (sentence.empty()) return;
  if (!s.note.empty()) s.note += " · ";
  s.note += sentence;
}

std::string not_read_text(std::uint64_t count, std::string_view one, std::string_view many) {
  return group_thousands(count) + " " + std::string(count == 1 ? one : many) + " couldn't be read";
}

std::string folders_not_read(std::uint64_t count) {
  if (count == 0) return {};
  return not_read_text(count, "folder", "folders");
}

Nothing begin_scan() {
  SCAN_COUNT.store(0);
  SCAN_TOTAL.store(0);
  SCAN_START_MS.store(unix_ms());
  SCAN_CANCEL.store(false);
  forget_scan_stalls();
  Skipped& s = skipped();
  std::lock_guard hold(s.lock);
  s.count = 0;
  s.note.clear();
  return {};
}

ScanProgress scan_progress() {
  const std::uint64_t start = SCAN_START_MS.load();
  ScanProgress p;
  p.done = SCAN_COUNT.load();
  p.total = SCAN_TOTAL.load();
  const std::uint64_t now = unix_ms();
  p.elapsed_ms = now == 0 || now < start ? 0 : now - start;
  Skipped& s = skipped();
  std::lock_guard hold(s.lock);
  p.skipped = s.count;
  if (!s.note.empty()) p.skipped_note = s.note;
  return p;
}

Nothing cancel_scan() {
  SCAN_CANCEL.store(true);
  return {};
}

}  // namespace kb
