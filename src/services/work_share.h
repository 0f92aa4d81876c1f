// The one work-sharing core of the program's pools (the parallel measuring,
// the parallel finder walk, the tree removal): one queue of tasks that a
// bounded set of worker threads and the calling thread all take from.
//
// Contract:
//   - Threads: start() starts up to max_threads - 1 workers, once (it may be
//     called again, from any thread, and then does nothing). A thread that
//     cannot be started is no error: the workers started so far and the
//     calling thread do the work, down to the calling thread alone.
//   - Workers are numbered 1, 2, ... in the order they started; the calling
//     thread is worker 0. A worker runs one task at a time, run(task, worker),
//     without the share's lock held; run may push further tasks.
//   - Order: tasks are taken oldest first or newest first, as the share was
//     made (newest first keeps a depth-first removal's open folders few).
//   - drain(): the calling thread takes tasks too, until the queue is empty
//     and no task is running anywhere; then it returns.
//   - help_while(more): the calling thread runs queued tasks while more()
//     holds (tested under the share's lock), so that a producer that runs
//     ahead does some of the work itself.
//   - idle(worker), when given, runs on a thread each time it finds the
//     queue empty while other tasks still run, and once more last: when the
//     share is closed (a worker) or drain() returns (the calling thread).
//   - An exception escaping run or idle stops the share: no queued task is
//     taken any more (they are dropped), stopped() turns true, and drain()
//     throws it on the calling thread once no task is running. stop() does
//     the same without an exception.
//   - waiting() and queued(), readable without the lock, tell a task whether
//     handing work over is worth it; each pool decides by its own rule.
//   - close() (and the destructor) stops the workers once they are done with
//     what they run, and joins them; queued tasks are not run.
//
//   WorkShare<Job> share(8, WorkOrder::oldest_first, [&](Job& j, unsigned w) { walk(j, w); });
//   share.push(Job{root});
//   share.start();
//   share.drain();             // throws what a task threw
//   // inside a task, when a thread would take more:
//   if (share.waiting() > share.queued()) share.push(Job{subfolder});
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kb {

class WalkEntry;

// A folder met in a walk is handed to another thread by its path text, and
// only while that text is shorter than this: deeper, the thread that met it
// walks it on (the walker is not bound by the system's path length limit,
// an open by path is).
inline constexpr std::size_t kMaxHandOffPath = 2048;

// The path of a folder entry of a walk to hand over, none when it is too
// long for that.
std::optional<std::string> hand_off_path(const WalkEntry& folder);

// How many threads one of the program's pools runs, the calling thread
// included: the processor count held to 2..8, and 4 when it is unknown (or
// 0).
unsigned pool_threads(std::optional<unsigned> processors);

enum class WorkOrder : unsigned char { oldest_first, newest_first };

template <class Task>
class WorkShare {
 public:
  using Run = std::function<void(Task&, unsigned worker)>;
  using Idle = std::function<void(unsigned worker)>;

  WorkShare(std::size_t max_threads, WorkOrder order, Run run, Idle idle = {})
      : max_threads_(max_threads), order_(order), run_(std::move(run)), idle_(std::move(idle)) {}
  ~WorkShare() { close(); }
  WorkShare(const WorkShare&) = delete;
  WorkShare& operator=(const WorkShare&) = delete;

  void start() {
    std::lock_guard lock(m_);
    if (started_) return;
    started_ = true;
    try {
      while (threads_.size() + 1 < max_threads_) {
        const auto w = static_cast<unsigned>(threads_.size() + 1);
        threads_.emplace_back([this, w] { work_loop(w); });
        thread_count_.store(threads_.size(), std::memory_order_relaxed);
      }
    } catch (const std::system_error&) {
      // No more threads to be had: those started and the caller do the work.
    }
  }

  // The worker threads started (the calling thread not counted).
  std::size_t threads() const { return thread_count_.load(std::memory_order_relaxed); }
  // Threads waiting for a task (the calling thread in drain() included).
  std::size_t waiting() const { return waiting_.load(std::memory_order_relaxed); }
  std::size_t queued() const { return queued_.load(std::memory_order_relaxed); }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  void push(Task t) {
    Wake wake;
    {
      std::lock_guard lock(m_);
      tasks_.push_back(std::move(t));
      queued_.store(tasks_.size(), std::memory_order_relaxed);
      wake = wake_for(1);
    }
    wake.notify(*this);
  }

  // Queues the tasks and wakes as many waiting threads as there are tasks.
  void push_all(std::vector<Task>& batch) {
    if (batch.empty()) return;
    Wake wake;
    {
      std::lock_guard lock(m_);
      for (auto& t : batch) tasks_.push_back(std::move(t));
      queued_.store(tasks_.size(), std::memory_order_relaxed);
      wake = wake_for(batch.size());
    }
    batch.clear();
    wake.notify(*this);
  }

  void drain() {
    std::unique_lock lock(m_);
    for (;;) {
      if (!stopped() && !tasks_.empty()) {
        run_one(lock, 0);
        continue;
      }
      if (busy_ == 0) break;
      if (idle_ && !stopped()) call_idle(lock, 0);
      caller_waiting_ = true;
      waiting_.fetch_add(1, std::memory_order_relaxed);
      caller_cv_.wait(lock, [&] { return (!stopped() && !tasks_.empty()) || busy_ == 0; });
      waiting_.fetch_sub(1, std::memory_order_relaxed);
      caller_waiting_ = false;
    }
    std::exception_ptr error = std::exchange(error_, nullptr);
    lock.unlock();
    if (idle_ && !error) call_idle_unlocked(0);
    if (!error) {
      std::lock_guard relock(m_);
      error = std::exchange(error_, nullptr);
    }
    if (error) std::rethrow_exception(error);
  }

  template <class More>
  void help_while(More&& more) {
    std::unique_lock lock(m_);
    while (!stopped() && !tasks_.empty() && more()) run_one(lock, 0);
  }

  void stop() {
    {
      std::lock_guard lock(m_);
      stop_.store(true, std::memory_order_relaxed);
    }
    wake_all();
  }

  void close() {
    {
      std::lock_guard lock(m_);
      quit_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  // Whom a push wakes: idle workers first, then the calling thread waiting in
  // drain(). Workers and the caller sleep on two condition variables, so that
  // the end of a burst of work (no task running) wakes the caller alone and
  // never every idle worker for nothing.
  struct Wake {
    std::size_t workers = 0;
    bool caller = false;
    void notify(WorkShare& s) const {
      for (std::size_t i = 0; i < workers; ++i) s.cv_.notify_one();
      if (caller) s.caller_cv_.notify_one();
    }
  };
  // Called with the lock held.
  Wake wake_for(std::size_t tasks) const {
    Wake w;
    w.workers = std::min(workers_waiting_, tasks);
    w.caller = caller_waiting_ && tasks > w.workers;
    return w;
  }
  void wake_all() {
    cv_.notify_all();
    caller_cv_.notify_all();
  }

  // Takes a task and runs it without the lock; wakes the calling thread when
  // it was the last one running and nothing is queued (or nothing more is
  // taken). Called with the lock held and tasks queued.
  void run_one(std::unique_lock<std::mutex>& lock, unsigned w) {
    Task t = std::move(order_ == WorkOrder::oldest_first ? tasks_.front() : tasks_.back());
    if (order_ == WorkOrder::oldest_first) {
      tasks_.pop_front();
    } else {
      tasks_.pop_back();
    }
    queued_.store(tasks_.size(), std::memory_order_relaxed);
    ++busy_;
    lock.unlock();
    try {
      run_(t, w);
    } catch (...) {
      fail(std::current_exception());
    }
    lock.lock();
    if (--busy_ == 0 && (tasks_.empty() || stopped()) && caller_waiting_) caller_cv_.notify_one();
  }

  // A worker sleeps until there is a task to take or the share closes.
  void wait_for_task(std::unique_lock<std::mutex>& lock) {
    ++workers_waiting_;
    waiting_.fetch_add(1, std::memory_order_relaxed);
    cv_.wait(lock, [&] { return (!stopped() && !tasks_.empty()) || quit_; });
    waiting_.fetch_sub(1, std::memory_order_relaxed);
    --workers_waiting_;
  }

  void call_idle_unlocked(unsigned w) {
    try {
      idle_(w);
    } catch (...) {
      fail(std::current_exception());
    }
  }
  void call_idle(std::unique_lock<std::mutex>& lock, unsigned w) {
    lock.unlock();
    call_idle_unlocked(w);
    lock.lock();
  }

  void fail(std::exception_ptr e) {
    {
      std::lock_guard lock(m_);
      if (!error_) error_ = std::move(e);
      stop_.store(true, std::memory_order_relaxed);
    }
    wake_all();
  }

  void work_loop(unsigned w) {
    std::unique_lock lock(m_);
    for (;;) {
      // Closed: what is still queued is not run.
      if (quit_) break;
      if (!stopped() && !tasks_.empty()) {
        run_one(lock, w);
        continue;
      }
      if (idle_ && !stopped() && busy_ > 0) call_idle(lock, w);
      wait_for_task(lock);
    }
    lock.unlock();
    if (idle_) call_idle_unlocked(w);
  }

  const std::size_t max_threads_;
  const WorkOrder order_;
  const Run run_;
  const Idle idle_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> thread_count_{0};
  bool started_ = false;
  bool quit_ = false;
  std::mutex m_;
  std::condition_variable cv_;         // the workers wait here
  std::condition_variable caller_cv_;  // the calling thread in drain() waits here
  std::size_t workers_waiting_ = 0;
  bool caller_waiting_ = false;
  std::deque<Task> tasks_;
  std::size_t busy_ = 0;           // tasks taken and not yet finished
  std::atomic<bool> stop_{false};  // written under m_, read anywhere
  std::atomic<std::size_t> waiting_{0}, queued_{0};
  std::exception_ptr error_;
};

// Runs f(i) once for every i in [0, n), in tasks of `chunk` consecutive
// indexes shared among at most `threads` threads, the calling thread
// included; all on the calling thread when the indexes fill one task. Each
// f(i) may touch only what belongs to its own i. An exception escaping f is
// thrown here, once no task is running (the tasks not yet taken are
// dropped).
//
//   std::vector<sys::Result<struct stat>> st(paths.size());
//   for_each_index(paths.size(), 128, 4, [&](std::size_t i) { st[i] = sys::stat(paths[i], false); });
template <class F>
void for_each_index(std::size_t n, std::size_t chunk, std::size_t threads, F&& f) {
  chunk = std::max<std::size_t>(chunk, 1);
  const std::size_t tasks = n / chunk + (n % chunk ? 1 : 0);
  if (tasks <= 1 || threads <= 1) {
    for (std::size_t i = 0; i < n; ++i) f(i);
    return;
  }
  struct Range {
    std::size_t begin, end;
  };
  WorkShare<Range> share(std::min(threads, tasks), WorkOrder::oldest_first, [&](Range& r, unsigned) {
    for (std::size_t i = r.begin; i < r.end; ++i) f(i);
  });
  std::vector<Range> ranges;
  ranges.reserve(tasks);
  for (std::size_t b = 0; b < n; b += chunk) ranges.push_back(Range{b, std::min(n, b + chunk)});
  share.push_all(ranges);
  share.start();
  share.drain();
}

}  // namespace kb
