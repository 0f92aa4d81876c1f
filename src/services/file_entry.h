// A FileEntry for a found path: the path and its last component as text
// (invalid UTF-8 replaced) with the size given; the bounded list of them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "services/records.h"

namespace kb {

FileEntry file_entry(std::string_view path, std::uint64_t size);

// Appends e; when the list already held 4096 entries or more, then sorts it
// by size, largest first (stable), and keeps its first 50.
void push_capped(std::vector<FileEntry>& list, FileEntry e);

}  // namespace kb
