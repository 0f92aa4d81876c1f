// Waits for something another thread or process does: polls the condition
// until it holds or the time is up, and gives its last value. A bounded wait
// on an observable event, never a fixed sleep.
//
//   ASSERT_TRUE(test::eventually([&] { return watcher_passes() >= start + 1; }));
#pragma once

#include <chrono>
#include <functional>

namespace kb::test {

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds poll = std::chrono::milliseconds(10));

}  // namespace kb::test
