// Every record that crosses to the page, with its keys in declared order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/record.h"

namespace kb {

struct AppInfo {
  KB_FIELDS(AppInfo, (std::string, version), (std::string, os))
};

struct DirPreset {
  KB_FIELDS(DirPreset, (std::string, name), (std::string, path))
};

struct DiskUsage {
  KB_FIELDS(DiskUsage, (std::uint64_t, total), (std::uint64_t, free), (std::uint64_t, used),
            (std::uint8_t, percent))
};

struct AccessStatus {
  KB_FIELDS(AccessStatus, (bool, full_disk), (bool, relevant))
};

struct ScanProgress {
  KB_FIELDS(ScanProgress, (std::uint64_t, done), (std::uint64_t, total), (std::uint64_t, elapsed_ms))
};

// One file or folder in a result list.
struct FileEntry {
  KB_FIELDS(FileEntry, (std::string, path), (std::string, name), (std::uint64_t, size))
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
