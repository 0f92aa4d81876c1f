/*
 * Keeps the freed-space history in one shared StoredList, so loading, replacing and appending all
 * work on the file that cleanups_path names.
 */
#include "cleaning/history.h"

#include "base/time.h"
#include "cleaning/stored_records.h"
#include "services/folders.h"
#include "services/stored_file.h"

namespace kb {

namespace {

// Each call holds the history's lock from its read to its write.
const StoredList<CleanupEvent> g_history(cleanups_path, read_cleanup_events);

}  // namespace

std::optional<std::string> cleanups_path() {
  auto dir = app_config_dir();
  if (!dir) return std::nullopt;
  return join_path(*dir, "cleanups.json");
}

std::vector<CleanupEvent> load_cleanups() { return g_history.load(); }

void save_cleanups(const std::vector<CleanupEvent>& list) { g_history.save(list); }

Nothing record_cleanup(std::uint64_t bytes) {
  // An action that freed nothing leaves no event.
  if (bytes == 0) return {};
  g_history.update([&](std::vector<CleanupEvent>& list) {
    list.push_back(CleanupEvent{unix_seconds(), bytes});
    // The list is oldest first, so the surplus is at the front: 501 events lose the first.
    if (list.size() > kMaxCleanups) list.erase(list.begin(), list.end() - kMaxCleanups);
  });
  return {};
}

}  // namespace kb
