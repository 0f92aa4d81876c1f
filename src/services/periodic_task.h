// Background work that repeats: one thread that runs a pass, waits one
// interval, runs the next pass, and so on until it is stopped. The wait wakes
// at once on a stop request, so stopping never waits out an interval; a pass
// already under way is finished first.
//
// The task belongs to whoever started it: destroying the PeriodicTask (or
// calling stop()) asks the thread to stop and joins it. An exception that
// escapes a pass is dropped and the task goes on with the next interval.
//
// Failure: when no thread can be created the constructor throws
// std::system_error, like std::thread; the starter decides what that means.
//
//   PeriodicTask refresher(std::chrono::seconds(1800), [&] { update(app); });
//   ...
//   refresher.stop();  // returns once the thread has ended
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kb {

class PeriodicTask {
 public:
  enum class FirstPass {
    at_once,             // pass, wait, pass, ...
    after_one_interval,  // wait, pass, wait, ...
  };

  // No task: stop() and destruction do nothing.
  PeriodicTask() = default;
  PeriodicTask(std::chrono::milliseconds interval, std::function<void()> pass, FirstPass first = FirstPass::at_once);

  PeriodicTask(PeriodicTask&&) noexcept = default;
  PeriodicTask& operator=(PeriodicTask&&) noexcept = default;  // stops the task it replaces
  ~PeriodicTask();

  // Asks the thread to stop and waits for it to end. Idempotent.
  void stop();

  // A thread was started and has not been stopped.
  bool running() const;

 private:
  std::jthread thread_;
};

}  // namespace kb
