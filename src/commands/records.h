// Every record that crosses to the page, with its keys in declared order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/record.h"

namespace kb {

struct ScanProgress {
  KB_FIELDS(ScanProgress, (std::uint64_t, done), (std::uint64_t, total), (std::uint64_t, elapsed_ms))
};

}  // namespace kb
