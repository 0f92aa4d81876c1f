#include "cleaning/removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <set>
#include <unordered_map>
#include <algorithm>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "cleaning/exclusions.h"
#include "cleaning/journal.h"
#include "cleaning/tree_removal.h"
#include "services/progress.h"
#include "services/folders.h"
#include "services/fs_walk.h"
#include "services/home.h"
#include "services/path_checks.h"
#include "services/sys_path.h"

namespace kb {

// The engine works on descriptors on purpose (opening from "/" without
// following links, re-checking each entry against what was judged): it uses
// the descriptor-relative calls of base/sys.h.

namespace {

using Fd = UniqueFd;

bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A path judged by rules 0 to 4: its canonical form (empty when it cannot
// be computed) and the entry's own status.
struct Judged {
  std::string canon;
  struct stat st;
};

// The canonical forms of the folders a call's paths lie in, each folder
// resolved once: a call that moves thousands of files from a few hundred
// folders resolves a few hundred paths. The form of an entry that is not a
// link is its folder's form joined with its name.
class CanonicalFolders {
 public:
  std::string of(const std::string& path, const struct stat* own) {
    const bool plain = own && !S_ISLNK(own->st_mode) && !path.empty() && path.back() != '/' &&
                       path.find("/./") == std::string::npos && path.find("/../") == std::string::npos &&
                       !path.ends_with("/.") && !path.ends_with("/..") && path != "." && path != "..";
    const auto slash = path.rfind('/');
    if (!plain || slash == std::string::npos) return sys::canonical_path(path).value_or("");
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    auto it = folders_.find(folder);
    if (it == folders_.end()) it = folders_.emplace(folder, sys::canonical_path(folder).value_or("")).first;
    if (it->second.empty()) return "";
    return join_path(it->second, std::string_view(path).substr(slash + 1));
  }

 private:
  std::unordered_map<std::string, std::string> folders_;
};

// Rules 0 to 4, common to both commands. The canonical form is taken once,
// first, and is what the protected folders judge and what the removal walks.
std::optional<Judged> passes_common_rules(const std::string& path, const ExclusionSet& excl,
                                          const RemovalHooks& hooks, CanonicalFolders& folders) {
  auto skip = [&](Skip why) -> std::optional<Judged> {
    if (hooks.skipped) hooks.skipped(path, why);
    return std::nullopt;
  };
  if (path.find('\0') != std::string::npos) return skip(Skip::nul_byte);
  auto st = sys::stat(path, false);
  Judged j;
  j.canon = folders.of(path, st ? &*st : nullptr);
  if (j.canon.empty() ? excl.touched_by_removal_of(path) : excl.touched_by_removal_of_canonical(j.canon))
    return skip(Skip::protected_folder);
  if (!st) return skip(Skip::no_status);
  if (st->st_uid != ::getuid()) return skip(Skip::other_owner);
  if (S_ISLNK(st->st_mode)) return skip(Skip::symlink);
  j.st = *st;
  return j;
}

// A folder the rules name that resolves to "/" would let them admit
// everything: it counts as no folder.
bool is_root(const std::string& dir) { return path_within("/", dir); }

// Opens the folder holding the last component of an absolute canonical path,
// one component at a time from "/" and never following a link; gives the
// last component's name too.
Fd open_parent(const std::string& canon, std::string& last) {
  auto dir = sys::open_parent_nofollow(canon, last);
  return dir ? std::move(*dir) : Fd();
}

// Opens an absolute canonical folder path the same way.
Fd open_dir_nofollow(const std::string& canon) {
  std::string last;
  Fd parent = open_parent(canon, last);
  if (!parent.ok()) return Fd();
  auto dir = sys::open_dir_path_at(parent.get(), last.c_str());
  return dir ? std::move(*dir) : Fd();
}

// The removal of one judged entry through the tree removal: nothing when it
// went completely, else why not.
std::optional<Skip> remove_with(TreeRemover& remover, Fd dir, const std::string& name, const struct stat& judged,
                                TreeOptions options, std::uint64_t& bytes) {
  TreeOutcome out;
  remover.remove(std::make_shared<const UniqueFd>(std::move(dir)), name, judged, options, out);
  remover.wait();
  bytes += out.bytes;
  switch (out.end) {
    case TreeOutcome::End::gone: return std::nullopt;
    case TreeOutcome::End::changed: return Skip::changed;
    case TreeOutcome::End::failed: break;
  }
  return Skip::failed;
}

// Removes one admitted path through its canonical form: a plain entry, never
// a link. Nothing when the entry is gone completely, else why not.
std::optional<Skip> remove_admitted(TreeRemover& remover, const std::string& canon, const struct stat& judged,
                                    std::uint64_t& bytes) {
  std::string last;
  Fd parent = open_parent(canon, last);
  if (!parent.ok()) return Skip::changed;
  return remove_with(remover, std::move(parent), last, judged, {.links = false, .counting = TreeCounting::ticks},
                     bytes);
}

// Anything at all, a dangling link included.
bool entry_exists_at(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Renames from_dir/from to to_dir/to without ever replacing an entry there:
// 0, or the errno (EEXIST when to is taken).
int rename_noreplace_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  auto moved = sys::rename_noreplace_at(from_dir, from, to_dir, to);
  return moved ? 0 : moved.error();
}

// The Trash folder of a move: its path as HOME names it, and the folder
// opened from "/" along the home folder's canonical path without following
// links (created first when missing, 0700: the items moved there stay the
// user's alone).
struct TrashDir {
  std::string path;
  Fd fd;
};

std::expected<TrashDir, std::string> open_trash() {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("HOME ausente"));
  TrashDir t{join_path(*home, ".Trash"), Fd()};
  (void)sys::make_dirs(t.path, 0700);  // a failure shows in the open
  auto home_canon = sys::canonical_path(*home);
  if (!home_canon) return std::unexpected(os_error(home_canon.error()));
  errno = 0;
  t.fd = open_dir_nofollow(join_path(*home_canon, ".Trash"));
  if (!t.fd.ok()) return std::unexpected(os_error(errno != 0 ? errno : ENOENT));
  return t;
}

// Opens the folder holding the judged entry and checks that the entry there
// is still the one judged; gives the entry's name in that folder.
// Whether the entry called last in the open folder is still the one judged.
std::expected<void, std::string> checked_entry(const Fd& folder, const JudgedEntry& j, const std::string& last) {
  // The canonical path was there a moment ago: a folder on it that cannot be
  // opened now without following a link was swapped or moved meanwhile.
  if (!folder.ok()) return std::unexpected(std::string(kMoveChanged));
  struct stat st;
  if (::fstatat(folder.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(os_error(errno));
  if (!same_entry(st, j.st) || S_ISLNK(st.st_mode)) return std::unexpected(std::string(kMoveChanged));
  return {};
}

std::expected<Fd, std::string> open_judged_parent(const JudgedEntry& j, std::string& last) {
  Fd from = open_parent(j.canon, last);
  if (auto ok = checked_entry(from, j, last); !ok) return std::unexpected(std::move(ok.error()));
  return from;
}

// The first name for an item called name that nothing in the Trash holds and
// taken() refuses: its own name, else clash names.
template <class Taken>
std::string free_trash_name(int trash, std::string_view name, const Taken& taken, bool own_first) {
  std::string dest(name);
  if (own_first && !entry_exists_at(trash, dest) && !taken(dest)) return dest;
  for (;;) {
    dest = clash_name(name, TRASH_SEQ.fetch_add(1));
    if (!entry_exists_at(trash, dest) && !taken(dest)) return dest;
  }
}

}  // namespace

std::expected<JudgedEntry, std::string> judge_for_move(const std::string& path) {
  if (!last_component(path)) return std::unexpected(std::string("sem nome"));
  if (path.find('\0') != std::string::npos) return std::unexpected(os_error(EINVAL));
  auto st = sys::stat(path, false);
  if (!st) return std::unexpected(os_error(st.error()));
  auto canon = sys::canonical_path(path);
  if (!canon) return std::unexpected(os_error(canon.error()));
  return JudgedEntry{path, std::move(*canon), *st};
}

std::expected<std::string, std::string> move_judged_to_trash(const JudgedEntry& j) {
  auto trash = open_trash();
  if (!trash) return std::unexpected(std::move(trash.error()));
  auto name = last_component(j.path);
  if (!name) return std::unexpected(std::string("sem nome"));
  std::string last;
  auto from = open_judged_parent(j, last);
  if (!from) return std::unexpected(std::move(from.error()));
  const auto never = [](const std::string&) { return false; };
  bool own_first = true;
  for (;;) {
    std::string dest = free_trash_name(trash->fd.get(), *name, never, own_first);
    int err = rename_noreplace_at(from->get(), last, trash->fd.get(), dest);
    if (err == 0) return join_path(trash->path, dest);
    if (err != EEXIST) return std::unexpected(os_error(err));
    own_first = false;  // another move took the name first
  }
}

std::vector<std::expected<std::string, std::string>> move_items_to_trash(
    const std::vector<TrashMove>& items, const std::function<void(const std::string&)>& before_move) {
  using Result = std::expected<std::string, std::string>;
  std::vector<Result> out(items.size(), Result(std::unexpected(std::string())));
  if (items.empty()) return out;
  auto trash = open_trash();
  if (!trash) {
    for (auto& r : out) r = std::unexpected(trash.error());
    return out;
  }

  auto tx = journal_transaction();
  auto& list = tx.list();
  // The Trash names the journal holds: an entry written before a killed
  // move still names its place, which no other item may then take.
  std::set<std::string> named;
  for (const auto& e : list) named.insert(e.trashed);
  const auto taken = [&](const std::string& n) { return named.contains(utf8_lossy(join_path(trash->path, n))); };

  // Plan: each item gets a free name. Whether it is still the entry judged
  // is checked at its move (a batch may be larger than the descriptors a
  // process may hold open).
  struct Plan {
    std::size_t item;
    std::string dest;
  };
  std::vector<Plan> plans;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto name = last_component(items[i].entry.path);
    if (!name) {
      out[i] = std::unexpected(std::string("sem nome"));
      continue;
    }
    std::string dest = free_trash_name(trash->fd.get(), *name, taken, true);
    named.insert(utf8_lossy(join_path(trash->path, dest)));
    plans.push_back(Plan{i, std::move(dest)});
  }

  // The entries go in first, the last move the newest, as one push per move
  // would leave them. Plan k's entry sits at index plans.size() - 1 - k.
  std::vector<RemovalEntry> front;
  front.reserve(plans.size());
  for (auto it = plans.rbegin(); it != plans.rend(); ++it)
    front.push_back(removal_entry(items[it->item].entry.path, join_path(trash->path, it->dest), items[it->item].size));
  list.insert(list.begin(), std::make_move_iterator(front.begin()), std::make_move_iterator(front.end()));
  // The entries of a batch killed before its moves still stand for items
  // that never left: over the cap they go before any entry of a moved item.
  drop_gone_over_cap(list, front.size());
  std::optional<std::string> write_error;
  auto write = [&] {
    if (auto w = tx.write(kMaxRemovals); !w && !write_error) write_error = w.error();
  };
  write();

  // The names are planned, so the renames may go folder by folder: each
  // folder is reached from "/" once, and every item in it is checked
  // against the entry judged before it goes.
  std::vector<std::size_t> order(plans.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  auto folder_of = [&](std::size_t k) {
    const std::string& canon = items[plans[k].item].entry.canon;
    return std::string_view(canon).substr(0, canon.rfind('/'));
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return folder_of(x) < folder_of(y); });
  std::string open_folder;
  bool folder_open = false;
  Fd folder;

  std::vector<std::size_t> failed;  // indexes into list
  for (std::size_t k : order) {
    Plan& p = plans[k];
    const std::size_t at = plans.size() - 1 - k;
    const JudgedEntry& j = items[p.item].entry;
    const auto name = *last_component(j.path);
    if (before_move) before_move(j.path);
    std::string last;
    if (!folder_open || folder_of(k) != open_folder) {
      folder = open_parent(j.canon, last);
      open_folder = folder_of(k);
      folder_open = true;
    } else {
      last = j.canon.substr(j.canon.rfind('/') + 1);
    }
    auto from = checked_entry(folder, j, last);
    if (!from) {
      out[p.item] = std::unexpected(std::move(from.error()));
      failed.push_back(at);
      continue;
    }
    for (;;) {
      int err = rename_noreplace_at(folder.get(), last, trash->fd.get(), p.dest);
      if (err == 0) {
        out[p.item] = join_path(trash->path, p.dest);
        break;
      }
      if (err != EEXIST) {
        out[p.item] = std::unexpected(os_error(err));
        failed.push_back(at);
        break;
      }
      // Something else took the name since the plan: the entry follows the
      // item to a new name before it goes.
      p.dest = free_trash_name(trash->fd.get(), name, taken, false);
      named.insert(utf8_lossy(join_path(trash->path, p.dest)));
      list[at].trashed = utf8_lossy(join_path(trash->path, p.dest));
      write();
    }
  }
  if (!failed.empty()) {
    std::sort(failed.begin(), failed.end());
    for (auto it = failed.rbegin(); it != failed.rend(); ++it) list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  if (list.size() > kMaxRemovals) list.resize(kMaxRemovals);
  write();
  if (write_error)
    for (std::size_t i = 0; i < items.size(); ++i)
      if (out[i]) log_unjournalled_move(items[i].entry.path, *out[i], *write_error);
  return out;
}


DeletionScope::DeletionScope() {
  auto h = home_dir();
  if (!h) return;
  std::string canon_home = canonical_or_same(*h);
  if (is_root(canon_home)) return;
  home_ = std::move(canon_home);
  tmp_ = canonical_or_same(temp_folder());
  if (is_root(tmp_)) tmp_.clear();
  for (const char* rel : {"Desktop", "Documents", "Downloads", "Pictures", "Movies", "Music",
                          "Library/Mobile Documents", "Library/CloudStorage"}) {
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
  if (path_within(*home_, canon)) return Skip::home_itself;
  // Neither inside a personal folder nor above one: removing ~/Library
  // would take Library/Mobile Documents with it.
  for (const auto& p : personal_)
    if (paths_overlap(canon, p)) return Skip::personal_folder;
  return std::nullopt;
}

std::string clash_name(std::string_view component, std::uint64_t n) {
  // ".." is a name of its own, not a stem "." with an empty extension.
  const auto ext = component == ".." ? std::nullopt : extension(component);
  std::string out = utf8_lossy(ext ? file_stem(component) : component);
  out += ' ';
  out += std::to_string(n);
  if (ext) {
    out += '.';
    out += utf8_lossy(*ext);
  }
  return out;
}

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
    case Skip::changed: return "changed after the checks";
    case Skip::failed: return "removal failed";
  }
  return "?";
}

int rename_noreplace(const std::string& from, const std::string& to) {
  auto moved = sys::rename_noreplace(from, to);
  return moved ? 0 : moved.error();
}

std::optional<Skip> remove_judged_entry(const std::string& parent, const std::string& name,
                                        const struct stat& judged, std::uint64_t& bytes) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return Skip::changed;
  Fd dir = open_dir_nofollow(parent);
  if (!dir.ok()) return Skip::changed;
  // Its caller measured the entry first, and counted its files then.
  TreeRemover remover(available_processors());
  return remove_with(remover, std::move(dir), name, judged, {.links = true, .counting = TreeCounting::bytes}, bytes);
}

struct EntryRemovals::State {
  TreeRemover remover{available_processors()};
  std::deque<TreeOutcome> outs;              // one per entry queued, in order
  std::vector<std::optional<Skip>> refused;  // one per entry; set when it was never queued
  std::vector<std::size_t> out_of;           // the entry's place in outs
  std::string folder;                        // the folder of the last entry queued
  std::shared_ptr<const UniqueFd> folder_fd;
};

EntryRemovals::EntryRemovals() : state_(std::make_unique<State>()) {}
EntryRemovals::~EntryRemovals() = default;

std::size_t EntryRemovals::add(const std::string& parent, const std::string& name, const struct stat& judged) {
  State& s = *state_;
  const std::size_t at = s.refused.size();
  s.refused.emplace_back();
  s.out_of.push_back(0);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    s.refused[at] = Skip::changed;
    return at;
  }
  if (!s.folder_fd || s.folder != parent) {
    s.folder_fd.reset();
    Fd dir = open_dir_nofollow(parent);
    if (!dir.ok()) {
      s.refused[at] = Skip::changed;
      return at;
    }
    s.folder = parent;
    s.folder_fd = std::make_shared<const UniqueFd>(std::move(dir));
  }
  s.out_of[at] = s.outs.size();
  s.remover.remove(s.folder_fd, name, judged, {.links = true, .counting = TreeCounting::measure},
                   s.outs.emplace_back());
  return at;
}

