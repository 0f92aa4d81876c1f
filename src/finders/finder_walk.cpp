#include "finders/finder_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "base/os_error.h"
#include "finders/walk_order.h"
#include "services/work_share.h"

namespace kb {

FinderWalk::FinderWalk(std::vector<std::string> roots) : roots_(std::move(roots)), unread_(roots_.size()) {}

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
    if (e->is_error()) {
      unread_.add(*e, next_root_ - 1);
      continue;
    }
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

// ---------------------------------------------------------------------------
// parallel_finder_walk
//
// Each walking job fills a segment: the entries it met in its own walk order,
// a handed-off folder standing as one item that points to the segment of its
// contents. A position is (segment, item index); the top segment holds one
// item per starting path. Walk order is recovered by reading the segments
// depth first, and two positions are ordered by lifting both to a common
// segment.

namespace {

struct Segment;

struct Item {
  std::uintptr_t token = 0;
  std::unique_ptr<Segment> child;  // a handed-off folder's contents
  std::size_t depth = 0;           // depth in the job's own walk
  bool kept = false;
  bool folder = false;
  // A folder (or the rest of one) the walk could not read, placed inside
  // it: it counts unless the folder is dropped as met again.
  bool unread = false;
};

// A segment's items are touched by its own job only, until the walk ends.
struct Segment : WalkSegment {
  std::vector<Item> items;
};

class ParallelWalk {
 public:
  ParallelWalk(const std::vector<std::string>& roots, unsigned threads, const ParallelVisit& visit,
               const std::function<void(unsigned)>& idle)
      : visit_(visit),
        unread_(roots.size()),
        share_(
            std::max(1u, threads), WorkOrder::oldest_first, [this](Job& job, unsigned w) { walk_job(w, job); }, idle) {
    top_.items.resize(roots.size());
    for (std::size_t r = 0; r < roots.size(); ++r) {
      top_.items[r].folder = true;  // as far as dropping goes
      top_.items[r].child = std::make_unique<Segment>();
      Segment& s = *top_.items[r].child;
      s.parent = &top_;
      s.at = r;
      s.level = 1;
      share_.push(Job{&s, roots[r], r, 0, 0, false});
    }
  }

  std::optional<std::vector<std::uintptr_t>> run() {
    share_.start();
    share_.drain();  // throws what visit or idle threw
    share_.close();  // every thread's last idle() is over
    unread_.below = 0;
    in_walk_order([&](const Item& it) { unread_.below += it.unread; });
    if (share_.stopped()) return std::nullopt;
    std::vector<std::uintptr_t> out;
    in_walk_order([&](const Item& it) {
      if (it.kept) out.push_back(it.token);
    });
    return out;
  }

  const UnreadFolders& unread() const { return unread_; }

 private:
  static constexpr std::size_t kNoRoot = static_cast<std::size_t>(-1);

  struct Job {
    Segment* seg;
    std::string path;
    std::size_t root;  // index of the starting path, kNoRoot for a handed-off folder
    dev_t dev;
    ino_t ino;
    bool id_known;
  };
  using Position = std::pair<const Segment*, std::size_t>;

  // Records the folder at (seg, index) as entered, unless a copy earlier in
  // walk order was: false then. A later copy recorded before loses its place
  // (it is dropped from the answer with all it holds).
  bool claim(dev_t dev, ino_t ino, const Segment* seg, std::size_t index) {
    std::lock_guard lock(claims_mu_);
    auto [it, fresh] = claims_.try_emplace({dev, ino}, Position{seg, index});
    if (fresh) return true;
    Position& held = it->second;
    if (!comes_before(seg, index, held.first, held.second)) return false;
    dropped_.insert(held);
    held = Position{seg, index};
    return true;
  }

  // Whether a folder just met goes to another thread: while some thread
  // waits for one.
  bool hand_off_wanted() const { return share_.waiting() > share_.queued(); }

  // Gives the entry to visit; false when the walk is to stop.
  bool report(unsigned w, const WalkEntry& e, Item& item) {
    WalkVisit v = visit_(w, e);
    if (v.what == WalkVisit::What::stop) {
      share_.stop();
      return false;
    }
    if (v.what == WalkVisit::What::keep) {
      item.kept = true;
      item.token = v.token;
    }
    return true;
  }

