/*
 * Builds a FileEntry whose path and file name both pass through utf8_lossy.
 */
#include "cleaning/file_entry.h"

#include "cleaning/cache_finders.h"
#include "base/utf8.h"

namespace kb {

FileEntry file_entry(std::string_view path, std::uint64_t size) {
  return FileEntry{utf8_lossy(path), utf8_lossy(path_file_name(path)), size};
}

}  // namespace kb
