// The small files of the application support folder that each operation
// reads, changes and writes back whole (the undo journal, the freed-space
// history, the protected folders).
//
// Writes are atomic: the new text goes to a temporary file in the same
// folder, is flushed to the disk and renamed over the old file, so a reader
// sees the old text or the new one, never a part. Callers serialise their
// read-change-write with a mutex of their own per file.
#pragma once

#include <cerrno>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"

namespace kb {

// The whole content of a file; nullopt with errno set when it cannot be read
// (a missing file included).
std::optional<std::string> read_whole_file(const std::string& path);

// Creates the missing folders above path (0777 before the file-creation
// mask), then replaces path with text atomically (the file gets 0666 before
// the mask). The error is the system error's text.
//
// With keep_old_as set, an existing file at path is first renamed to that
// name (replacing an earlier copy there): the owners use it to keep a file
// their readers refused instead of overwriting it.
std::expected<void, std::string> replace_file_atomic(const std::string& path, std::string_view text,
                                                     const std::string* keep_old_as = nullptr);

// A stored list of records as its owner found it.
template <class T>
struct StoredList {
  std::vector<T> list;
  bool refused = false;  // a file was there but could not be taken
};

// Reads the list at path with its strict reader (text -> expected<vector<T>>).
// No path, a missing file or a refused text give the empty list; refused says
// whether a file was there that could not be taken.
template <class T, class Reader>
StoredList<T> load_stored_list(const std::optional<std::string>& path, Reader read) {
  StoredList<T> out;
  if (!path) return out;
  auto text = read_whole_file(*path);
  if (!text) {
    out.refused = errno != ENOENT;
    return out;
  }
  auto list = read(*text);
  if (!list) {
    out.refused = true;
    return out;
  }
  out.list = std::move(*list);
  return out;
}

// Writes the whole list at path; with keep_old, a refused file is first kept
// beside it as "<path>.unreadable".
template <class T>
void save_stored_list(const std::optional<std::string>& path, const std::vector<T>& list, bool keep_old) {
  if (!path) return;
  const std::string kept = *path + ".unreadable";
  (void)replace_file_atomic(*path, to_json(list), keep_old ? &kept : nullptr);
}

// Unix time in whole seconds; 0 when the clock reads before 1970.
std::uint64_t unix_seconds();

}  // namespace kb
