/*
 * Workers draw indices from one shared counter, so a slow path holds up one worker while the
 * others go on. Each index is handed out once, which lets the workers fill sizes without a lock.
 * With two or more paths, measure may run on several threads at once and must allow that.
 */
#include "shell/measure_parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "base/sys.h"

namespace kb {

std::size_t measure_worker_count(std::size_t entries, std::optional<unsigned> processors) {
  // 16 processors and 5 paths give 8, then 5 workers; 1 processor and 5 paths give 2.
  const std::size_t n = processors ? std::clamp<std::size_t>(*processors, 2, 8) : 4;
  return std::min(n, entries);
}

std::vector<std::uint64_t> measure_parallel(const std::vector<std::string>& paths, const Measure& measure) {
  return measure_parallel(paths, measure, available_processors());
}

std::vector<std::uint64_t> measure_parallel(const std::vector<std::string>& paths, const Measure& measure,
                                            std::optional<unsigned> processors) {
  std::vector<std::uint64_t> sizes(paths.size(), 0);
  if (paths.size() < 2) {
    for (std::size_t i = 0; i < paths.size(); ++i) sizes[i] = measure(paths[i]);
    return sizes;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= paths.size()) return;
      sizes[i] = measure(paths[i]);
    }
  };
  std::vector<std::thread> workers;
  const std::size_t n = measure_worker_count(paths.size(), processors);
  workers.reserve(n);
  try {
    for (std::size_t k = 0; k < n; ++k) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: this thread takes its share of what is left.
    work();
  }
  // The workers use next, sizes and work by reference, so they must end before this returns.
  for (auto& w : workers) w.join();
  return sizes;
}

}  // namespace kb
