// Removing the user's files: permanent deletion and moves to the Trash.
//
// Both commands take the paths chosen in a view and leave in place, silently
// and uncounted, every path that fails the safety rules:
//   1. removing it would touch a protected folder (it lies in one, or one
//      lies inside it);
//   2. its own status (a final link not followed) cannot be read;
//   3. it belongs to another user than the process's real user;
//   4. it is itself a symbolic link;
// and, for deletion only, judged on its canonical form:
//   5. the canonical form cannot be computed;
//   6. there is no home folder;
//   7. it lies neither in the home folder nor in the temporary folder;
//   8. it is the home folder itself (or a folder holding it);
//   9. it is, lies in or holds ~/Desktop, Documents, Downloads, Pictures,
//      Movies, Music, Library/Mobile Documents or Library/CloudStorage (also
//      where one of these folders really lies when it is a link).
//
// Deletion goes down from "/" along the canonical path one folder at a time
// without following links, checks that the entry found is the one judged,
// and removes a folder's content relative to open folder descriptors, never
// following a link. So a path swapped for a link between the check and the
// removal cannot make it remove anything elsewhere. Freed bytes are the
// lengths of the regular files actually removed, counted as they go.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/paths.h"  // last_component

namespace kb {

class Table;

// Numbers the clash names of moves into the Trash; starts at 0 each run.
inline std::atomic<std::uint64_t> TRASH_SEQ{0};

// Seams for tests.
struct RemovalHooks {
  // Called with each path that passed the rules, just before it is removed.
  std::function<void(const std::string&)> before_remove;
};

// Removes the paths that pass all nine rules: [items removed, bytes freed].
// A path counts as removed only when it is gone completely.
std::pair<std::uint64_t, std::uint64_t> delete_paths_core(const std::vector<std::string>& paths,
                                                          const RemovalHooks& hooks = {});

// Moves the paths that pass rules 1 to 4 into the Trash and writes each move
// to the undo journal: the number of items moved.
std::uint64_t move_to_trash_core(const std::vector<std::string>& paths);

// Renames one item into ~/.Trash (created when missing) under its own name,
// or under a clash name when that is taken; never replaces an entry there.
// The item's new full path, or "HOME ausente", "sem nome" or the rename's
// system error. Writes no journal entry.
std::expected<std::string, std::string> move_path_to_trash(const std::string& path);

// The name under which a clashing item goes into the Trash: the stem, a
// space, n, then the extension ("report.pdf", 3 -> "report 3.pdf"; a name
// whose only dot is its first character has no extension). Bytes that are
// not UTF-8 become U+FFFD.
std::string clash_name(std::string_view component, std::uint64_t n);

// Renames without ever replacing an entry at to: 0, or the errno (EEXIST
// when to is taken).
int rename_noreplace(const std::string& from, const std::string& to);

// delete_paths, move_to_trash
void register_removal_commands(Table& t);

}  // namespace kb
