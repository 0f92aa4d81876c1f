#include "services/periodic_task.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace kb {

namespace {

// Sleeps for the interval or until a stop is requested; true when it is time
// for the next pass.
bool wait_interval(const std::stop_token& stop, std::chrono::milliseconds interval) {
  // Nothing but the stop request ever wakes this wait, so the lock and the
  // condition can be the thread's own.
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  wake.wait_for(lock, stop, interval, [] { return false; });
  return !stop.stop_requested();
}

void run_pass(const std::function<void()>& pass) {
  try {
    if (pass) pass();
  } catch (...) {
    // One failed pass never ends the task.
  }
}

}  // namespace

PeriodicTask::PeriodicTask(std::chrono::milliseconds interval, std::function<void()> pass, FirstPass first)
    : thread_([interval, pass = std::move(pass), first](std::stop_token stop) {
        if (first == FirstPass::after_one_interval && !wait_interval(stop, interval)) return;
        for (;;) {
          run_pass(pass);
          if (!wait_interval(stop, interval)) return;
        }
      }) {}

PeriodicTask::~PeriodicTask() { stop(); }

void PeriodicTask::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

bool PeriodicTask::running() const { return thread_.joinable(); }

}  // namespace kb
