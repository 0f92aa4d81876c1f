/*
 * Measures a list of paths by making each a task with its own slot and adding sizes into that
 * slot's atomic total. A folder's task may split off subfolders as further tasks for the same
 * slot, so a total is final only once drain() returns. The workers reach the totals through sums_,
 * which is therefore set before the tasks are queued and cleared after the drain.
 */
#include "services/measure_parallel.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/sys.h"
#include "services/dir_size.h"
#include "services/fs_walk.h"

namespace kb {

std::size_t measure_worker_count(std::size_t entries, std::optional<unsigned> processors) {
  return std::min<std::size_t>(threads_for_descriptors(pool_threads(processors), DirWalk::kDescriptorsPerWalk),
                               entries);
}

std::uint64_t entry_size(const std::string& path) {
  auto st = sys::stat(path, false);
  if (!st || S_ISLNK(st->st_mode)) return 0;
  if (S_ISDIR(st->st_mode)) return dir_size(path);
  return static_cast<std::uint64_t>(st->st_size);
}

// The entry count passed is the largest size_t, so only processors and descriptors limit the pool.
SizePool::SizePool(std::optional<unsigned> processors)
    : max_workers_(measure_worker_count(static_cast<std::size_t>(-1), processors)),
      share_(max_workers_, WorkOrder::oldest_first, [this](Task& t, unsigned) { run(t); }) {}

SizePool::~SizePool() = default;

bool SizePool::hand_off(std::size_t slot, const WalkEntry& folder) {
  // Only while some worker may be idle; otherwise the walk goes on itself.
  if (share_.threads() == 0 || share_.queued() >= max_workers_) return false;
  auto path = hand_off_path(folder);
  if (!path) return false;
  // With entry false, run() walks the folder at once, without the stat that sorts out links and
  // plain files.
  share_.push({slot, std::move(*path), false});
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
  if (walk)
    size = dir_size_sharing(
        t.path, [&](const WalkEntry& e) { return hand_off(t.slot, e); }, nullptr, unread_);
  // Several tasks may add to one slot: 10 from a folder and 5 from its handed-off subfolder give
  // 15 in either order.
  sums_[t.slot].fetch_add(size, std::memory_order_relaxed);
}

std::vector<std::uint64_t> SizePool::entry_sizes(const std::vector<std::string>& paths, UnreadPlaces* unread) {
  std::vector<std::uint64_t> sizes(paths.size(), 0);
  if (paths.empty()) return sizes;
  // A single path starts no threads, but those left from an earlier call can still take its
  // subfolders.
  if (paths.size() > 1) share_.start();
  std::unique_ptr<std::atomic<std::uint64_t>[]> sums(new std::atomic<std::uint64_t>[paths.size()]);
  for (std::size_t i = 0; i < paths.size(); ++i) sums[i].store(0, std::memory_order_relaxed);
  sums_ = sums.get();
  unread_ = unread;
  std::vector<Task> tasks;
  tasks.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) tasks.push_back({i, paths[i], true});
  share_.push_all(tasks);
  // The caller takes tasks too, until every one, handed-off folders
  // included, is finished.
  share_.drain();
  sums_ = nullptr;
  unread_ = nullptr;
  for (std::size_t i = 0; i < paths.size(); ++i) sizes[i] = sums[i].load(std::memory_order_relaxed);
  return sizes;
}

}  // namespace kb
