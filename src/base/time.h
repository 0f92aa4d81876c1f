// The clocks: wall-clock time since the Unix epoch (for what is stored or
// shown) and a monotonic clock (for deadlines and intervals, which must not
// jump with the wall clock).
#pragma once

#include <time.h>

#include <cstdint>

namespace kb {

// Unix time in whole seconds; 0 when the clock reads before 1970.
std::uint64_t unix_seconds();

// Unix time in milliseconds; 0 when the clock reads before 1970.
std::uint64_t unix_ms();

// Unix time as the system gives it (for comparing with file times).
struct timespec unix_now();

// Milliseconds on a clock that only goes forward, from an unspecified start.
std::uint64_t monotonic_ms();

}  // namespace kb
