/*
 * Polls against a steady clock, so a change of the system time neither stretches nor cuts the
 * wait.
 */
#include "support/eventually.h"

#include <thread>

namespace kb::test {

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(poll);
  }
  // One more look, as the condition may have come true during the last sleep. With a limit of zero
  // it is the only one.
  return cond();
}

}  // namespace kb::test
