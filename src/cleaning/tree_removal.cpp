#include "cleaning/tree_removal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "base/sys.h"
#include "base/sys_process.h"
#include "services/folder_stack.h"
#include "services/progress.h"
#include "services/walk_filters.h"
#include "services/work_share.h"

namespace kb {

// Like the walker, the removal works relative to open folder descriptors
// (the descriptor-relative calls of base/sys.h), never following a link.

namespace {

using Fd = UniqueFd;

// Folders shared out among the workers, per worker, held open at once.
constexpr std::size_t kNodesPerWorker = 4;
// Entries queued together, and queued batches of them past which the caller
// works on them first.
constexpr std::size_t kRootBatch = 8;
constexpr std::size_t kQueuedBatches = 2;
// Subfolders found in a shared-out folder that are queued together.
constexpr std::size_t kBatch = 8;

bool is_cloud_name(const char* n) { return is_cloud_dir(sys::FileType::directory, n); }

// Someone else removing inside the tree: what is gone is gone, and adds
// nothing.
bool vanished(int err) { return err == ENOENT; }
// No descriptor to be had: the process's limit or the system's.
bool out_of_files(int err) { return err == EMFILE || err == ENFILE; }

// How a folder met in the tree is opened by its name to be emptied: never
// following a link, and only while it is still the folder with the identity
// it was met with and not the root of a mount (ESTALE otherwise). The root
// of a mount (a bind mount of the same volume keeps its device number) is
// not entered, the entry itself included: emptying it would empty the
// volume mounted there.
constexpr sys::Reopen kOwnFolder{sys::FileType::directory, /*follow=*/false, /*refuse_mount_root=*/true};

// What one worker has counted for one entry, added to the entry's totals
// when it is done with its part.
struct Walk {
  dev_t dev;
  TreeCounting counting;
  const TreeHooks& hooks;
  std::uint64_t bytes = 0;
  std::uint64_t measured = 0;
  std::uint64_t ticks = 0;
  bool out_of_files = false;  // something stayed for lack of descriptors
};

enum class Met { went, stays, folder };

// One entry of a folder being emptied, read without following a link: a
// folder is left to the caller (st then describes it), anything else goes.
// An entry that someone else removed first went, and counts nothing here.
Met meet(int dir, const char* name, struct stat& st, Walk& w, bool uncounted) {
  auto own = sys::stat_at(dir, name);
  if (!own) return vanished(own.error()) ? Met::went : Met::stays;
  st = *own;
  // Another volume mounted below (or a file bound onto one) is not part of
  // what was judged: it stays, and so does its folder.
  if (st.st_dev != w.dev) return Met::stays;
  if (S_ISDIR(st.st_mode)) return Met::folder;
  const bool regular = S_ISREG(st.st_mode);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Links, files and everything else are removed themselves.
  auto gone = sys::unlink_at(dir, name);
  if (!gone && vanished(gone.error())) return Met::went;
  // The measure counts a file that stays too, as dir_size would.
  if (regular && w.counting == TreeCounting::measure && !uncounted && !scan_cancelled()) {
    w.measured += size;
    ++w.ticks;
  }
  if (!gone) return Met::stays;
  if (regular) {
    w.bytes += size;
    if (w.counting == TreeCounting::ticks) ++w.ticks;
  }
  return Met::went;
}

// Times a folder that is still not empty once its listing is done is listed
// again (someone else put entries in it meanwhile).
constexpr unsigned kListings = 3;

enum class Rmdir { gone, refill, stays };

// Removes an emptied folder: gone also when someone else removed it first;
// refill when entries came in after its listing was read and it may be
// listed again (it was listed `listings` times).
Rmdir remove_emptied(int at, const char* name, unsigned listings) {
  auto r = sys::remove_dir_at(at, name);
  if (r || vanished(r.error())) return Rmdir::gone;
  if ((r.error() == ENOTEMPTY || r.error() == EEXIST) && listings < kListings) return Rmdir::refill;
  return Rmdir::stays;
}

// How a folder removed whole on one thread went.
enum class Cleared {
  all,     // all of it went (whoever removed the rest)
  absent,  // it was gone already when the removal came to open it
  part,    // something of it stays
};

// Removes the folder name of parent (dev, ino) with everything below it, on
// this thread alone, when it is still that folder. The folders on the way
// down are held by a FolderStack, each with its listing read whole, at most
// kOpenDirs of them with a descriptor. A folder whose descriptor was given
// back is opened again on the way back up through its child's "..", or,
// when the child is gone or no descriptor is to be had for both, by name
// from the folders above it, and must then be the same folder as before, or
// the removal stops there. listed: the times the folder was listed already.
Cleared remove_folder_here(int parent, const char* name, dev_t dev, ino_t ino, bool uncounted, Walk& w,
                           unsigned listed = 0) {
  // What the removal keeps of each folder of the stack.
  struct Folder {
    std::string name;
    bool uncounted;
    unsigned listings;
    bool all = true;
  };
  FolderStack stack(FolderStack::Listing::whole, TreeRemover::kOpenDirs);
  std::vector<Folder> folders;
  auto holder = [&] { return stack.empty() ? parent : stack.top_fd(); };
  enum class Entered { yes, gone, stays };
  auto enter = [&](const char* n, dev_t d, ino_t i, bool unc, unsigned listings) {
    if (auto in = stack.push(holder(), n, d, i, kOwnFolder); !in) {
      if (vanished(in.error())) return Entered::gone;
      if (out_of_files(in.error())) w.out_of_files = true;
      return Entered::stays;
    }
    if (w.hooks.listed) w.hooks.listed(n);
    folders.push_back({n, unc, listings + 1});
    return Entered::yes;
  };
  // Gives the innermost folder its descriptor again after its child went
  // (or stayed); folders found gone meanwhile are dropped (they went
  // whole). False when the tree was moved or no descriptor is left.
  auto reopen_top = [&](int err) {
    // Another folder there: the tree was moved meanwhile.
    if (!vanished(err) && !out_of_files(err)) return false;
    // The child was removed (by someone else: its ".." is gone), or it held
    // the last descriptor to be had: down from the parent by name.
    auto down = stack.reopen_down(
        parent, [&](std::size_t i) { return folders[i].name.c_str(); }, kOwnFolder);
    if (!down && out_of_files(down.error())) w.out_of_files = true;
    folders.resize(stack.size());
    return down.has_value();
  };

  switch (enter(name, dev, ino, uncounted, listed)) {
    case Entered::yes: break;
    case Entered::gone: return Cleared::absent;
    case Entered::stays: return Cleared::part;
  }
  for (;;) {
    const char* n;
    sys::FileType type;
    if (auto more = stack.next(n, type); more && *more) {
      Folder& f = folders.back();
      struct stat st;
      switch (meet(stack.top_fd(), n, st, w, f.uncounted)) {
        case Met::went: break;
        case Met::stays: f.all = false; break;
        case Met::folder:
          if (enter(n, st.st_dev, st.st_ino, f.uncounted || is_cloud_name(n), 0) == Entered::stays) f.all = false;
          break;
      }
      continue;
    }

    // This folder is done: back up to its parent and remove it there.
    const dev_t done_dev = stack.dev(stack.size() - 1);
    const ino_t done_ino = stack.ino(stack.size() - 1);
    Folder done = std::move(folders.back());
    folders.pop_back();
    if (auto up = stack.pop(); !up) {
      const std::size_t depth = stack.size();
      if (!reopen_top(up.error())) return Cleared::part;  // the tree was moved meanwhile: leave the rest
      if (stack.size() < depth) {
        // The folder holding done went meanwhile, and done with it.
        if (stack.empty()) return Cleared::all;
        continue;
      }
    }
    Rmdir end = done.all ? remove_emptied(holder(), done.name.c_str(), done.listings) : Rmdir::stays;
    if (end == Rmdir::refill) {
      // Listed again, as a folder met anew.
      switch (enter(done.name.c_str(), done_dev, done_ino, done.uncounted, done.listings)) {
        case Entered::yes: continue;
        case Entered::gone: end = Rmdir::gone; break;
        case Entered::stays: end = Rmdir::stays; break;
      }
    }
    if (stack.empty()) return end == Rmdir::gone ? Cleared::all : Cleared::part;
    if (end != Rmdir::gone) folders.back().all = false;
  }
}

std::size_t worker_count(std::optional<unsigned> processors) {
  std::size_t n = processors ? std::clamp<std::size_t>(*processors, 1, 8) : 4;
  if (const auto limit = sys::open_file_limit()) {
    // Each worker may hold kOpenDirs folders of its own, a few shared out
    // and the folders of the entries of its batch; each entry waiting holds
    // its folder too. Half the limit stays for the rest of the process.
    const std::size_t half = *limit / 2;
    const std::size_t waiting = (kQueuedBatches + 1) * kRootBatch;
    const std::size_t per_worker = TreeRemover::kOpenDirs + kNodesPerWorker + kRootBatch + 2;
    n = std::clamp<std::size_t>(half > waiting ? (half - waiting) / per_worker : 0, 1, n);
  }
  return n;
}

}  // namespace

// An entry being removed.
struct TreeRemover::Root {
  std::shared_ptr<const UniqueFd> dir;  // the folder holding it
  std::string name;
  struct stat judged;
  TreeOptions options;
  TreeOutcome* out;
  dev_t dev = 0;  // the entry's own device
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> measured{0};
  std::atomic<bool> out_of_files{false};  // something stayed for lack of descriptors
};

// A folder whose subfolders went to the workers: it is removed by whoever
// finishes its last part, and holds its descriptor until then.
struct TreeRemover::Node {
  Root* root;
  Node* parent;  // none: the entry itself
  std::string name;
  dev_t dev;
  ino_t ino;
  bool uncounted;
  Fd fd;
  std::atomic<std::size_t> pending{1};  // subfolders not done, and the listing itself
  std::atomic<bool> all{true};
  int holder() const { return parent ? parent->fd.get() : root->dir->get(); }
};

namespace {

// Adds what a worker counted to the entry's totals.
void flush(Walk& w, TreeRemover::Root* root) {
  if (w.bytes) root->bytes.fetch_add(w.bytes, std::memory_order_relaxed);
  if (w.measured) root->measured.fetch_add(w.measured, std::memory_order_relaxed);
  if (w.ticks) SCAN_COUNT.fetch_add(w.ticks, std::memory_order_relaxed);
  if (w.out_of_files) root->out_of_files.store(true, std::memory_order_relaxed);
  w.bytes = w.measured = w.ticks = 0;
  w.out_of_files = false;
}

}  // namespace

// Entries in the order they were queued (roots), or one subfolder of a
// shared-out folder.
struct TreeRemover::Task {
  std::vector<Root*> roots;
  Node* parent = nullptr;
  Root* root = nullptr;
  std::string name;
  struct stat st {};  // the subfolder as the listing of its folder found it
  bool uncounted = false;
};

TreeRemover::TreeRemover(std::optional<unsigned> processors, TreeHooks hooks)
    : max_workers_(worker_count(processors)),
      max_nodes_(max_workers_ > 1 ? max_workers_ * kNodesPerWorker : 0),
      uid_(sys::user_id()),
      hooks_(std::move(hooks)),
      share_(std::make_unique<WorkShare<Task>>(max_workers_, WorkOrder::newest_first,
                                               [this](Task& t, unsigned) { run(t); })) {}

TreeRemover::~TreeRemover() {
  wait();
  share_->close();
}

// Queues the tasks and wakes as many waiting threads as there are tasks.
void TreeRemover::push_tasks(std::vector<Task>& batch) {
  if (batch.empty()) return;
  // One entry alone starts no threads: it may be a file.
  const bool alone = batch.size() == 1 && batch[0].roots.size() == 1;
  if (max_workers_ > 1 && !alone) share_->start();
  for (const auto& t : batch)
    if (!t.roots.empty()) root_batches_.fetch_add(1, std::memory_order_relaxed);
  share_->push_all(batch);
}

void TreeRemover::flush_roots() {
  if (new_roots_.empty()) return;
  std::vector<Task> one(1);
  one[0].roots = std::move(new_roots_);
  new_roots_.clear();
  push_tasks(one);
}

void TreeRemover::remove(std::shared_ptr<const UniqueFd> dir, std::string name, const struct stat& judged,
                         TreeOptions options, TreeOutcome& out) {
  new_roots_.push_back(new Root{std::move(dir), std::move(name), judged, options, &out});
  if (new_roots_.size() < kRootBatch) return;
  flush_roots();
  share_->help_while([&] { return root_batches_.load(std::memory_order_relaxed) > kQueuedBatches; });
}

void TreeRemover::wait() {
  flush_roots();
  share_->drain();
}

void TreeRemover::run(Task& t) {
  if (!t.roots.empty()) root_batches_.fetch_sub(1, std::memory_order_relaxed);
  for (Root* r : t.roots) run_root(r);
  if (t.parent) run_folder(t.parent, t.root, t.name, t.st, t.uncounted);
}

// The entry itself: still the one judged, and ours (a link only when links
// are allowed, and then the link itself).
void TreeRemover::run_root(Root* r) {
  const int dir = r->dir->get();
  auto own = sys::stat_at(dir, r->name.c_str());
  // Nothing there any more: someone else removed it first, or the folder
  // holding it is not the one it was judged in.
  if (!own) return finish_root(r, vanished(own.error()) ? TreeOutcome::End::vanished : TreeOutcome::End::changed);
  const struct stat& st = *own;
  const bool link = S_ISLNK(st.st_mode);
  if (!sys::same_entry(st, r->judged) || link != S_ISLNK(r->judged.st_mode) || (link && !r->options.links) ||
      st.st_uid != uid_)
    return finish_root(r, TreeOutcome::End::changed);
  // The entry lies on the volume of the folder holding it: anything mounted
  // at its own place is another file system, which is not removed.
  auto holder = sys::stat_fd(dir);
  if (!holder || st.st_dev != holder->st_dev) return finish_root(r, TreeOutcome::End::failed);
  r->dev = st.st_dev;
  if (S_ISDIR(st.st_mode)) return run_folder(nullptr, r, r->name, st, is_cloud_name(r->name.c_str()));
  if (auto gone = sys::unlink_at(dir, r->name.c_str()); !gone)
    return finish_root(r, vanished(gone.error()) ? TreeOutcome::End::vanished : TreeOutcome::End::failed);
  if (S_ISREG(st.st_mode)) r->bytes.fetch_add(static_cast<std::uint64_t>(st.st_size), std::memory_order_relaxed);
  finish_root(r, TreeOutcome::End::gone);
}

// A folder of the entry (parent none: the entry itself). While few folders
// are shared out, this one is too: its files go here and its subfolders to
// the workers. Otherwise, or when no descriptor is to be had for it, this
// thread removes it whole (giving descriptors back as it goes).
void TreeRemover::run_folder(Node* parent, Root* root, const std::string& name, const struct stat& st, bool uncounted) {
  Walk w{root->dev, root->options.counting, hooks_};
  const int holder = parent ? parent->fd.get() : root->dir->get();
  // The entry itself found gone when it was to be opened was removed by
  // someone else before this removal reached it; a folder below it is gone.
  auto done = [&](Cleared cleared) {
    flush(w, root);
    if (!parent) {
      using End = TreeOutcome::End;
      return finish_root(root, cleared == Cleared::all      ? End::gone
                               : cleared == Cleared::absent ? End::vanished
                                                            : End::failed);
    }
    if (cleared == Cleared::part) parent->all.store(false, std::memory_order_relaxed);
    release(parent);
  };

  if (max_nodes_ > 0 && open_nodes_.fetch_add(1, std::memory_order_relaxed) < max_nodes_) {
    FolderNames names;
    auto fd = sys::open_same_at(holder, name.c_str(), st.st_dev, st.st_ino, kOwnFolder);
    if (fd) {
      if (auto read = read_folder_names(fd->get(), names); !read) fd = std::unexpected(read.error());
    }
    if (fd) {
      if (hooks_.listed) hooks_.listed(name);
      auto* node = new Node{root, parent, name, st.st_dev, st.st_ino, uncounted, std::move(*fd)};
      std::vector<Task> batch;
      bool all = true;
      for (std::size_t i = 0; i < names.size(); ++i) {
        struct stat cs;
        switch (meet(node->fd.get(), names[i], cs, w, uncounted)) {
          case Met::went: break;
          case Met::stays: all = false; break;
          case Met::folder:
            node->pending.fetch_add(1, std::memory_order_relaxed);
            batch.push_back(Task{{}, node, root, names[i], cs, uncounted || is_cloud_name(names[i])});
            if (batch.size() >= kBatch) push_tasks(batch);
            break;
        }
      }
      push_tasks(batch);
      if (!all) node->all.store(false, std::memory_order_relaxed);
      flush(w, root);
      return release(node);
    }
    open_nodes_.fetch_sub(1, std::memory_order_relaxed);
    if (vanished(fd.error())) return done(Cleared::absent);
    if (!out_of_files(fd.error())) return done(Cleared::part);
  } else if (max_nodes_ > 0) {
    open_nodes_.fetch_sub(1, std::memory_order_relaxed);
  }
  done(remove_folder_here(holder, name.c_str(), st.st_dev, st.st_ino, uncounted, w));
}

// One part of a shared-out folder is done; the last part removes the folder
// and reports to the folder holding it. A folder that entries came into
// after its listing was read is emptied again on this thread.
void TreeRemover::release(Node* node) {
  while (node->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    node->fd.reset();
    open_nodes_.fetch_sub(1, std::memory_order_relaxed);
    Node* parent = node->parent;
    Root* root = node->root;
    bool gone = false;
    if (node->all.load(std::memory_order_relaxed)) {
      const int holder = node->holder();
      switch (remove_emptied(holder, node->name.c_str(), 1)) {
        case Rmdir::gone: gone = true; break;
        case Rmdir::stays: break;
        case Rmdir::refill: {
          Walk w{root->dev, root->options.counting, hooks_};
          gone = remove_folder_here(holder, node->name.c_str(), node->dev, node->ino, node->uncounted, w, 1) !=
                 Cleared::part;
          flush(w, root);
          break;
        }
      }
    }
    delete node;
    if (!parent) return finish_root(root, gone ? TreeOutcome::End::gone : TreeOutcome::End::failed);
    if (!gone) parent->all.store(false, std::memory_order_relaxed);
    node = parent;
  }
}

void TreeRemover::finish_root(Root* root, TreeOutcome::End end) {
  TreeOutcome& out = *root->out;
  out.end = end;
  out.bytes = root->bytes.load(std::memory_order_relaxed);
  out.measured = root->options.counting == TreeCounting::measure ? root->measured.load(std::memory_order_relaxed) : 0;
  out.why = end == TreeOutcome::End::failed && root->out_of_files.load(std::memory_order_relaxed) ? kOutOfFiles
                                                                                                  : std::string_view();
  delete root;
}

}  // namespace kb
