// The progress slot, the stop request and the watch switch, through the real
// command table.
#include "services/progress.h"
#include "app/commands.h"

#include "base/time.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "services/records.h"
#include "support/call.h"

namespace kb {
namespace {

using test::call_text;

TEST(Progress, CountFromManyThreadsLosesNothing) {
  call_text("begin_scan");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([] {
      for (int k = 0; k < 100000; ++k) scan_tick();
    });
  for (auto& t : threads) t.join();
  // 8 threads times 100000 ticks make 800000; increments that were not atomic could overwrite each
  // other and end lower.
  EXPECT_EQ(SCAN_COUNT.load(), 800000u);
  auto p = scan_progress();
  EXPECT_EQ(p.done, 800000u);
}

TEST(Progress, BeginScanResetsAndProgressReports) {
  // Neither value is zero, so the zeros read further down can only come from begin_scan.
  SCAN_COUNT = 7;
  SCAN_TOTAL = 9;
  EXPECT_EQ(call_text("begin_scan"), "ok null");
  const std::uint64_t start = SCAN_START_MS.load();
  // The start is kept as Unix time in milliseconds; seconds, or a clock counted from boot, would
  // fall below this bound.
  EXPECT_GT(start, 1600000000000u);
  auto p = scan_progress();
  EXPECT_EQ(p.done, 0u);
  EXPECT_EQ(p.total, 0u);
  EXPECT_LT(p.elapsed_ms, 5000u);
  // A start time in the future (the clock went back) never gives a negative figure.
  SCAN_START_MS = unix_ms() + 100000;
  EXPECT_EQ(scan_progress().elapsed_ms, 0u);
  // A start of zero gets no special treatment: the elapsed time is then the whole Unix time.
  SCAN_START_MS = 0;
  EXPECT_GT(scan_progress().elapsed_ms, 1600000000000u);
  // rfind with position 0 matches at the very start or not at all, so the changing elapsed time
  // stays out of the comparison.
  EXPECT_EQ(call_text("scan_progress").rfind("ok {\"done\":0,\"total\":0,\"elapsed_ms\":", 0), 0u);
}

TEST(Progress, StopRequestStaysUntilTheNextBeginScan) {
  call_text("begin_scan");
  EXPECT_TRUE(scan_tick());
  EXPECT_EQ(call_text("cancel_scan"), "ok null");
  EXPECT_TRUE(scan_cancelled());
  const auto count = SCAN_COUNT.load();
  // A tick after the stop request still adds one to the count, hence count + 1 below; its false
  // result is what tells the caller to stop.
  EXPECT_FALSE(scan_tick());
  EXPECT_EQ(call_text("cancel_scan"), "ok null");
  EXPECT_TRUE(scan_cancelled());
  EXPECT_EQ(SCAN_COUNT.load(), count + 1);  // the count is left alone
  call_text("begin_scan");
  EXPECT_FALSE(scan_cancelled());
}

TEST(Progress, SkippedEntriesAreReportedUntilTheNextBeginScan) {
  call_text("begin_scan");
  EXPECT_TRUE(call_text("scan_progress").ends_with(R"("skipped":0,"skipped_note":null})"));
  scan_skipped(312, folders_not_read(312));
  scan_skipped(0, "");  // nothing to add
  scan_skipped(6, "6 pictures couldn't be read");
  auto p = scan_progress();
  EXPECT_EQ(p.skipped, 318u);
  // Counts add up, 312 + 6 = 318, while the notes are joined in the order they came; the empty one
  // leaves no separator behind.
  EXPECT_EQ(p.skipped_note, "312 folders couldn't be read · 6 pictures couldn't be read");
  call_text("begin_scan");
  p = scan_progress();
  EXPECT_EQ(p.skipped, 0u);
  EXPECT_FALSE(p.skipped_note.has_value());
  EXPECT_EQ(folders_not_read(0), "");
  EXPECT_EQ(folders_not_read(1), "1 folder couldn't be read");
  EXPECT_EQ(folders_not_read(1312), "1,312 folders couldn't be read");
}

TEST(Progress, WatchSwitchAndPlatform) {
  EXPECT_EQ(call_text("set_realtime_monitor", R"({"enabled":true})"), "ok null");
  EXPECT_EQ(call_text("set_realtime_monitor", R"({"enabled":true})"), "ok null");
  EXPECT_EQ(call_text("realtime_monitor_status"), "ok true");
  EXPECT_EQ(call_text("set_realtime_monitor", R"({"enabled":"yes"})"),
            "err invalid args `enabled` for command `set_realtime_monitor`: invalid type: string \"yes\", "
            "expected a boolean");
  EXPECT_EQ(call_text("set_realtime_monitor", "{}"),
            "err invalid args `enabled` for command `set_realtime_monitor`: command set_realtime_monitor "
            "missing required key enabled");
  // The two refused calls above left the switch as it was.
  EXPECT_EQ(call_text("realtime_monitor_status"), "ok true");
  EXPECT_EQ(call_text("set_realtime_monitor", R"({"enabled":false})"), "ok null");
  EXPECT_EQ(call_text("realtime_monitor_status"), "ok false");
  EXPECT_EQ(call_text("is_windows"), "ok false");
  // Unknown keys in the arguments are ignored rather than refused.
  EXPECT_EQ(call_text("is_windows", R"({"extra":1})"), "ok false");
}

}  // namespace
}  // namespace kb
