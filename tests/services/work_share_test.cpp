#include "services/work_share.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kb {
namespace {

struct Node {
  int depth;
  int id;
};

// A tree of tasks that push their children: every task runs once, on the
// workers and the caller, drain() returns only once all of it ran, and the
// same share serves drain after drain.
TEST(WorkShare, PoolThreadsForAProcessorCount) {
  const struct {
    std::optional<unsigned> processors;
    unsigned threads;
  } rows[] = {{std::nullopt, 4}, {0u, 4}, {1u, 2}, {2u, 2}, {5u, 5}, {8u, 8}, {12u, 8}};
  for (const auto& r : rows) EXPECT_EQ(pool_threads(r.processors), r.threads) << r.processors.value_or(99);
}

TEST(WorkShare, RunsEveryTaskOnceAcrossThreadsAndCalls) {
  for (std::size_t threads : {1u, 2u, 8u}) {
    std::atomic<int> ran{0};
    std::mutex m;
    std::set<unsigned> workers;
    WorkShare<Node>* self = nullptr;
    WorkShare<Node> share(threads, WorkOrder::oldest_first, [&](Node& n, unsigned w) {
      ++ran;
      {
        std::lock_guard lock(m);
        workers.insert(w);
      }
      if (n.depth < 6)
        for (int c = 0; c < 3; ++c) self->push({n.depth + 1, n.id * 3 + c});
    });
    self = &share;
    share.start();
    EXPECT_EQ(share.threads(), threads - 1);
    for (int round = 1; round <= 2; ++round) {
      share.push({0, 0});
      share.drain();
      EXPECT_EQ(ran.load(), round * 1093) << threads;  // 1 + 3 + ... + 3^6
      EXPECT_EQ(share.queued(), 0u);
    }
    for (unsigned w : workers) EXPECT_LT(w, threads);
  }
}

TEST(WorkShare, TakesOldestOrNewestFirst) {
  for (auto order : {WorkOrder::oldest_first, WorkOrder::newest_first}) {
    std::vector<int> seen;
    WorkShare<int> share(1, order, [&](int& t, unsigned) { seen.push_back(t); });
    std::vector<int> batch{1, 2, 3};
    share.push_all(batch);
    share.drain();
    EXPECT_EQ(seen, order == WorkOrder::oldest_first ? std::vector<int>({1, 2, 3}) : std::vector<int>({3, 2, 1}));
  }
}

// A task that throws on a worker stops the share: what is queued is dropped,
// the caller gets the exception once nothing runs, and every thread still
// runs idle() last. The other tasks hold their thread until the share has
// stopped, so that the rest of the queue cannot be run first, however the
// threads are scheduled: at most one task a thread runs.
TEST(WorkShare, AnExceptionStopsTheShareAndReachesTheCaller) {
  std::atomic<int> ran{0}, idle_calls{0};
  WorkShare<int>* running = nullptr;
  WorkShare<int> share(
      4, WorkOrder::oldest_first,
      [&](int& t, unsigned) {
        ++ran;
        if (t == 0) throw std::runtime_error("broken task");
        while (!running->stopped()) std::this_thread::yield();
      },
      [&](unsigned) { ++idle_calls; });
  running = &share;
  std::vector<int> batch(1, 0);
  for (int i = 1; i < 2000; ++i) batch.push_back(i);
  share.push_all(batch);
  share.start();
  try {
    share.drain();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "broken task");
  }
  EXPECT_TRUE(share.stopped());
  EXPECT_LE(ran.load(), 5);  // four workers and the caller
  share.close();
  EXPECT_GE(idle_calls.load(), 3);  // the workers' last calls
}

// A task pushed while every worker is busy wakes the caller waiting in
// drain(): here the one worker's task waits for the one it pushed, which only
// the caller can run (the call would hang otherwise).
TEST(WorkShare, ThePushWhileWorkersAreBusyWakesTheCaller) {
  std::atomic<bool> second_ran{false};
  std::atomic<unsigned> second_on{99};
  WorkShare<int>* self = nullptr;
  WorkShare<int> share(2, WorkOrder::oldest_first, [&](int& t, unsigned w) {
    if (t == 1) {
      while (self->waiting() == 0) std::this_thread::yield();  // the caller sleeps in drain()
      self->push(2);
      while (!second_ran) std::this_thread::yield();
    } else {
      second_on = w;
      second_ran = true;
    }
  });
  self = &share;
  share.start();
  std::vector<int> first{1};
  share.push_all(first);
  while (share.queued() != 0) std::this_thread::yield();  // the worker took it
  share.drain();
  EXPECT_TRUE(second_ran);
  EXPECT_EQ(second_on.load(), 0u);
}

TEST(WorkShare, HelpWhileRunsOnlyWhileAsked) {
  std::vector<int> seen;
  WorkShare<int> share(1, WorkOrder::oldest_first, [&](int& t, unsigned) { seen.push_back(t); });
  std::vector<int> batch{1, 2, 3, 4};
  share.push_all(batch);
  share.help_while([&] { return share.queued() > 2; });
  EXPECT_EQ(seen, std::vector<int>({1, 2}));
  share.drain();
  EXPECT_EQ(seen.size(), 4u);
}

// Every index once, whatever the split (one task, an uneven last one, more
// threads than tasks); one task or one thread runs on the caller alone; an
// exception of one index reaches the caller.
TEST(ForEachIndex, EveryIndexOnceOnSeveralThreads) {
  // clang-format off
  struct Case { std::size_t n, chunk, threads; bool caller_only; } cases[] = {
      {0, 4, 4, true}, {5, 8, 4, true}, {1000, 7, 4, false}, {9, 4, 16, false}, {100, 10, 1, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> seen(c.n);
    std::mutex m;
    std::set<std::thread::id> threads;
    for_each_index(c.n, c.chunk, c.threads, [&](std::size_t i) {
      ++seen[i];
      std::lock_guard lock(m);
      threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(seen[i].load(), 1) << c.n << " " << i;
    if (c.caller_only && c.n > 0) {
      EXPECT_EQ(threads, std::set{std::this_thread::get_id()}) << c.n;
    }
  }
  EXPECT_THROW(for_each_index(1000, 10, 4,
                              [](std::size_t i) {
                                if (i == 500) throw std::runtime_error("broken index");
                              }),
               std::runtime_error);
}

}  // namespace
}  // namespace kb
