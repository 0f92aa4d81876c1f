// The records every part of the program shares: those of the shared services
// (the program's identity, the preset folders, the start-up volume, Full Disk
// Access, the progress slot) and the file records (FileEntry, Category,
// ScanResult) that cleaning, the finders and the system-item listings all
// answer. Each subsystem declares its own records in its folder's records.h.
//
// Each record's KB_FIELDS list is its JSON form: the keys are the member
// names, written in declared order (see base/record.h and base/json_writer.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace kb {

// The answer of app_info.
struct AppInfo {
  KB_FIELDS(AppInfo, (std::string, version), (std::string, os))
};

// One preset folder of common_dirs.
struct DirPreset {
  KB_FIELDS(DirPreset, (std::string, name), (std::string, path))
};

// The start-up volume: bytes and the used share as a whole percentage.
struct DiskUsage {
  KB_FIELDS(DiskUsage, (std::uint64_t, total), (std::uint64_t, free), (std::uint64_t, used), (std::uint8_t, percent))
};

// Whether Full Disk Access is held, and whether the question applies here.
struct AccessStatus {
  KB_FIELDS(AccessStatus, (bool, full_disk), (bool, relevant))
};

// The answer of scan_progress, read from the progress slot. `skipped` counts
// what the scans of this run could not read below their start (folders that
// could not be listed, pictures that could not be decoded) and
// `skipped_note` says it in the page's words, null while nothing was skipped.
struct ScanProgress {
  KB_FIELDS(ScanProgress, (std::uint64_t, done), (std::uint64_t, total), (std::uint64_t, elapsed_ms),
            (std::uint64_t, skipped), (std::optional<std::string>, skipped_note))
};

// One file or folder in a result list.
struct FileEntry {
  KB_FIELDS(FileEntry, (std::string, path), (std::string, name), (std::uint64_t, size))
};

// Totals of one file extension; only the folder scan fills these.
struct TypeBucket {
  KB_FIELDS(TypeBucket, (std::string, ext), (std::uint64_t, size), (std::uint64_t, count))
};

// A named group of files. count may exceed the files listed.
struct Category {
  KB_FIELDS(Category, (std::string, key), (std::string, label), (std::uint64_t, size), (std::uint64_t, count),
            (std::vector<FileEntry>, files))
};

// The answer of the folder scan and of the system-junk, browser-cache and
// privacy-trace scans (the last three leave dir_count 0 and by_type empty).
struct ScanResult {
  KB_FIELDS(ScanResult, (std::string, root), (std::uint64_t, total_size), (std::uint64_t, file_count),
            (std::uint64_t, dir_count), (std::vector<TypeBucket>, by_type), (std::vector<Category>, categories))
};

}  // namespace kb
