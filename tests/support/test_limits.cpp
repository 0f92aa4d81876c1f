/*
 * Takes deadline lengths in milliseconds from the environment and hands each one to
 * set_limit_length.
 */
#include "support/test_limits.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "services/process.h"

namespace kb::test {

void apply_test_limits_from_env() {
  for (auto [name, limit] :
       {std::pair{"KB_TEST_QUICK_MS", Limit::quick}, std::pair{"KB_TEST_STANDARD_MS", Limit::standard},
        std::pair{"KB_TEST_WATCHED_MS", Limit::watched}}) {
    // An empty value counts as unset, so that limit is left alone.
    if (const char* ms = std::getenv(name); ms && *ms)
      set_limit_length(limit, std::chrono::milliseconds(std::strtoll(ms, nullptr, 10)));
  }
}

}  // namespace kb::test
