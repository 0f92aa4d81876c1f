#include "base/sys.h"

#include <sched.h>

#include <thread>

namespace kb {

std::optional<unsigned> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  if (const unsigned n = std::thread::hardware_concurrency(); n > 0) return n;
  return std::nullopt;
}

}  // namespace kb