void EntryRemovals::wait() {
  state_->remover.wait();
  state_->folder_fd.reset();
}

EntryRemovals::Result EntryRemovals::result(std::size_t at) const {
  const State& s = *state_;
  if (s.refused[at]) return Result{s.refused[at]};
  const TreeOutcome& out = s.outs[s.out_of[at]];
  Result r{std::nullopt, out.bytes, out.measured};
  if (out.end == TreeOutcome::End::changed) r.why = Skip::changed;
  if (out.end == TreeOutcome::End::failed) r.why = Skip::failed;
  return r;
}

std::expected<std::string, std::string> move_path_to_trash(const std::string& path) {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("HOME ausente"));
  (void)sys::make_dirs(join_path(*home, ".Trash"), 0700);
  auto j = judge_for_move(path);
  if (!j) return std::unexpected(std::move(j.error()));
  return move_judged_to_trash(*j);
}

std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> delete_paths_core(
    const std::vector<std::string>& paths, const RemovalHooks& hooks) {
  auto list = load_exclusions_logged("delete_paths");
  if (!list) return std::unexpected(std::move(list.error()));
  const ExclusionSet excl(*list);
  const ExclusionSet own(own_folders());
  CanonicalFolders folders;
  const DeletionScope scope;
  TreeRemover remover(available_processors());
  std::uint64_t removed = 0, freed = 0;
  for (const auto& path : paths) {
    auto j = passes_common_rules(path, excl, hooks, folders);
    if (!j) continue;
    if (auto why = scope.refuse(j->canon)) {
      if (hooks.skipped) hooks.skipped(path, *why);
      continue;
    }
    // The program's own folders (journal, history, error log) go with no
    // cleanup.
    if (own.touched_by_removal_of_canonical(j->canon)) {
      if (hooks.skipped) hooks.skipped(path, Skip::protected_folder);
      continue;
    }
    if (hooks.before_remove) hooks.before_remove(path);
    std::uint64_t bytes = 0;
    if (auto why = remove_admitted(remover, j->canon, j->st, bytes)) {
      if (hooks.skipped) hooks.skipped(path, *why);
    } else {
      ++removed;
    }
    // What went is freed, also when a folder could only be removed in part.
    freed += bytes;
  }
  return std::pair{removed, freed};
}

