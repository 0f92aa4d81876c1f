// The undo journal: removals.json in the application support folder, one
// compact JSON array of RemovalEntry, newest first, at most 500 entries.
//
// Every move to the Trash made on the user's behalf is written here, so the
// Trash view can list recent moves and put items back. Each operation reads
// the whole file, changes the list and writes it back atomically, one
// operation at a time, so no change is lost and no reader sees a part.
//
// A file the reader refuses counts as an empty journal; the next save keeps
// the refused file beside the new one as removals.json.unreadable.<n>
// instead of losing it (the five newest such copies stay). A failed write
// after a move is written to errors.log, since the move cannot be undone
// from the Trash view then.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "cleaning/records.h"
#include "services/records.h"
#include "services/stored_file.h"

namespace kb {

inline constexpr std::size_t kMaxRemovals = 500;

// <app_config_dir>/removals.json; none without a home folder.
std::optional<std::string> removals_path();

// The journal; empty when there is no path, the file cannot be read or the
// reader refuses its text.
std::vector<RemovalEntry> load_removals();
// Replaces the journal with the list; every failure is ignored.
void save_removals(const std::vector<RemovalEntry>& list);

// Records one move at the front of the journal (now as its time, the name
// from original's last component). Does nothing when trashed is empty.
void push_removal(const std::string& original, const std::string& trashed, std::uint64_t size);

// The entry push_removal would write for a move (time now).
RemovalEntry removal_entry(const std::string& original, const std::string& trashed, std::uint64_t size);

// Makes room in a list longer than kMaxRemovals before it is cut there:
// past its first `fresh` entries, those whose item is no longer in the Trash
// (emptied, put back by hand, or never moved by a batch that was killed)
// leave first, oldest first, so that such entries never push out one whose
// item can still be put back.
void drop_gone_over_cap(std::vector<RemovalEntry>& list, std::size_t fresh);

// A change of the journal that holds its lock across several writes: a
// batch of moves writes its entries before the first rename, so that no
// moved item is ever without its entry, even when the process is killed
// between two moves.
using JournalTransaction = StoredList<RemovalEntry>::Transaction;
JournalTransaction journal_transaction();

// Leaves a trace in errors.log of a move whose journal entry could not be
// written (it cannot be undone from the Trash view then).
void log_unjournalled_move(const std::string& original, const std::string& trashed, const std::string& why);

// The entries whose item is still in the Trash, with whether each can go
// back; entries whose item has gone are dropped from the file.
std::vector<RemovalView> recent_removals_impl();
// Puts the requested items back: [restored, failed].
std::pair<std::uint64_t, std::uint64_t> restore_removals_impl(const std::vector<std::string>& trashed);
// Empties the journal (the file then holds "[]").
Nothing clear_removals_impl();

}  // namespace kb
