// Reading back cleaning's two journal files: the undo journal removals.json
// (a list of RemovalEntry) and the freed-space history cleanups.json (a list
// of CleanupEvent). Both are strict: see cleaning/record_readers.h.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/records.h"

namespace kb {

std::expected<std::vector<CleanupEvent>, std::string> read_cleanup_events(std::string_view text);

std::expected<std::vector<RemovalEntry>, std::string> read_removal_entries(std::string_view text);

}  // namespace kb
