#include "cleaning/removal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_set>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "cleaning/journal.h"
#include "services/dir_size.h"
#include "services/home.h"
#include "services/work_share.h"

namespace kb {

namespace {

using Fd = UniqueFd;

// Anything at all, a dangling link included.
bool entry_exists_at(int dir, const std::string& name) { return sys::stat_at(dir, name.c_str()).has_value(); }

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
  if (!home) return std::unexpected(std::string(kMoveNoHome));
  TrashDir t{join_path(*home, ".Trash"), Fd()};
  (void)sys::make_dirs(t.path, 0700);  // a failure shows in the open
  auto home_canon = sys::canonical_path(*home);
  if (!home_canon) return std::unexpected(os_error(home_canon.error()));
  auto fd = sys::open_dir_nofollow(join_path(*home_canon, ".Trash"));
  if (!fd) return std::unexpected(os_error(fd.error()));
  t.fd = std::move(*fd);
  return t;
}

// Whether the entry called last in the open folder is still the one judged.
std::expected<void, std::string> checked_entry(const sys::Result<Fd>& folder, const JudgedEntry& j,
                                               const std::string& last) {
  // The canonical path was there a moment ago: a folder on it that cannot be
  // opened now without following a link was swapped or moved meanwhile,
  // whatever the errno of the step that failed.
  if (!folder) return std::unexpected(std::string(kMoveChanged));
  auto st = sys::stat_at(folder->get(), last.c_str());
  if (!st) return std::unexpected(os_error(st.error()));
  if (!sys::same_entry(*st, j.st) || S_ISLNK(st->st_mode)) return std::unexpected(std::string(kMoveChanged));
  return {};
}

// Opens the folder holding the judged entry and checks that the entry there
// is still the one judged; gives the entry's name in that folder.
std::expected<Fd, std::string> open_judged_parent(const JudgedEntry& j, std::string& last) {
  auto from = sys::open_parent_nofollow(j.canon, last);
  if (auto ok = checked_entry(from, j, last); !ok) return std::unexpected(std::move(ok.error()));
  return std::move(*from);
}

// The threads that read the statuses of a long batch, the calling thread
// included.
std::size_t status_threads() { return pool_threads(available_processors()); }

// How many items one task of such a reading takes.
constexpr std::size_t kItemsPerTask = 128;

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

std::expected<std::string, std::string> move_judged_to_trash(const JudgedEntry& j) {
  auto trash = open_trash();
  if (!trash) return std::unexpected(std::move(trash.error()));
  auto name = last_component(j.path);
  if (!name) return std::unexpected(std::string(kMoveNoName));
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
  std::unordered_set<std::string> named;
  for (const auto& e : list) named.insert(e.trashed);
  const auto taken = [&](const std::string& n) { return named.contains(utf8_lossy(join_path(trash->path, n))); };

  // Plan: each item gets a free name. Whether it is still the entry judged
  // is checked at its move (a batch may be larger than the descriptors a
  // process may hold open). Whether the Trash holds an item's own name is
  // looked up for all of them first, on several threads for a long batch.
  struct Plan {
    std::size_t item;
    std::string dest;
  };
  std::vector<std::optional<std::string_view>> names(items.size());
  std::vector<char> own_taken(items.size(), 0);
  for_each_index(items.size(), kItemsPerTask, status_threads(), [&](std::size_t i) {
    names[i] = last_component(items[i].entry.path);
    own_taken[i] = names[i] && entry_exists_at(trash->fd.get(), std::string(*names[i]));
  });
  std::vector<Plan> plans;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& name = names[i];
    if (!name) {
      out[i] = std::unexpected(std::string(kMoveNoName));
      continue;
    }
    std::string dest(*name);
    std::string in_trash = utf8_lossy(join_path(trash->path, dest));
    if (own_taken[i] || named.contains(in_trash)) {
      dest = free_trash_name(trash->fd.get(), *name, taken, false);
      in_trash = utf8_lossy(join_path(trash->path, dest));
    }
    named.insert(std::move(in_trash));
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
  bool on_disk = false;  // the file holds the list as it stands
  auto write = [&] {
    auto w = tx.write(kMaxRemovals);
    on_disk = w.has_value();
    if (!w && !write_error) write_error = w.error();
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
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return folder_of(x) < folder_of(y); });
  std::string open_folder;
  bool folder_open = false;
  sys::Result<Fd> folder = std::unexpected(EBADF);

  std::vector<std::size_t> failed;  // indexes into list
  for (std::size_t k : order) {
    Plan& p = plans[k];
    const std::size_t at = plans.size() - 1 - k;
    const JudgedEntry& j = items[p.item].entry;
    const auto name = *last_component(j.path);
    if (before_move) before_move(j.path);
    std::string last;
    if (!folder_open || folder_of(k) != open_folder) {
      folder = sys::open_parent_nofollow(j.canon, last);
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
      int err = rename_noreplace_at(folder->get(), last, trash->fd.get(), p.dest);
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
    for (auto it = failed.rbegin(); it != failed.rend(); ++it)
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
    on_disk = false;
  }
  if (list.size() > kMaxRemovals) list.resize(kMaxRemovals);
  // When every move went under its planned name the file already holds the
  // batch's final list (its first kMaxRemovals entries): writing it again
  // would only wait for the disk to take the renames.
  if (!on_disk) write();
  if (write_error)
    for (std::size_t i = 0; i < items.size(); ++i)
      if (out[i]) log_unjournalled_move(items[i].entry.path, *out[i], *write_error);
  return out;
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

std::expected<std::string, std::string> move_path_to_trash(const std::string& path) {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string(kMoveNoHome));
  (void)sys::make_dirs(join_path(*home, ".Trash"), 0700);
  auto j = judge_for_move(path);
  if (!j) return std::unexpected(std::move(j.error()));
  return move_judged_to_trash(*j);
}

std::expected<std::uint64_t, std::string> move_to_trash_core(const std::vector<std::string>& paths,
                                                             const RemovalHooks& hooks) {
  auto judge = RemovalJudge::open("move_to_trash");
  if (!judge) return std::unexpected(std::move(judge.error()));
  auto verdicts = judge->judge_all(Purpose::trash, paths, status_threads());
  std::vector<TrashMove> items;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    auto& j = verdicts[i];
    if (!j) {
      if (hooks.skipped) hooks.skipped(path, j.error());
      continue;
    }
    const std::uint64_t size =
        S_ISDIR(j->st.st_mode) ? dir_size_whole(path) : static_cast<std::uint64_t>(j->st.st_size);
    items.push_back(TrashMove{std::move(*j), size});
  }
  const auto results = move_items_to_trash(items, hooks.before_remove);
  std::uint64_t moved = 0;
  std::vector<Stayed> stayed;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (results[i]) {
      ++moved;
      continue;
    }
    const bool changed = results[i].error() == kMoveChanged;
    if (hooks.skipped) hooks.skipped(items[i].entry.path, changed ? Skip::changed : Skip::failed);
    if (!changed) stayed.push_back(Stayed{items[i].entry.path, results[i].error()});
  }
  if (auto failure = answer_stayed(kCouldntMove, stayed, moved == 0)) return std::unexpected(std::move(*failure));
  return moved;
}

}  // namespace kb
