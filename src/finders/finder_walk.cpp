#include "finders/finder_walk.h"

#include <sys/stat.h>

namespace kb {

FinderWalk::FinderWalk(std::vector<std::string> roots) : roots_(std::move(roots)) {}

FinderWalk::~FinderWalk() = default;

bool FinderWalk::first_visit(const WalkEntry& dir) {
  struct stat st;
  // A folder whose identity cannot be read is entered: its listing fails
  // or succeeds on its own.
  if (!dir.stat(st)) return true;
  return entered_.emplace(st.st_dev, st.st_ino).second;
}

const WalkEntry* FinderWalk::next() {
  for (;;) {
    if (!walk_) {
      if (next_root_ >= roots_.size()) return nullptr;
      walk_ = std::make_unique<DirWalk>(roots_[next_root_++]);
    }
    const WalkEntry* e = walk_->next();
    if (!e) {
      walk_.reset();
      continue;
    }
    if (e->is_error()) continue;
    if (e->depth() == 0 && e->via_link()) {
      // A starting link: walk the folder it names under the link's path,
      // unless the link's own name is one the searches never enter. The
      // link itself is not reported.
      if (!e->is_dir() || is_pruned_scan_dir(*e) || !first_visit(*e)) walk_->skip_dir();
      continue;
    }
    if (!pruned_walk_filter(*e)) {
      walk_->skip_dir();
      continue;
    }
    if (e->is_dir() && !first_visit(*e)) {
      walk_->skip_dir();
      continue;
    }
    return e;
  }
}

}  // namespace kb
