// The walk of the duplicate and look-alike searches over an ordered list of
// starting paths.
//
// The starting paths are walked one after the other, in list order, each
// depth first with a folder before its contents and a folder's entries in
// the file system's order. Every entry passes pruned_walk_filter: links are
// neither reported nor followed, and hidden folders, libraries, bundles,
// build, package and cloud folders are neither reported nor entered (a
// starting path that is such a folder yields nothing). Entries that cannot
// be read are skipped and the walk goes on; the folders among them that
// could not be read are counted (unread()).
//
// Two rules of this walk beyond the filter:
//   - A starting path that is a symbolic link to a folder: the link's own
//     name is tested with is_pruned_scan_dir; when it passes, the link itself
//     is not reported but the folder's contents are walked, under the path as
//     given ("Pictures/x.jpg", not the link target's path).
//   - A folder this walk has already entered (same device and inode: a bind
//     mount, a personal folder linking into another, a starting path listed
//     twice) is neither reported nor entered again, so no file is met twice
//     through two folder paths. Hard links to one file are still two names.
//
//   FinderWalk w(roots);
//   while (const WalkEntry* e = w.next()) {
//     if (!scan_tick()) return {};
//     if (e->is_file()) ...
//   }
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "services/fs_walk.h"
#include "services/walk_filters.h"

namespace kb {

class FinderWalk {
 public:
  explicit FinderWalk(std::vector<std::string> roots);
  ~FinderWalk();
  FinderWalk(const FinderWalk&) = delete;
  FinderWalk& operator=(const FinderWalk&) = delete;

  // The next reported entry (never an error item), nullptr at the end. Valid
  // until the next call.
  const WalkEntry* next();

  // The folders met so far that could not be read, the starting paths apart.
  const UnreadFolders& unread() const { return unread_; }

 private:
  // True the first time a folder is met; false when it was entered before.
  bool first_visit(const WalkEntry& dir);

  std::vector<std::string> roots_;
  std::size_t next_root_ = 0;
  std::unique_ptr<DirWalk> walk_;
  std::set<std::pair<dev_t, ino_t>> entered_;
  UnreadFolders unread_;
};

// The same walk spread over several threads, for searches that spend most of
// their time on the walk itself (a metadata read per file).
//
// Folders are shared out among `threads` walking threads (the calling thread
// is one of them): a thread walks its folder depth first and hands a
// subfolder to a thread with nothing to do. Every entry FinderWalk(roots)
// would report is given to visit(worker, entry) on the thread that met it
// (worker numbers 0..threads-1, one per thread, for state of the caller's
// own); visit says whether the entry is kept, under a token of the caller's,
// or whether the walk stops. idle(worker) runs on a thread whenever it runs
// out of folders, and last before it ends.
//
// The answer holds the kept tokens in the order FinderWalk reports their
// entries, or nothing after a stop. A folder met twice (same device and
// inode) counts where the walk order meets it first, as in FinderWalk; the
// other copy is left out of the answer, although, when the later copy was
// reached first, it may have been visited already. Listings and metadata
// reads go as in FinderWalk (relative to open folders); a folder is handed
// over by its path, and only while that path is shorter than 2048 bytes
// (deeper, the thread that met it walks it on). An exception thrown by visit
// stops the walk and is thrown again here once every thread has ended.
//
//   auto order = parallel_finder_walk(roots, 8, [&](unsigned w, const WalkEntry& e) {
//     if (!e.is_file()) return WalkVisit{};
//     return WalkVisit::keep(remember(w, e));
//   });
struct WalkVisit {
  enum class What : std::uint8_t { skip, keep, stop };
  What what = What::skip;
  std::uintptr_t token = 0;
  static WalkVisit keep(std::uintptr_t token) { return {What::keep, token}; }
  static WalkVisit stop() { return {What::stop, 0}; }
};

using ParallelVisit = std::function<WalkVisit(unsigned worker, const WalkEntry& e)>;

std::optional<std::vector<std::uintptr_t>> parallel_finder_walk(const std::vector<std::string>& roots, unsigned threads,
                                                                const ParallelVisit& visit,
                                                                const std::function<void(unsigned worker)>& idle = {},
                                                                UnreadFolders* unread = nullptr);

}  // namespace kb
