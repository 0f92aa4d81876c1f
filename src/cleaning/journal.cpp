/*
 * Records moves to the Trash and puts items back, working through one shared StoredList. The
 * function given to its update edits the list in place, and what it returns comes back to the
 * caller. Single moves go through push_removal; a batch holds a journal_transaction and can build
 * its entries with removal_entry and make room with drop_gone_over_cap. An entry is identified by
 * its trashed path when a restore is asked for.
 */
#include "cleaning/journal.h"

#include <set>

#include "base/paths.h"
#include "base/sys.h"
#include "base/time.h"
#include "base/utf8.h"
#include "cleaning/stored_records.h"
#include "services/error_log.h"
#include "services/folders.h"
#include "services/stored_file.h"

namespace kb {

namespace {

// Each operation holds the journal's lock from its read to its write.
const StoredList<RemovalEntry> g_journal(removals_path, read_removal_entries);

// The original place is taken by anything at all, a dangling link included:
// putting an item back must never replace what is there.
constexpr const char* kTaken = "A file already exists at the original location";

}  // namespace

std::optional<std::string> removals_path() {
  auto dir = app_config_dir();
  if (!dir) return std::nullopt;
  return join_path(*dir, "removals.json");
}

std::vector<RemovalEntry> load_removals() { return g_journal.load(); }

void save_removals(const std::vector<RemovalEntry>& list) { g_journal.save(list); }

RemovalEntry removal_entry(const std::string& original, const std::string& trashed, std::uint64_t size) {
  RemovalEntry e;
  e.original = utf8_lossy(original);
  e.trashed = utf8_lossy(trashed);
  auto name = last_component(original);
  e.name = name ? utf8_lossy(*name) : std::string();
  e.size = size;
  e.ts = unix_seconds();
  return e;
}

JournalTransaction journal_transaction() { return g_journal.transaction(); }

// The text names both paths so that the item can still be found and moved back by hand. Without a
// home folder the journal's path is left empty in it.
void log_unjournalled_move(const std::string& original, const std::string& trashed, const std::string& why) {
  (void)log_error("undo journal", "Moved " + utf8_lossy(original) + " to " + utf8_lossy(trashed) +
                                      " but could not write the undo journal (" +
                                      utf8_lossy(removals_path().value_or("")) + "): " + why);
}

// With 503 entries the excess is 3, so at most three gone entries are marked. When fewer are gone
// the list stays above the cap, and the caller still has to cut it.
void drop_gone_over_cap(std::vector<RemovalEntry>& list, std::size_t fresh) {
  if (list.size() <= kMaxRemovals) return;
  std::size_t excess = list.size() - kMaxRemovals;
  std::vector<bool> gone(list.size(), false);
  // The test sees i before it is lowered, so the body runs from the last index down to fresh
  // itself, and not at all when fresh reaches the list's size.
  for (std::size_t i = list.size(); i-- > fresh && excess > 0;) {
    if (sys::exists(list[i].trashed, /*follow=*/false)) continue;
    gone[i] = true;
    --excess;
  }
  // Entries are only marked above and moved here, which keeps the indices valid during the walk
  // and the order newest first.
  std::vector<RemovalEntry> kept;
  kept.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!gone[i]) kept.push_back(std::move(list[i]));
  list = std::move(kept);
}

void push_removal(const std::string& original, const std::string& trashed, std::uint64_t size) {
  if (trashed.empty()) return;
  RemovalEntry e = removal_entry(original, trashed, size);
  auto written = g_journal.update_checked([&](std::vector<RemovalEntry>& list) {
    // The new entry goes to the front, so the resize below cuts the oldest one at the back.
    list.insert(list.begin(), std::move(e));
    if (list.size() > kMaxRemovals) list.resize(kMaxRemovals);
  });
  // The move has happened and cannot be undone from the Trash view: leave a
  // trace of where the item went.
  if (!written) log_unjournalled_move(original, trashed, written.error());
}

std::vector<RemovalView> recent_removals_impl() {
  return g_journal.update([](std::vector<RemovalEntry>& list) {
    std::vector<RemovalEntry> kept;
    std::vector<RemovalView> views;
    for (auto& e : list) {
      if (!sys::exists(e.trashed)) continue;
      // Filled before the entry is moved into kept, which would leave its texts unspecified.
      RemovalView v{e.original, e.trashed, e.name, e.size, e.ts, true, ""};
      if (sys::exists(e.original, /*follow=*/false)) {
        v.recoverable = false;
        v.reason = kTaken;
      }
      views.push_back(std::move(v));
      kept.push_back(std::move(e));
    }
    list = std::move(kept);
    return views;
  });
}

std::pair<std::uint64_t, std::uint64_t> restore_removals_impl(const std::vector<std::string>& trashed) {
  const std::set<std::string> wanted(trashed.begin(), trashed.end());

  // A requested path that matches no entry counts as neither restored nor failed. Entries that
  // were not asked for, and those that fail, stay in the journal, so a failed one can be tried
  // again.
  return g_journal.update([&](std::vector<RemovalEntry>& list) {
    std::uint64_t restored = 0, failed = 0;
    std::vector<RemovalEntry> kept;
    for (auto& e : list) {
      if (!wanted.contains(e.trashed)) {
        kept.push_back(std::move(e));
        continue;
      }
      if (!sys::exists(e.trashed) || sys::exists(e.original, /*follow=*/false)) {
        ++failed;
        kept.push_back(std::move(e));
        continue;
      }
      // The original folder may have gone since the move, and a rename needs the target's folder
      // to exist.
      if (auto parent = parent_path(e.original); parent && !parent->empty())
        (void)sys::make_dirs(std::string(*parent));  // a failure shows in the rename
      // Exclusive: an item that appeared at the original place meanwhile is
      // never replaced.
      if (!sys::rename_noreplace(e.trashed, e.original)) {
        ++failed;
        kept.push_back(std::move(e));
        continue;
      }
      ++restored;
    }
    list = std::move(kept);
    return std::pair<std::uint64_t, std::uint64_t>{restored, failed};
  });
}

// Only the record is emptied: the items themselves stay in the Trash.
Nothing clear_removals_impl() {
  g_journal.save({});
  return {};
}

}  // namespace kb
