// Measuring many entries at once: a pool of workers that share the entries
// of a list, each result written into the entry's own slot, and that hand
// each other the subfolders of a big folder.
//
//   SizePool pool(available_processors());
//   auto sizes = pool.entry_sizes(paths);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/work_share.h"

namespace kb {

class UnreadPlaces;
class WalkEntry;

// How many workers measure `entries` entries: the processor count (none when
// it could not be read, which counts as 4) held to 2..8, to what the
// descriptors this process may open allow (threads_for_descriptors), and
// never more than the entries.
std::size_t measure_worker_count(std::size_t entries, std::optional<unsigned> processors);

// The size of one entry of a scan: a folder by dir_size, a link 0, anything
// else its length from its own metadata (0 when that cannot be read).
std::uint64_t entry_size(const std::string& path);

// Workers kept for the whole of one scan, so that its many short lists of
// entries do not each start and join threads of their own.
//
//   SizePool pool(available_processors());
//   for (const auto& list : lists) sizes = pool.entry_sizes(list);
//
// entry_sizes() gives what entry_size() gives for each path, in order. The
// calling thread works alongside the pool's threads; a folder's subfolders
// are handed to idle workers while there are any, so one big folder is not
// left to a single worker. The threads start on the first call and are
// joined by the destructor; when none can be started the calling thread
// measures everything. One call at a time.
class SizePool {
 public:
  // measure_worker_count() workers at most, the calling thread included.
  explicit SizePool(std::optional<unsigned> processors);
  ~SizePool();
  SizePool(const SizePool&) = delete;
  SizePool& operator=(const SizePool&) = delete;

  // When unread is given, each folder the measuring could not read is
  // noted there, so that a short size is never taken for the whole.
  std::vector<std::uint64_t> entry_sizes(const std::vector<std::string>& paths, UnreadPlaces* unread = nullptr);

  // The threads started so far (the calling thread not counted).
  std::size_t threads() const { return share_.threads(); }

 private:
  struct Task {
    std::size_t slot;
    std::string path;
    bool entry;  // an entry as given, not a folder handed off during a walk
  };
  void run(const Task& t);
  bool hand_off(std::size_t slot, const WalkEntry& folder);

  std::size_t max_workers_;
  std::atomic<std::uint64_t>* sums_ = nullptr;  // the current call's totals, one per path
  UnreadPlaces* unread_ = nullptr;              // the current call's unread folders
  WorkShare<Task> share_;                       // last: its workers go before what they use
};

}  // namespace kb
