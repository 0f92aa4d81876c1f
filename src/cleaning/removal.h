// Removing the user's files: permanent deletion and moves to the Trash.
//
// Both commands first read the protected folders; when that file is there
// but cannot be used they remove nothing and answer its refusal
// (exclusions.h). Then they leave in place, silently and uncounted, every
// path that fails the safety rules:
//   0. it holds a NUL byte (the system would act on the part before it);
//   1. removing it would touch a protected folder (it lies in one, or one
//      lies inside it);
//   2. its own status (a final link not followed) cannot be read;
//   3. it belongs to another user than the process's real user;
//   4. it is itself a symbolic link;
// and, for deletion only, judged on its canonical form:
//   5. the canonical form cannot be computed;
//   6. there is no home folder (a home folder that resolves to "/" counts as
//      none);
//   7. it lies neither in the home folder nor in the temporary folder (a
//      temporary folder that resolves to "/" counts as none);
//   8. it is the home folder itself (or a folder holding it);
//   9. it is, lies in or holds ~/Desktop, Documents, Downloads, Pictures,
//      Movies, Music, Library/Mobile Documents or Library/CloudStorage (also
//      where one of these folders really lies when it is a link);
// and, for both, judged on its canonical form (a move first needs one, and a
// last component, else the path stays as failed):
//  10. removing it would touch one of the program's own folders (its
//      application support folder, its log folder), which counts as a
//      protected folder.
// One judge holds these rules for every purpose (cleaning/removal_rules.h).
//
// Deletion goes down from "/" along the canonical path one folder at a time
// without following links, checks that the entry found is the one judged,
// and removes a folder's content relative to open folder descriptors, never
// following a link, with its subfolders shared among a bounded pool of
// workers that hold at most a few dozen descriptors each however deep the
// tree (cleaning/tree_removal.h). A move to the Trash goes down the same way to the folder holding the
// item and renames relative to it, never replacing an entry in the Trash. So
// a path swapped for a link between the check and the removal cannot make
// either remove anything elsewhere. Freed bytes are the lengths of the
// regular files actually removed, counted as they go; the size a move
// records is measured whole, whatever stop request is raised.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/paths.h"  // last_component
#include "cleaning/removal_rules.h"

