/*
 * Reads the system's real-time and monotonic clocks and reduces them to whole seconds or
 * milliseconds, with a failed read giving zero.
 */
#include "base/time.h"

namespace kb {

namespace {
std::uint64_t to_ms(const struct timespec& ts) {
  if (ts.tv_sec < 0) return 0;
  // Part milliseconds are dropped: 1 s and 999999 ns gives 1000.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}
}  // namespace

struct timespec unix_now() {
  struct timespec ts = {};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return {};
  return ts;
}

std::uint64_t unix_seconds() {
  const struct timespec ts = unix_now();
  return ts.tv_sec > 0 ? static_cast<std::uint64_t>(ts.tv_sec) : 0;
}

std::uint64_t unix_ms() { return to_ms(unix_now()); }

std::uint64_t monotonic_ms() {
  struct timespec ts = {};
  if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return to_ms(ts);
}

}  // namespace kb
