#include "services/measure_parallel.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "base/sys.h"
#include "services/fs_walk.h"

namespace kb {

std::size_t measure_worker_count(std::size_t entries, std::optional<unsigned> processors) {
  const std::size_t n = processors ? std::clamp<std::size_t>(*processors, 2, 8) : 4;
  return std::min(n, entries);
}

namespace {

// A folder handed off is measured from its path text: past this length the
// walk keeps it (the walker itself is not bound by the path length limit).
constexpr std::size_t kMaxHandOffPath = 2048;

}  // namespace

std::uint64_t entry_size(const std::string& path) {
  auto st = sys::stat(path, false);
  if (!st || S_ISLNK(st->st_mode)) return 0;
  if (S_ISDIR(st->st_mode)) return dir_size(path);
  return static_cast<std::uint64_t>(st->st_size);
}

SizePool::SizePool(std::optional<unsigned> processors)
    : max_workers_(measure_worker_count(static_cast<std::size_t>(-1), processors)) {}

SizePool::~SizePool() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void SizePool::start_threads() {
  started_ = true;
  try {
    while (threads_.size() + 1 < max_workers_) threads_.emplace_back([this] { work_loop(); });
  } catch (const std::system_error&) {
    // No more threads to be had: those started and the caller do the work.
  }
}

// Takes the first task and runs it without the lock; wakes the waiters when
// it was the last one running. Called with the lock held and tasks queued.
void SizePool::run_next(std::unique_lock<std::mutex>& lock) {
  Task t = std::move(tasks_.front());
  tasks_.pop_front();
  queued_.fetch_sub(1, std::memory_order_relaxed);
  ++busy_;
  lock.unlock();
  run(t);
  lock.lock();
  if (--busy_ == 0 && tasks_.empty()) cv_.notify_all();
}

void SizePool::work_loop() {
  std::unique_lock lock(m_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping
    run_next(lock);
  }
}

bool SizePool::hand_off(std::size_t slot, const WalkEntry& folder) {
  // Only while some worker may be idle; otherwise the walk goes on itself.
  if (threads_.empty() || queued_.load(std::memory_order_relaxed) >= max_workers_) return false;
  std::string path = folder.path();
  if (path.size() > kMaxHandOffPath) return false;
  {
    std::lock_guard lock(m_);
    tasks_.push_back({slot, std::move(path), false});
    queued_.fetch_add(1, std::memory_order_relaxed);
  }
  cv_.notify_one();
  return true;
}

void SizePool::run(const Task& t) {
  std::uint64_t size = 0;
  bool walk = !t.entry;
  if (t.entry) {
    auto st = sys::stat(t.path, false);
    if (st && !S_ISLNK(st->st_mode)) {
      if (S_ISDIR(st->st_mode)) {
        walk = true;
      } else {
        size = static_cast<std::uint64_t>(st->st_size);
      }
    }
  }
  if (walk) size = dir_size_sharing(t.path, [&](const WalkEntry& e) { return hand_off(t.slot, e); });
  sums_[t.slot].fetch_add(size, std::memory_order_relaxed);
}

std::vector<std::uint64_t> SizePool::entry_sizes(const std::vector<std::string>& paths) {
  std::vector<std::uint64_t> sizes(paths.size(), 0);
  if (paths.empty()) return sizes;
  if (!started_ && paths.size() > 1) start_threads();
  std::unique_ptr<std::atomic<std::uint64_t>[]> sums(new std::atomic<std::uint64_t>[paths.size()]);
  for (std::size_t i = 0; i < paths.size(); ++i) sums[i].store(0, std::memory_order_relaxed);
  std::unique_lock lock(m_);
  sums_ = sums.get();
  for (std::size_t i = 0; i < paths.size(); ++i) tasks_.push_back({i, paths[i], true});
  queued_.fetch_add(paths.size(), std::memory_order_relaxed);
  cv_.notify_all();
  // The caller takes tasks too, until every one, handed-off folders
  // included, is finished.
  for (;;) {
    cv_.wait(lock, [&] { return !tasks_.empty() || busy_ == 0; });
    if (tasks_.empty()) break;
    run_next(lock);
  }
  sums_ = nullptr;
  lock.unlock();
  for (std::size_t i = 0; i < paths.size(); ++i) sizes[i] = sums[i].load(std::memory_order_relaxed);
  return sizes;
}

}  // namespace kb