namespace kb {

// Numbers the clash names of moves into the Trash; starts at 0 each run.
inline std::atomic<std::uint64_t> TRASH_SEQ{0};

// Seams for tests.
struct RemovalHooks {
  // Called with each path that passed the rules: deletion just before it
  // removes it, a move after measuring it and before renaming it.
  std::function<void(const std::string&)> before_remove;
  // Called with each path left in place and why.
  std::function<void(const std::string&, Skip)> skipped;
};

// Removes the paths that pass all the rules: [items removed, bytes freed].
// A path that passed them but that the system would not let go (answer_stayed):
// when nothing was removed, the answer is the failure naming it (with the
// folder that could not be listed, where that is why); else the progress
// slot names it.
// A path counts as removed only when it is gone completely, and only when
// this removal found it there: one judged and then gone before its removal
// reached it (removed by someone else, or its folder swapped meanwhile for
// one without it) is skipped as Skip::already_gone. The bytes freed are the
// lengths of the regular files this removal unlinked, never a size judged or
// measured before. The error is the protected folders' refusal (nothing was
// removed then).
std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> delete_paths_core(
    const std::vector<std::string>& paths, const RemovalHooks& hooks = {});

// Moves the paths that pass rules 0 to 4 and 10 into the Trash and writes
// each move to the undo journal: the number of items moved, or the protected
// folders' refusal (nothing was moved then). Paths whose move the system
// refused (a Trash that cannot be written, another volume) are told as
// answer_stayed says, with the system's error as why.
std::expected<std::uint64_t, std::string> move_to_trash_core(const std::vector<std::string>& paths,
                                                             const RemovalHooks& hooks = {});

// Moves exactly the entry judged into ~/.Trash: it is reached from "/" along
// its canonical path without following links and must still be the same
// entry (same device and inode, not turned into a link), else kMoveChanged.
// Never replaces an entry in the Trash. Writes no journal entry.
std::expected<std::string, std::string> move_judged_to_trash(const JudgedEntry& j);

// One item of a journalled move: the entry judged and the size to record.
struct TrashMove {
  JudgedEntry entry;
  std::uint64_t size = 0;
};

// Moves the items into the Trash in order, each move recorded in the undo
// journal as push_removal would (newest first, at most 500 entries). The
// journal is held locked for the whole batch and written before the first
// rename with every planned move, again when a name had to change, and once
// at the end without the moves that failed, when any did: a kill at any
// point leaves no moved item without its entry (an entry whose item never
// went is dropped at the next listing). A name that an entry still names is
// never given to a new move. Where the Trash holds a batch's own names is
// looked up on several threads for a long batch. before_move is called with
// each item's path just before its rename. One result per item: its path in
// the Trash, or why it stayed.
std::vector<std::expected<std::string, std::string>> move_items_to_trash(
    const std::vector<TrashMove>& items, const std::function<void(const std::string&)>& before_move = {});

// Renames one item into ~/.Trash (created when missing, 0700) under its own
// name, or under a clash name when that is taken; never replaces an entry
// there. The item is reached from "/" along its canonical path without
// following links. The item's new full path, or kMoveNoHome, kMoveNoName,
// kMoveChanged or the system error. Writes no journal entry.
std::expected<std::string, std::string> move_path_to_trash(const std::string& path);

// Removes the entry called name in the folder at parent (an absolute
// canonical path, reached from "/" without following links) when it is still
// the entry judged (same device and inode, same owner, not turned into or
// out of a link): a folder with everything below it, a symbolic link as the
// link itself (what it points to is never touched), anything else as a file.
// A removal never crosses onto another device than the entry's own: a volume
// mounted below a folder stays whole, and that folder then stays too; an
// entry that is itself a mount (the root of one, or on another device than
// its folder) is not touched and counts as failed.
// Adds to bytes the lengths of the regular files removed, also when a folder
// could only be removed in part. Adds nothing to the progress count: its
// caller counts the files while measuring the entry. Nothing when the entry
// is gone completely; Skip::already_gone when nothing was there any more
// (nothing was removed); Skip::changed when it is not the one judged;
// Skip::failed otherwise.
std::optional<Skip> remove_judged_entry(const std::string& parent, const std::string& name, const struct stat& judged,
                                        std::uint64_t& bytes);

// Many judged entries removed at once, each as remove_judged_entry removes
// it, on a bounded pool of workers; a folder is measured as it goes, as
// dir_size measures it (adding to the progress count as dir_size does), so
// that it is read only once. The folder holding an entry is reached from "/"
// without following links once for a run of entries added one after the
// other from the same folder; each entry is checked against the one judged
// just before it goes, as remove_judged_entry checks it.
//
//   EntryRemovals removals;
//   const std::size_t at = removals.add(real_parent, name, judged);
//   removals.wait();
//   if (!removals.result(at).why) freed += removals.result(at).measured;
class EntryRemovals {
 public:
  struct Result {
    std::optional<Skip> why;     // nothing: the entry is gone completely (already_gone: it was gone before)
    std::uint64_t bytes = 0;     // the lengths of the regular files this removal unlinked
    std::uint64_t measured = 0;  // for a folder, what dir_size counted of it; else 0
  };
  EntryRemovals();
  ~EntryRemovals();
  EntryRemovals(const EntryRemovals&) = delete;
  EntryRemovals& operator=(const EntryRemovals&) = delete;

  // Queues the removal of the entry called name in the folder at parent (an
  // absolute canonical path); gives the place of its result.
  std::size_t add(const std::string& parent, const std::string& name, const struct stat& judged);
  // Waits until every entry added so far is done; the next entry's folder is
  // reached from "/" again.
  void wait();
  // The result of an entry added before the last wait().
  Result result(std::size_t at) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The item found at the path on the way down is not the one that was judged
// (it was swapped meanwhile).
inline constexpr std::string_view kMoveChanged = "the item changed before it could be moved";

// A move's refusal when there is no home folder to hold the Trash.
inline constexpr std::string_view kMoveNoHome = "HOME ausente";

// A path that passed the rules but stayed because the system refused to
// remove or move it, and why when that is known ("" otherwise).
struct Stayed {
  std::string path;
  std::string why;
};

// The action with the first path in the place of "{}" ("Couldn't remove
// {}", "Couldn't move {} to the Trash"), then " — <why>" when it is known,
// then " (and N more items)" when several stayed, and a full stop.
inline constexpr std::string_view kCouldntRemove = "Couldn't remove {}";
inline constexpr std::string_view kCouldntMove = "Couldn't move {} to the Trash";
std::string stayed_text(std::string_view action, const std::vector<Stayed>& stayed);

// What a removal command answers of the paths that stayed: nothing when none
// did; when nothing at all was done (none removed or moved, no byte freed),
// its failure, stayed_text; otherwise the counts stand, and the progress slot
// (scan_skipped) is told how many stayed, with stayed_text as its sentence.
std::optional<std::string> answer_stayed(std::string_view action, const std::vector<Stayed>& stayed, bool nothing_done);

// The name under which a clashing item goes into the Trash: the stem, a
// space, n, then the extension ("report.pdf", 3 -> "report 3.pdf"; a name
// whose only dot is its first character has no extension). Bytes that are
// not UTF-8 become U+FFFD.
std::string clash_name(std::string_view component, std::uint64_t n);

}  // namespace kb
