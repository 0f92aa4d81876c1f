// Records of the file finders: duplicates and look-alikes, the folder-size
// map, the storage overview and Mail attachments. The folder scan answers a
// ScanResult (services/records.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "services/records.h"

namespace kb {

// One set of identical files or look-alike images; the first member is the
// one to keep.
struct DupGroup {
  KB_FIELDS(DupGroup, (std::uint64_t, size), (std::uint64_t, wasted), (std::vector<FileEntry>, files))
};

// The answer of scan_personal_duplicates and scan_personal_similar; root
// names the personal folders searched.
struct PersonalDuplicateScan {
  KB_FIELDS(PersonalDuplicateScan, (std::string, root), (std::vector<DupGroup>, groups))
};

// One child of a folder-size map level; a symbolic link is no folder.
// unread_folders counts the folders in it that could not be read, the child
// itself included: its size leaves out what they hold.
struct SpaceEntry {
  KB_FIELDS(SpaceEntry, (std::string, name), (std::string, path), (std::uint64_t, size), (bool, is_dir),
            (std::uint64_t, unread_folders))
};

// One level of the folder-size map; parent is absent at the top of the disk.
// unread_folders is the sum over every child, those past the entries kept
// included.
struct SpaceView {
  KB_FIELDS(SpaceView, (std::string, current), (std::optional<std::string>, parent), (std::uint64_t, total),
            (std::vector<SpaceEntry>, entries), (std::uint64_t, unread_folders))
};

// One row of the storage overview; action is the view that deals with it,
// empty when none.
struct StorageCategory {
  KB_FIELDS(StorageCategory, (std::string, key), (std::string, label), (std::uint64_t, size), (std::string, action),
            (std::string, hint))
};

// The answer of storage_breakdown.
struct StorageBreakdown {
  KB_FIELDS(StorageBreakdown, (std::uint64_t, total), (std::uint64_t, free), (std::uint64_t, used),
            (std::vector<StorageCategory>, categories))
};

// The answer of mail_attachments: totals over every attachment found, files
// only the largest.
struct MailScan {
  KB_FIELDS(MailScan, (std::uint64_t, total), (std::uint64_t, count), (std::vector<FileEntry>, files))
};

}  // namespace kb
