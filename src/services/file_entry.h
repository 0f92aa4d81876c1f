// A FileEntry for a found path: the path and its last component as text
// (invalid UTF-8 replaced) with the size given.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/records.h"

namespace kb {

FileEntry file_entry(std::string_view path, std::uint64_t size);

}  // namespace kb
