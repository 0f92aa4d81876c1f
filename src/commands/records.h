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

// One entry of the undo journal removals.json.
struct RemovalEntry {
  KB_FIELDS(RemovalEntry, (std::string, original), (std::string, trashed), (std::string, name),
            (std::uint64_t, size), (std::uint64_t, ts))
};

// One entry of the history cleanups.json.
struct CleanupEvent {
  KB_FIELDS(CleanupEvent, (std::uint64_t, ts), (std::uint64_t, bytes))
};

}  // namespace kb
