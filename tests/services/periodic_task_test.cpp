// The periodic task: its first pass, its wait, and a stop that does not wait
// out the interval.
#include "services/periodic_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "support/eventually.h"

namespace kb {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// Stops the task from another thread and tells whether that returned within
// the limit (the interval of the tasks below is far longer).
bool stops_within(PeriodicTask& task, std::chrono::seconds limit) {
  auto stopped = std::async(std::launch::async, [&] { task.stop(); });
  const bool in_time = stopped.wait_for(limit) == std::future_status::ready;
  if (!in_time) ADD_FAILURE() << "the task did not stop; waiting for it anyway";
  stopped.wait();
  return in_time;
}

TEST(PeriodicTask, FirstPassAtOnceAndAStopThatDoesNotWaitOutTheInterval) {
  std::atomic<int> passes{0};
  PeriodicTask task(1h, [&] { passes.fetch_add(1); });
  ASSERT_TRUE(task.running());
  ASSERT_TRUE(eventually([&] { return passes.load() == 1; }));
  EXPECT_TRUE(stops_within(task, 30s));
  EXPECT_FALSE(task.running());
  EXPECT_EQ(passes.load(), 1);
  task.stop();  // again: nothing to do
}

TEST(PeriodicTask, AfterOneIntervalStoppedBeforeAnyPass) {
  std::atomic<int> passes{0};
  PeriodicTask task(
      1h, [&] { passes.fetch_add(1); }, PeriodicTask::FirstPass::after_one_interval);
  EXPECT_TRUE(stops_within(task, 30s));
  EXPECT_EQ(passes.load(), 0);
}

TEST(PeriodicTask, RepeatsAndAFailedPassDoesNotEndIt) {
  std::atomic<int> passes{0};
  PeriodicTask task(1ms, [&] {
    if (passes.fetch_add(1) == 1) throw std::runtime_error("a failed pass");
  });
  EXPECT_TRUE(eventually([&] { return passes.load() >= 4; }));
  EXPECT_TRUE(stops_within(task, 30s));
}

TEST(PeriodicTask, DestroyingOrReplacingStopsAndJoins) {
  std::atomic<int> passes{0};
  std::atomic<bool> in_pass{false};
  auto pass = [&] {
    in_pass = true;
    passes.fetch_add(1);
    in_pass = false;
  };
  {
    PeriodicTask task(1ms, pass);
    ASSERT_TRUE(eventually([&] { return passes.load() >= 2; }));
  }
  EXPECT_FALSE(in_pass.load());
  const int after_scope = passes.load();

  PeriodicTask slot(1h, pass);
  ASSERT_TRUE(eventually([&] { return passes.load() == after_scope + 1; }));
  slot = PeriodicTask();  // the old task is stopped and joined here
  EXPECT_FALSE(slot.running());
  EXPECT_EQ(passes.load(), after_scope + 1);
}

}  // namespace
}  // namespace kb
