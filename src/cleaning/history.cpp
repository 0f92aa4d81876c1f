#include "cleaning/history.h"

#include <cerrno>
#include <chrono>
#include <mutex>

#include "cleaning/stored_file.h"
#include "cleaning/stored_records.h"
#include "commands/table.h"
#include "shell/folders.h"

namespace kb {

namespace {

// Held by each call from its read to its write.
std::mutex g_history_mutex;

using Loaded = StoredList<CleanupEvent>;

Loaded load_unlocked() { return load_stored_list<CleanupEvent>(cleanups_path(), read_cleanup_events); }

void save_unlocked(const std::vector<CleanupEvent>& list, bool keep_old) { save_stored_list(cleanups_path(), list, keep_old); }

}  // namespace

std::optional<std::string> cleanups_path() {
  auto dir = app_config_dir();
  if (!dir) return std::nullopt;
  return join_path(*dir, "cleanups.json");
}

std::vector<CleanupEvent> load_cleanups() {
  std::lock_guard lock(g_history_mutex);
  return load_unlocked().list;
}

void save_cleanups(const std::vector<CleanupEvent>& list) {
  std::lock_guard lock(g_history_mutex);
  save_unlocked(list, false);
}

Nothing record_cleanup(std::uint64_t bytes) {
  if (bytes == 0) return {};
  std::lock_guard lock(g_history_mutex);
  Loaded h = load_unlocked();
  h.list.push_back(CleanupEvent{unix_seconds(), bytes});
  if (h.list.size() > kMaxCleanups) h.list.erase(h.list.begin(), h.list.end() - kMaxCleanups);
  save_unlocked(h.list, h.refused);
  return {};
}

void register_history_commands(Table& t) {
  t.long_("cleanup_history", [] { return load_cleanups(); });
  // Nothing freed: answered from the task without reading or writing.
  t.long_with_shortcut(
      "record_cleanup",
      [](std::uint64_t bytes) -> std::optional<Answer> {
        if (bytes == 0) return Answer::json("null");
        return std::nullopt;
      },
      record_cleanup, Arg<std::uint64_t>{"bytes"});
}

}  // namespace kb
