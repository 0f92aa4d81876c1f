/*
 * Decides whether each path may be removed or moved, and answers with either the entry, carrying
 * its canonical path and status, or the reason it stays. Deletion and moves go through common()
 * and then part in judge_status(); cache items and copies each follow a chain of their own.
 * Judging fills two folder caches held in the judge, without a lock, so one judge must not be used
 * from two threads at once. The worker threads of judge_all() fill slots of their own, and the
 * verdicts are reached afterwards on the calling thread.
 */
#include "cleaning/removal_rules.h"

#include <cerrno>
#include <unordered_set>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/sys_process.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/path_checks.h"
#include "services/work_share.h"

namespace kb {

namespace {

// A folder the rules name that resolves to "/" would let them admit
// everything: it counts as no folder.
bool is_root(const std::string& dir) { return path_within("/", dir); }

// Compares whole components, so "/a/../b" is caught and "/a..b" is not.
bool has_dotdot(std::string_view path) {
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (path.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

std::string_view skip_name(Skip s) {
  switch (s) {
    case Skip::nul_byte: return "NUL byte";
    case Skip::protected_folder: return "protected folder";
    case Skip::no_status: return "no status";
    case Skip::other_owner: return "other owner";
    case Skip::symlink: return "symbolic link";
    case Skip::no_canonical: return "no canonical form";
    case Skip::no_home: return "no home folder";
    case Skip::outside: return "outside home and temporary folder";
    case Skip::home_itself: return "home folder itself";
    case Skip::personal_folder: return "personal folder";
    case Skip::linked_folder: return "folder not the real one";
    case Skip::not_a_copy: return "not a copy in a personal folder";
    case Skip::changed: return "changed after the checks";
    case Skip::already_gone: return "gone before the removal";
    case Skip::failed: return "removal failed";
  }
  return "?";
}

// For a path that is a link, st describes the link while canon leads to its target, so a caller
// must look at st before acting on canon.
std::expected<JudgedEntry, std::string> judge_for_move(const std::string& path) {
  if (!last_component(path)) return std::unexpected(std::string(kMoveNoName));
  auto st = sys::stat(path, false);
  if (!st) return std::unexpected(os_error(st.error()));
  auto canon = sys::canonical_path(path);
  if (!canon) return std::unexpected(os_error(canon.error()));
  return JudgedEntry{path, std::move(*canon), *st};
}

std::expected<JudgedEntry, Skip> judged_copy(const std::string& home, const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(Skip::nul_byte);
  if (has_dotdot(path)) return std::unexpected(Skip::not_a_copy);
  for (auto name : kPersonalFolders) {
    const std::string folder = join_path(home, name);
    // Strictly below: with home /h, /h/Music is within the folder but the folder is also within
    // it, so it is passed over, while /h/Music/a.mp3 goes on.
    if (!path_within(path, folder) || path_within(folder, path)) continue;
    auto j = judge_for_move(path);
    if (!j) return std::unexpected(Skip::no_status);
    if (!S_ISREG(j->st.st_mode)) return std::unexpected(S_ISLNK(j->st.st_mode) ? Skip::symlink : Skip::not_a_copy);
    // The test above compared names only. If /h/Documents/x links to /v, /h/Documents/x/a.pdf
    // resolves to /v/a.pdf, and its parent /v is outside the real folder. The personal folder is
    // resolved as well, so one that is itself a link still matches.
    auto real_parent = parent_path(j->canon);
    auto real_folder = sys::canonical_path(folder);
    if (!real_parent || !real_folder || !path_within(*real_parent, *real_folder))
      return std::unexpected(Skip::not_a_copy);
    return std::move(*j);
  }
  return std::unexpected(Skip::not_a_copy);
}

DeletionScope::DeletionScope() {
  auto h = home_dir();
  if (!h) return;
  std::string canon_home = canonical_or_same(*h);
  // Without a usable home, home_ stays unset and refuse() turns down every path, those in the
  // temporary folder included.
  if (is_root(canon_home)) return;
  home_ = std::move(canon_home);
  tmp_ = canonical_or_same(temp_folder());
  if (is_root(tmp_)) tmp_.clear();
  std::vector<std::string_view> guarded = kPersonalFolders;
  // Added to a copy of the list, so these two are guarded against deletion but do not become
  // places judged_copy() accepts files from.
  guarded.insert(guarded.end(), {"Library/Mobile Documents", "Library/CloudStorage"});
  for (std::string_view rel : guarded) {
    std::string p = join_path(*home_, rel);
    // A personal folder that is a link still protects where it really is.
    if (auto real = sys::canonical_path(p); real && *real != p) personal_.push_back(*real);
    personal_.push_back(std::move(p));
  }
}

std::optional<Skip> DeletionScope::refuse(const std::string& canon) const {
  if (canon.empty()) return Skip::no_canonical;
  if (!home_) return Skip::no_home;
  if (!path_within(canon, *home_) && !path_within(canon, tmp_)) return Skip::outside;
  // Stops the folders above home as well as home: with the temporary folder /t and home /t/u,
  // removing /t passes the test above and would take home along.
  if (path_within(*home_, canon)) return Skip::home_itself;
  // Neither inside a personal folder nor above one: removing ~/Library
  // would take Library/Mobile Documents with it.
  for (const auto& p : personal_)
    if (paths_overlap(canon, p)) return Skip::personal_folder;
  return std::nullopt;
}

// Gives the last slash only when the folder's form plus the last name is the entry's form:
// "/h/a/b" gives 4. A link, an unread status, a trailing slash or a last "." or ".." breaks that,
// so the answer is npos, as it is for a name with no slash.
std::size_t CanonicalFolders::folder_end(const std::string& path, const struct stat* own) {
  const bool plain = own && !S_ISLNK(own->st_mode) && !path.empty() && path.back() != '/' &&
                     path.find("/./") == std::string::npos && path.find("/../") == std::string::npos &&
                     !path.ends_with("/.") && !path.ends_with("/..") && path != "." && path != "..";
  return plain ? path.rfind('/') : std::string::npos;
}

std::string CanonicalFolders::folder(const std::string& path, std::size_t slash) {
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string CanonicalFolders::of(const std::string& path, const struct stat* own) {
  const auto slash = folder_end(path, own);
  if (slash == std::string::npos) return sys::canonical_path(path).value_or("");
  const std::string dir = folder(path, slash);
  auto it = folders_.find(dir);
  // A folder that cannot be resolved is stored as an empty form, so the failure is kept and not
  // tried again for its other entries.
  if (it == folders_.end()) it = folders_.emplace(dir, sys::canonical_path(dir).value_or("")).first;
  if (it->second.empty()) return "";
  return join_path(it->second, std::string_view(path).substr(slash + 1));
}

// own must hold one result for each path, at the same index. The map is read before the threads
// start and filled after they finish; the threads write only to forms, each index its own string.
void CanonicalFolders::resolve(const std::vector<std::string>& paths, const std::vector<sys::Result<struct stat>>& own,
                               std::size_t threads) {
  std::vector<std::string> dirs;
  std::unordered_set<std::string> met;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto slash = folder_end(paths[i], own[i] ? &*own[i] : nullptr);
    if (slash == std::string::npos) continue;
    std::string dir = folder(paths[i], slash);
    if (!folders_.contains(dir) && met.insert(dir).second) dirs.push_back(std::move(dir));
  }
  std::vector<std::string> forms(dirs.size());
  constexpr std::size_t kFoldersPerTask = 16;
  for_each_index(dirs.size(), kFoldersPerTask, threads,
                 [&](std::size_t i) { forms[i] = sys::canonical_path(dirs[i]).value_or(""); });
  for (std::size_t i = 0; i < dirs.size(); ++i) folders_.emplace(std::move(dirs[i]), std::move(forms[i]));
}

std::expected<RemovalJudge, std::string> RemovalJudge::open(std::string_view context) {
  auto list = load_exclusions_logged(context);
  if (!list) return std::unexpected(std::move(list.error()));
  return RemovalJudge(*list);
}

RemovalJudge::RemovalJudge(const std::vector<std::string>& protected_list)
    : excl_(protected_list), own_(own_folders()), me_(sys::user_id()), home_(home_dir()) {
  if (home_) {
    library_ = join_path(*home_, "Library");
    // If Library cannot be resolved, real_library_ stays unset and every cache item is refused as
    // linked_folder.
    if (auto real = sys::canonical_path(*library_)) real_library_ = std::move(*real);
  }
}

RemovalJudge::Verdict RemovalJudge::judge(Purpose purpose, const std::string& path) {
  switch (purpose) {
    case Purpose::remove:
    case Purpose::trash: return judge_status(purpose, path, sys::stat(path, false));
    case Purpose::cache_item: return cache_item(path);
    case Purpose::copy: return copy(path);
  }
  return std::unexpected(Skip::failed);
}

std::vector<RemovalJudge::Verdict> RemovalJudge::judge_all(Purpose purpose, const std::vector<std::string>& paths,
                                                           std::size_t threads) {
  std::vector<Verdict> out;
  out.reserve(paths.size());
  if (purpose != Purpose::remove && purpose != Purpose::trash) {
    for (const auto& path : paths) out.push_back(judge(purpose, path));
    return out;
  }
  // The statuses and the folders' canonical forms take walks of whole
  // paths, the most of what judging a path costs: a long list reads them
  // on several threads.
  constexpr std::size_t kStatusesPerTask = 128;
  std::vector<sys::Result<struct stat>> st(paths.size());
  for_each_index(paths.size(), kStatusesPerTask, threads, [&](std::size_t i) { st[i] = sys::stat(paths[i], false); });
  // Needs the statuses, which tell links apart, and must precede the loop, where common() would
  // otherwise resolve each new folder on this thread.
  folders_.resolve(paths, st, threads);
  for (std::size_t i = 0; i < paths.size(); ++i) out.push_back(judge_status(purpose, paths[i], st[i]));
  return out;
}

RemovalJudge::Verdict RemovalJudge::judge_status(Purpose purpose, const std::string& path,
                                                 const sys::Result<struct stat>& st) {
  auto j = common(path, st);
  if (!j) return j;
  if (purpose == Purpose::remove) {
    if (auto why = scope_.refuse(j->canon)) return std::unexpected(*why);
    // The program's own folders (journal, history, error log) go with no
    // cleanup.
    if (touches_own(j->canon)) return std::unexpected(Skip::protected_folder);
    return j;
  }
  // Moves do not ask scope_, so a missing canonical form has to be caught here, before
  // touches_own() judges it.
  if (j->canon.empty() || !last_component(path)) return std::unexpected(Skip::failed);
  if (touches_own(j->canon)) return std::unexpected(Skip::protected_folder);
  return j;
}

// The canonical form is taken once, first, and is what the protected folders
// judge and what the removal walks.
RemovalJudge::Verdict RemovalJudge::common(const std::string& path, const sys::Result<struct stat>& st) {
  if (path.find('\0') != std::string::npos) return std::unexpected(Skip::nul_byte);
  JudgedEntry j{path, folders_.of(path, st ? &*st : nullptr), {}};
  // Asked before the status is looked at: an entry with no canonical form is judged by its name,
  // so a protected path answers protected_folder even when its status could not be read.
  if (j.canon.empty() ? excl_.touched_by_removal_of(path) : excl_.touched_by_removal_of_canonical(j.canon))
    return std::unexpected(Skip::protected_folder);
  if (!st) return std::unexpected(Skip::no_status);
  if (st->st_uid != me_) return std::unexpected(Skip::other_owner);
  // A link's canon is where its target lies, so letting one past would have the caller act on the
  // target.
  if (S_ISLNK(st->st_mode)) return std::unexpected(Skip::symlink);
  j.st = *st;
  return j;
}

// An item listed from a real folder: its folder, resolved, is where its path
// names it below ~/Library, so no link on the way (a Caches folder linked to
// "." or into iCloud Drive) can lead the run elsewhere.
RemovalJudge::Verdict RemovalJudge::cache_item(const std::string& path) {
  auto name = last_component(path);
  auto parent = parent_path(path);
  std::optional<std::string> real_parent;
  if (name && parent && real_library_) {
    const std::string folder(*parent);
    auto it = cache_folders_.find(folder);
    if (it == cache_folders_.end()) {
      std::optional<std::string> real;
      const auto rel = relative_within(folder, *library_);
      auto canon = sys::canonical_path(folder);
      // With /h/Library resolving to /v/Library, the folder /h/Library/Caches must resolve to
      // /v/Library/Caches; anything else leaves real empty. That answer is remembered as well,
      // until forget_cache_folders().
      if (rel && canon && *canon == (rel->empty() ? *real_library_ : join_path(*real_library_, *rel)))
        real = std::move(*canon);
      it = cache_folders_.emplace(folder, std::move(real)).first;
    }
    real_parent = it->second;
  }
  if (!real_parent) return std::unexpected(Skip::linked_folder);
  JudgedEntry j{path, join_path(*real_parent, *name), {}};
  auto st = sys::stat(j.canon, false);
  // Its canonical form: its folder's joined with its name, unless it is a
  // link (or a name that is no entry of its own).
  const bool plain = st && !S_ISLNK(st->st_mode) && *name != "." && *name != "..";
  const std::string canon = plain ? j.canon : canonical_or_same(j.canon);
  if (!st) return std::unexpected(Skip::no_status);
  if (st->st_uid != me_) return std::unexpected(Skip::other_owner);
  // For a link, canon is its target, so a link leading into a protected folder stays, though only
  // the link would have gone.
  if (excl_.touched_by_removal_of_canonical(canon) || touches_own(canon))
    return std::unexpected(Skip::protected_folder);
  // What goes is the entry itself, a link as a link: the scope judges it.
  if (auto why = scope_.refuse(j.canon)) return std::unexpected(*why);
  j.st = *st;
  return j;
}

RemovalJudge::Verdict RemovalJudge::copy(const std::string& path) {
  if (!home_) return std::unexpected(Skip::no_home);
  auto j = judged_copy(*home_, path);
  if (!j) return j;
  // The owner is asked before the protected folders here, the reverse of common(), so another
  // user's file in a protected folder answers other_owner.
  if (j->st.st_uid != me_) return std::unexpected(Skip::other_owner);
  if (excl_.touched_by_removal_of(j->canon) || excl_.touched_by_removal_of(path) ||
      own_.touched_by_removal_of(j->canon))
    return std::unexpected(Skip::protected_folder);
  return j;
}

}  // namespace kb
