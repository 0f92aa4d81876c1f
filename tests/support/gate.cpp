/*
 * The flag stays set, so a release before any wait still lets waiters through.
 */
#include "support/gate.h"

namespace kb::test {

void Gate::release() {
  std::lock_guard lock(mu_);
  open_ = true;
  cv_.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return open_; });
}

}  // namespace kb::test
