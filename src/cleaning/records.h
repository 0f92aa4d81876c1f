// Records of cleaning, removal and the Trash.
//
// Each record's KB_FIELDS list is its JSON form: the keys are the member
// names, written in declared order (see base/json_writer.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace kb {

// One category of the cleanup scan. note is "" when every folder the
// category looks in could be read, else "Couldn't check — <why>": the
// category was measured only in part, or (size 0) not at all.
struct CleanCat {
  KB_FIELDS(CleanCat, (std::string, key), (std::string, label), (std::string, description), (std::uint64_t, size),
            (std::uint64_t, count), (bool, safe), (std::vector<std::string>, paths), (std::string, note))
  // The size of each entry of paths, in the same order. The scan needs them
  // to re-total a category after dropping nested entries; they stay in
  // memory and are never written.
  std::vector<std::uint64_t> sizes{};
};

// The answer of scan_cleanup.
struct CleanupReport {
  KB_FIELDS(CleanupReport, (std::uint64_t, total), (std::vector<CleanCat>, categories))
};

// One build-product or dependency folder of scan_dev_junk.
struct DevJunk {
  KB_FIELDS(DevJunk, (std::string, path), (std::string, kind), (std::uint64_t, size))
};

// One entry of the undo journal removals.json.
struct RemovalEntry {
  KB_FIELDS(RemovalEntry, (std::string, original), (std::string, trashed), (std::string, name), (std::uint64_t, size),
            (std::uint64_t, ts))
};

// A journal entry as recent_removals shows it: whether it can be put back,
// and if not, why (reason is empty when recoverable).
struct RemovalView {
  KB_FIELDS(RemovalView, (std::string, original), (std::string, trashed), (std::string, name), (std::uint64_t, size),
            (std::uint64_t, ts), (bool, recoverable), (std::string, reason))
};

// One entry of the history cleanups.json, also an element of cleanup_history.
struct CleanupEvent {
  KB_FIELDS(CleanupEvent, (std::uint64_t, ts), (std::uint64_t, bytes))
};

// The answer of trash_info.
struct TrashInfo {
  KB_FIELDS(TrashInfo, (bool, available), (std::uint64_t, size), (std::uint64_t, count))
  // "Couldn't check — ~/.Trash can't be read. …" when the folders of ~/.Trash
  // could not all be read: size is then 0, never a short total. In memory
  // only, never written: for the summaries that take the size.
  std::optional<std::string> unmeasured{};
};

// One item of trash_items; location is "This Mac" or a volume's name.
struct TrashItem {
  KB_FIELDS(TrashItem, (std::string, name), (std::string, path), (std::uint64_t, size), (std::string, location))
};

// The answer of reclaimable_summary. snapshots is a count, not bytes, and is
// not part of total (junk + trash). snapshots_note is null when the
// snapshots were counted, else "Couldn't check — <why>" (snapshots is then
// 0 and counts nothing). note is null when every place behind junk and
// trash was read, else what was not ("Couldn't check — …": the safe
// categories' notes, the Trash's), and junk and trash then count only what
// could be read.
struct ReclaimSummary {
  KB_FIELDS(ReclaimSummary, (std::uint64_t, junk), (std::uint64_t, trash), (std::uint64_t, snapshots),
            (std::uint64_t, total), (std::uint64_t, free), (std::uint64_t, disk_total),
            (std::optional<std::string>, snapshots_note), (std::optional<std::string>, note))
};

}  // namespace kb
