// The walk of the duplicate and look-alike searches over an ordered list of
// starting paths.
//
// The starting paths are walked one after the other, in list order, each
// depth first with a folder before its contents and a folder's entries in
// the file system's order. Every entry passes pruned_walk_filter: links are
// neither reported nor followed, and hidden folders, libraries, bundles,
// build, package and cloud folders are neither reported nor entered (a
// starting path that is such a folder yields nothing). Entries that cannot
// be read are skipped and the walk goes on.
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
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "services/fs_walk.h"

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

 private:
  // True the first time a folder is met; false when it was entered before.
  bool first_visit(const WalkEntry& dir);

  std::vector<std::string> roots_;
  std::size_t next_root_ = 0;
  std::unique_ptr<DirWalk> walk_;
  std::set<std::pair<dev_t, ino_t>> entered_;
};

}  // namespace kb