  void walk_job(unsigned w, Job& job) {
    Segment& seg = *job.seg;
    DirWalk walk(job.path);
    const WalkEntry* e = walk.next();
    if (!e) return;
    if (e->is_error()) {
      // A handed-off folder that can no longer be reached (no search
      // permission on the way) is one the walk could not read, as when the
      // walk enters it; one that went is nothing to read.
      if (job.root == kNoRoot && !gone_or_replaced(e->error())) {
        Item& mark = seg.items.emplace_back();
        mark.depth = 1;
        mark.unread = true;
      }
      return;
    }
    if (job.root != kNoRoot) {
      // The starting path, as FinderWalk takes it.
      Item& top = top_.items[job.root];
      struct stat st;
      if (e->depth() == 0 && e->via_link()) {
        if (!e->is_dir() || is_pruned_scan_dir(*e)) return;
        if (e->stat(st) && !claim(st.st_dev, st.st_ino, &top_, job.root)) return;
      } else {
        if (!pruned_walk_filter(*e)) return;
        if (e->is_dir() && e->stat(st) && !claim(st.st_dev, st.st_ino, &top_, job.root)) return;
        if (!report(w, *e, top) || !e->is_dir()) return;
      }
    } else {
      // A handed-off folder, already reported: it must still be that folder.
      struct stat st;
      if (!e->is_dir() || e->via_link()) return;
      if (job.id_known && (!e->stat(st) || st.st_dev != job.dev || st.st_ino != job.ino)) return;
    }
    while ((e = walk.next())) {
      if (share_.stopped()) return;
      if (e->is_error()) {
        if (!e->is_unread_folder()) continue;
        // A starting folder that could not be listed is its root's (each
        // job writes its own). Any other, a handed-off folder's own failure
        // included, is an item inside the folder, so that it is not counted
        // when another thread met that folder earlier in walk order.
        if (job.root != kNoRoot && e->depth() == 0) {
          unread_.roots[job.root] = e->error();
        } else {
          Item& mark = seg.items.emplace_back();
          mark.depth = e->depth() + 1;
          mark.unread = true;
        }
        continue;
      }
      if (!pruned_walk_filter(*e)) {
        walk.skip_dir();
        continue;
      }
      const std::size_t index = seg.items.size();
      struct stat st;
      bool id_known = false;
      if (e->is_dir()) {
        id_known = e->stat(st);
        if (id_known && !claim(st.st_dev, st.st_ino, &seg, index)) {
          walk.skip_dir();
          continue;
        }
      }
      Item& item = seg.items.emplace_back();
      item.depth = e->depth();
      item.folder = e->is_dir();
      if (!report(w, *e, item)) return;
      if (!e->is_dir()) {
        if (!item.kept) seg.items.pop_back();  // nothing to place
        continue;
      }
      if (!hand_off_wanted()) continue;
      auto path = hand_off_path(*e);
      if (!path) continue;
      auto child = std::make_unique<Segment>();
      child->parent = &seg;
      child->at = index;
      child->level = seg.level + 1;
      Segment* target = child.get();
      item.child = std::move(child);
      walk.skip_dir();
      share_.push(Job{target, std::move(*path), kNoRoot, id_known ? st.st_dev : 0, id_known ? st.st_ino : 0, id_known});
    }
  }

  // Gives f every item in walk order, dropped folders and their contents
  // left out.
  template <class F>
  void in_walk_order(F&& visit) const {
    struct Frame {
      const Segment* seg;
      std::size_t next;
      std::size_t skip_below;  // inside a dropped folder: skip items deeper than this
    };
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<Frame> stack{{&top_, 0, kNone}};
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.seg->items.size()) {
        stack.pop_back();
        continue;
      }
      const std::size_t index = f.next++;
      const Item& it = f.seg->items[index];
      if (f.skip_below != kNone && it.depth > f.skip_below) continue;
      f.skip_below = kNone;
      if (it.folder && dropped_.count({f.seg, index})) {
        f.skip_below = it.depth;
        continue;
      }
      visit(it);
      if (it.child) stack.push_back({it.child.get(), 0, kNone});
    }
  }

  const ParallelVisit& visit_;
  Segment top_;

  std::mutex claims_mu_;
  std::map<std::pair<dev_t, ino_t>, Position> claims_;
  std::set<Position> dropped_;  // folders met again earlier in walk order

  UnreadFolders unread_;  // below: counted once the walk is over

  // The walking threads; last, so that they are gone before what they use.
  WorkShare<Job> share_;
};

}  // namespace

std::optional<std::vector<std::uintptr_t>> parallel_finder_walk(const std::vector<std::string>& roots, unsigned threads,
                                                                const ParallelVisit& visit,
                                                                const std::function<void(unsigned)>& idle,
                                                                UnreadFolders* unread) {
  // No more threads than the descriptors allow: a walk that ran short of
  // them would wait for the others.
  ParallelWalk walk(roots, threads_for_descriptors(threads, DirWalk::kDescriptorsPerWalk), visit, idle);
  auto order = walk.run();
  if (unread) *unread = walk.unread();
  return order;
}

}  // namespace kb
