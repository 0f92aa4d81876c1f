#include "cleaning/journal.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>

#include "cleaning/removal.h"
#include "cleaning/stored_file.h"
#include "cleaning/stored_records.h"
#include "commands/table.h"
#include "base/utf8.h"
#include "shell/folders.h"

namespace kb {

namespace {

// Held by each operation from its read to its write.
std::mutex g_journal_mutex;

using Loaded = StoredList<RemovalEntry>;

Loaded load_unlocked() { return load_stored_list<RemovalEntry>(removals_path(), read_removal_entries); }

void save_unlocked(const std::vector<RemovalEntry>& list, bool keep_old) { save_stored_list(removals_path(), list, keep_old); }

bool exists_following(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Anything at all, a dangling link included: putting an item back must never
// replace what is there.
bool entry_exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

constexpr const char* kTaken = "A file already exists at the original location";

}  // namespace

std::optional<std::string> removals_path() {
  auto dir = app_config_dir();
  if (!dir) return std::nullopt;
  return join_path(*dir, "removals.json");
}

std::vector<RemovalEntry> load_removals() {
  std::lock_guard lock(g_journal_mutex);
  return load_unlocked().list;
}

void save_removals(const std::vector<RemovalEntry>& list) {
  std::lock_guard lock(g_journal_mutex);
  save_unlocked(list, false);
}

void push_removal(const std::string& original, const std::string& trashed, std::uint64_t size) {
  if (trashed.empty()) return;
  RemovalEntry e;
  e.original = utf8_lossy(original);
  e.trashed = utf8_lossy(trashed);
  auto name = last_component(original);
  e.name = name ? utf8_lossy(*name) : std::string();
  e.size = size;
  e.ts = unix_seconds();

  std::lock_guard lock(g_journal_mutex);
  Loaded j = load_unlocked();
  j.list.insert(j.list.begin(), std::move(e));
  if (j.list.size() > kMaxRemovals) j.list.resize(kMaxRemovals);
  save_unlocked(j.list, j.refused);
}

std::vector<RemovalView> recent_removals_impl() {
  std::lock_guard lock(g_journal_mutex);
  Loaded j = load_unlocked();
  std::vector<RemovalEntry> kept;
  std::vector<RemovalView> views;
  for (auto& e : j.list) {
    if (!exists_following(e.trashed)) continue;
    RemovalView v{e.original, e.trashed, e.name, e.size, e.ts, true, ""};
    if (entry_exists(e.original)) {
      v.recoverable = false;
      v.reason = kTaken;
    }
    views.push_back(std::move(v));
    kept.push_back(std::move(e));
  }
  save_unlocked(kept, j.refused);
  return views;
}

std::pair<std::uint64_t, std::uint64_t> restore_removals_impl(const std::vector<std::string>& trashed) {
  const std::set<std::string> wanted(trashed.begin(), trashed.end());
  std::uint64_t restored = 0, failed = 0;

  std::lock_guard lock(g_journal_mutex);
  Loaded j = load_unlocked();
  std::vector<RemovalEntry> kept;
  for (auto& e : j.list) {
    if (!wanted.contains(e.trashed)) {
      kept.push_back(std::move(e));
      continue;
    }
    if (!exists_following(e.trashed) || entry_exists(e.original)) {
      ++failed;
      kept.push_back(std::move(e));
      continue;
    }
    std::error_code ec;
    auto parent = std::filesystem::path(e.original).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // Exclusive: an item that appeared at the original place meanwhile is
    // never replaced.
    if (rename_noreplace(e.trashed, e.original) != 0) {
      ++failed;
      kept.push_back(std::move(e));
      continue;
    }
    ++restored;
  }
  save_unlocked(kept, j.refused);
  return {restored, failed};
}

Nothing clear_removals_impl() {
  std::lock_guard lock(g_journal_mutex);
  save_unlocked({}, false);
  return {};
}

void register_journal_commands(Table& t) {
  t.long_("clear_removals", clear_removals_impl);
  t.long_("recent_removals", recent_removals_impl);
  t.long_("restore_removals", restore_removals_impl, Arg<std::vector<std::string>>{"trashed"});
}

}  // namespace kb
