// The freed-space history: cleanups.json in the application support folder,
// one compact JSON array of CleanupEvent, oldest first, at most 500 events,
// one event per permanent cleaning action the page reports.
//
// record_cleanup reads the whole file, appends and writes it back atomically,
// one call at a time, so two reports at once never lose an event. A file the
// reader refuses counts as empty; the next save keeps it beside the new one
// as cleanups.json.unreadable.<n> (the five newest such copies stay).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "cleaning/records.h"
#include "services/records.h"

namespace kb {

inline constexpr std::size_t kMaxCleanups = 500;

// <app_config_dir>/cleanups.json; none without a home folder.
std::optional<std::string> cleanups_path();

// The history in file order; empty when there is no path, the file cannot be
// read or the reader refuses its text.
std::vector<CleanupEvent> load_cleanups();
// Replaces the history with the list; every failure is ignored.
void save_cleanups(const std::vector<CleanupEvent>& list);

// Appends {now, bytes}, keeping the newest 500 events.
Nothing record_cleanup(std::uint64_t bytes);

}  // namespace kb
