/*
 * Checks against a table how many workers are used for a number of entries and a processor count
 * that may be unknown.
 */
#include "shell/measure_parallel.h"

#include <gtest/gtest.h>

#include <optional>

namespace kb {
namespace {

TEST(MeasureParallel, WorkerCount) {
  constexpr std::optional<unsigned> kUnread;
  struct Case {
    std::size_t entries;
    // Empty when the count could not be read: ten entries then get 4 workers, three get 3. One
    // known processor still gives 2, and 64 give at most 8.
    std::optional<unsigned> processors;
    std::size_t want;
  } cases[] = {{0, 8, 0}, {1, 8, 1}, {2, 1, 2},       {10, 1, 2},      {10, 6, 6},
               {10, 64, 8}, {3, 64, 3}, {10, kUnread, 4}, {3, kUnread, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(measure_worker_count(c.entries, c.processors), c.want)
        << c.entries << " " << (c.processors ? std::to_string(*c.processors) : "unread");
}

}  // namespace
}  // namespace kb
