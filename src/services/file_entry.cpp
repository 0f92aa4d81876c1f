#include "services/file_entry.h"

#include "base/paths.h"
#include "base/utf8.h"

namespace kb {

FileEntry file_entry(std::string_view path, std::uint64_t size) {
  return FileEntry{utf8_lossy(path), utf8_lossy(last_component(path).value_or("")), size};
}

}  // namespace kb
