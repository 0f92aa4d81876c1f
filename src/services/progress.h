// The process-wide progress slot and the stop request.
//
// The page opens a scan run with begin_scan, polls scan_progress and asks the
// running work to stop with cancel_scan; scanners add to SCAN_COUNT per item
// and test SCAN_CANCEL. The stop request stays raised until the next
// begin_scan. begin_scan also forgets the programs that did not answer
// earlier (services/process.h): within a run, every command call skips a
// program that passed its deadline earlier in it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_writer.h"
#include "base/record.h"
#include "services/records.h"

namespace kb {

inline std::atomic<std::uint64_t> SCAN_COUNT{0};
inline std::atomic<std::uint64_t> SCAN_TOTAL{0};
inline std::atomic<std::uint64_t> SCAN_START_MS{0};
inline std::atomic<bool> SCAN_CANCEL{false};

// Adds one item to the count and tells whether to go on (no stop request).
inline bool scan_tick() {
  SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
  return !SCAN_CANCEL.load(std::memory_order_relaxed);
}
inline bool scan_cancelled() { return SCAN_CANCEL.load(std::memory_order_relaxed); }

// What a scan could not read below its start, so that a result is never
// shown as complete when it is not. A scan adds its count and one sentence
// for it once it knows both ("312 folders couldn't be read", "6 pictures
// couldn't be read — `sips` could not be started."); the sentences of one run
// are joined with " · ". begin_scan clears them; scan_progress reports them.
void scan_skipped(std::uint64_t count, std::string_view sentence);

// "1 file couldn't be read", "1,312 files couldn't be read": count with
// one or many as its noun.
std::string not_read_text(std::uint64_t count, std::string_view one, std::string_view many);

// "1 folder couldn't be read", "1,312 folders couldn't be read"; empty for 0.
std::string folders_not_read(std::uint64_t count);

struct ScanProgress;  // services/records.h

Nothing begin_scan();
ScanProgress scan_progress();
Nothing cancel_scan();

}  // namespace kb