std::expected<std::uint64_t, std::string> move_to_trash_core(const std::vector<std::string>& paths,
                                                             const RemovalHooks& hooks) {
  auto list = load_exclusions_logged("move_to_trash");
  if (!list) return std::unexpected(std::move(list.error()));
  const ExclusionSet excl(*list);
  const ExclusionSet own(own_folders());
  CanonicalFolders folders;
  std::vector<TrashMove> items;
  for (const auto& path : paths) {
    auto j = passes_common_rules(path, excl, hooks, folders);
    if (!j) continue;
    if (j->canon.empty() || !last_component(path)) {
      if (hooks.skipped) hooks.skipped(path, Skip::failed);
      continue;
    }
    if (own.touched_by_removal_of_canonical(j->canon)) {
      if (hooks.skipped) hooks.skipped(path, Skip::protected_folder);
      continue;
    }
    const std::uint64_t size =
        S_ISDIR(j->st.st_mode) ? dir_size_whole(path) : static_cast<std::uint64_t>(j->st.st_size);
    items.push_back(TrashMove{JudgedEntry{path, std::move(j->canon), j->st}, size});
  }
  const auto results = move_items_to_trash(items, hooks.before_remove);
  std::uint64_t moved = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (results[i]) {
      ++moved;
    } else if (hooks.skipped) {
      hooks.skipped(items[i].entry.path, results[i].error() == kMoveChanged ? Skip::changed : Skip::failed);
    }
  }
  return moved;
}

}  // namespace kb
