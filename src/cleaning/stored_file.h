// The small files of the application support folder that each operation
// reads, changes and writes back whole (the undo journal, the freed-space
// history, the protected folders).
//
// Writes are atomic: the new text goes to a temporary file in the same
// folder, is flushed to the disk and renamed over the old file, so a reader
// sees the old text or the new one, never a part. Callers serialise their
// read-change-write with a mutex of their own per file.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace kb
