// The safety rules of a removal, judged in one place for every purpose: one
// judge, made once per call, holds what the rules need (the protected
// folders, the program's own folders, where deletion may act, the canonical
// forms of the folders already met) and answers, for each path, either the
// entry the caller may act on or why the path stays.
//
// The rules are the ones numbered in cleaning/removal.h. Each purpose takes
// them in its own order and some of them only:
//   remove      delete_paths: rules 0 to 10, the entry walked on its
//               canonical path;
//   trash       move_to_trash: rules 0 to 4, then Skip::failed without a
//               canonical form or a last component, then rule 10;
//   cache_item  a Smart Care cache item: its folder must be the real folder
//               at the place its path names below ~/Library (else
//               Skip::linked_folder), then rules 2 and 3, rules 1 and 10 on
//               the entry's canonical form, and rules 5 to 9 on the entry
//               itself (a link is removed as itself, so it passes rule 4);
//   copy        a Smart Care copy: judged_copy, then rules 3, 1 (on both the
//               canonical form and the path as named) and 10.
// A judge reads nothing again once made, except the canonical forms it has
// not met yet.
//
//   auto judge = RemovalJudge::open("delete_paths");
//   if (!judge) return std::unexpected(judge.error());
//   auto v = judge->judge(Purpose::remove, path);
//   if (!v) hooks.skipped(path, v.error()); else act on v->canon, v->st
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cleaning/exclusions.h"

namespace kb {

// Why a path stayed where it was.
enum class Skip : std::uint8_t {
  nul_byte,          // rule 0
  protected_folder,  // rules 1 and 10
  no_status,         // rule 2
  other_owner,       // rule 3
  symlink,           // rule 4
  no_canonical,      // rule 5
  no_home,           // rule 6
  outside,           // rule 7
  home_itself,       // rule 8
  personal_folder,   // rule 9
  linked_folder,     // a Smart Care cache item whose folder is not the real one its path names
  not_a_copy,        // a Smart Care copy that is not a regular file strictly below a personal folder
  changed,           // the entry found on the way down is not the one judged
  already_gone,      // nothing was there when the removal reached it: it removed nothing
  failed,            // the removal or the move failed (or went in part)
};

std::string_view skip_name(Skip s);

// A move's refusal of a path with no last component ("/", "", "a/..").
inline constexpr std::string_view kMoveNoName = "sem nome";

// A path judged where it really lies: the path as the caller named it, the
// path the action walks from "/" (its canonical form; for an entry removed
// as itself, a Smart Care cache item that is a link, its real folder joined
// with its name), and the entry's own status (a final link not followed).
struct JudgedEntry {
  std::string path;
  std::string canon;
  struct stat st;
};

// Judges a path for a move: the error is kMoveNoName or the system's (a NUL
// byte is EINVAL, nothing there ENOENT).
std::expected<JudgedEntry, std::string> judge_for_move(const std::string& path);

// Where a Smart Care copy may be moved from: a regular file of its own (not
// a link) strictly below ~/Desktop, Documents, Downloads, Movies, Music or
// Pictures (home as given), also once every link on the way is resolved,
// with no ".." in its path. The entry is judged once and accepted on that
// judgement's canonical path, which is the path the move then walks:
// resolving the path a second time for the check would let a folder swapped
// for a link in between pass a file from elsewhere.
std::expected<JudgedEntry, Skip> judged_copy(const std::string& home, const std::string& path);

// Where deletion may act, worked out once per call from the home and
// temporary folders (rules 6 to 9).
class DeletionScope {
 public:
  DeletionScope();
  // Why the entry at this canonical location may not be deleted, if so.
  std::optional<Skip> refuse(const std::string& canon) const;

 private:
  std::optional<std::string> home_;    // canonical when possible
  std::string tmp_;                    // "" when none
  std::vector<std::string> personal_;  // lexical and real locations
};

// The canonical forms of the folders a call's paths lie in, each folder
// resolved once: a call that moves thousands of files from a few hundred
// folders resolves a few hundred paths. The form of an entry that is not a
// link is its folder's form joined with its name; "" when it cannot be
// computed.
class CanonicalFolders {
 public:
  std::string of(const std::string& path, const struct stat* own);
  // Resolves, on up to `threads` threads, the folders of the paths that of()
  // would resolve and has not met yet; own: each path's own status.
  void resolve(const std::vector<std::string>& paths, const std::vector<std::expected<struct stat, int>>& own,
               std::size_t threads);

 private:
  // Where the folder whose form stands for the path's ends (its last
  // slash), npos when the path's own form is resolved whole.
  static std::size_t folder_end(const std::string& path, const struct stat* own);
  static std::string folder(const std::string& path, std::size_t slash);

  std::unordered_map<std::string, std::string> folders_;
};

enum class Purpose : std::uint8_t { remove, trash, cache_item, copy };

class RemovalJudge {
 public:
  using Verdict = std::expected<JudgedEntry, Skip>;

  // Reads the protected folders; when that file cannot be used the error is
  // its refusal, also written to errors.log under context.
  static std::expected<RemovalJudge, std::string> open(std::string_view context);

  Verdict judge(Purpose purpose, const std::string& path);
  // judge() of each path, in order. For deletion and moves, which start
  // from each entry's own status, the statuses are read first, on up to
  // `threads` threads (the calling thread included); the rules then judge
  // them in order on the calling thread.
  std::vector<Verdict> judge_all(Purpose purpose, const std::vector<std::string>& paths, std::size_t threads);

  // The Smart Care run removes cache items between judgements: the folders
  // met so far are resolved again from the next one on.
  void forget_cache_folders() { cache_folders_.clear(); }

 private:
  explicit RemovalJudge(const std::vector<std::string>& protected_list);
  // Deletion and moves, from the entry's own status as read just before.
  Verdict judge_status(Purpose purpose, const std::string& path, const std::expected<struct stat, int>& st);
  Verdict common(const std::string& path, const std::expected<struct stat, int>& st);  // rules 0 to 4
  Verdict cache_item(const std::string& path);
  Verdict copy(const std::string& path);
  // Rule 10 on a canonical form.
  bool touches_own(std::string_view canon) const { return own_.touched_by_removal_of_canonical(canon); }

  ExclusionSet excl_;
  ExclusionSet own_;
  DeletionScope scope_;
  uid_t me_;
  std::optional<std::string> home_;
  std::optional<std::string> library_;       // ~/Library as HOME names it
  std::optional<std::string> real_library_;  // and its canonical form
  CanonicalFolders folders_;
  std::map<std::string, std::optional<std::string>> cache_folders_;  // a cache item's folder, real or none
};

}  // namespace kb
