#include "cleaning/tree_removal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "base/sys.h"
#include "services/fs_walk.h"
#include "services/progress.h"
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

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool is_cloud_name(const char* n) { return is_cloud_dir(FileKind::Directory, n); }

// A folder's listing, "." and ".." left out: the names back to back, each
// ended by a NUL, read whole before anything in the folder is removed.
class Names {
 public:
  std::size_t size() const { return starts_.size(); }
  const char* operator[](std::size_t i) const { return text_.data() + starts_[i]; }
  void add(const char* name) {
    starts_.push_back(text_.size());
    text_.append(name);
    text_.push_back('\0');
  }

 private:
  std::string text_;
  std::vector<std::size_t> starts_;
};

// Reads the whole listing with the thread's own reader (its buffer kept
// from folder to folder).
bool read_names(int fd, Names& out) {
  thread_local sys::DirReader reader;
  if (!reader.start(fd)) return false;
  const char* name;
  sys::FileType type;
  for (;;) {
    auto more = reader.next(name, type);
    if (!more || !*more) {
      reader.stop();
      return more.has_value();
    }
    out.add(name);
  }
}

// Opens the folder called name in the open folder at, never following a
// link, when it is still the folder want describes and not the root of a
// mount; reads its listing too.
Fd open_folder(int at, const char* name, const struct stat& want, Names& names) {
  auto fd = sys::open_dir_at(at, name);
  if (!fd) return Fd();
  auto id = sys::folder_id(fd->get());
  if (!id || id->dev != want.st_dev || id->ino != want.st_ino) return Fd();
  // The root of a mount (a bind mount of the same volume keeps its device
  // number) is not entered, the entry itself included: emptying it would
  // empty the volume mounted there.
  if (id->mount_root) return Fd();
  if (!read_names(fd->get(), names)) return Fd();
  return std::move(*fd);
}

// What one worker has counted for one entry, added to the entry's totals
// when it is done with its part.
struct Walk {
  dev_t dev;
  TreeCounting counting;
  std::uint64_t bytes = 0;
  std::uint64_t measured = 0;
  std::uint64_t ticks = 0;
};

enum class Met { went, stays, folder };

// One entry of a folder being emptied, read without following a link: a
// folder is left to the caller (st then describes it), anything else goes.
Met meet(int dir, const char* name, struct stat& st, Walk& w, bool uncounted) {
  auto own = sys::stat_at(dir, name);
  if (!own) return own.error() == ENOENT ? Met::went : Met::stays;
  st = *own;
  // Another volume mounted below (or a file bound onto one) is not part of
  // what was judged: it stays, and so does its folder.
  if (st.st_dev != w.dev) return Met::stays;
  if (S_ISDIR(st.st_mode)) return Met::folder;
  const bool regular = S_ISREG(st.st_mode);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (regular && w.counting == TreeCounting::measure && !uncounted && !scan_cancelled()) {
    w.measured += size;
    ++w.ticks;
  }
  // Links, files and everything else are removed themselves.
  if (auto gone = sys::unlink_at(dir, name); !gone) return gone.error() == ENOENT ? Met::went : Met::stays;
  if (regular) {
    w.bytes += size;
    if (w.counting == TreeCounting::ticks) ++w.ticks;
  }
  return Met::went;
}

// Removes the folder name of parent with everything below it, on this thread
// alone, when it is still the folder want describes; true when all of it
// went. The folders on the way down are kept as frames; only the innermost
// kOpenDirs hold a descriptor. A frame whose descriptor was closed is opened
// again on the way back up through its child's "..", and must then be the
// same folder as before, or the removal stops there.
bool remove_folder_here(int parent, const char* name, const struct stat& want, bool uncounted, Walk& w) {
  struct Frame {
    std::string name;
    dev_t dev;
    ino_t ino;
    Fd fd;
    Names names;
    std::size_t pos = 0;
    bool all = true;
    bool uncounted = false;
  };
  std::vector<Frame> stack;
  auto enter = [&](int at, const char* n, const struct stat& st, bool unc) {
    Frame f;
    f.fd = open_folder(at, n, st, f.names);
    if (!f.fd.ok()) return false;
    f.name = n;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.uncounted = unc;
    stack.push_back(std::move(f));
    if (stack.size() > TreeRemover::kOpenDirs) stack[stack.size() - 1 - TreeRemover::kOpenDirs].fd.reset();
    return true;
  };

  if (!enter(parent, name, want, uncounted)) return false;
  for (;;) {
    Frame& f = stack.back();  // always holds its descriptor
    if (f.pos < f.names.size()) {
      const char* n = f.names[f.pos++];
      struct stat st;
      switch (meet(f.fd.get(), n, st, w, f.uncounted)) {
        case Met::went: break;
        case Met::stays: f.all = false; break;
        case Met::folder:
          if (!enter(f.fd.get(), n, st, f.uncounted || is_cloud_name(n))) stack.back().all = false;
          break;
      }
      continue;
    }

    // This folder is done: back up to its parent and remove it there.
    Frame done = std::move(stack.back());
    stack.pop_back();
    int up = parent;
    if (!stack.empty()) {
      Frame& p = stack.back();
      if (!p.fd.ok()) {
        auto fd = open_same_folder(done.fd.get(), "..", p.dev, p.ino);
        if (!fd) return false;  // the tree was moved meanwhile: leave the rest
        p.fd = std::move(*fd);
      }
      up = p.fd.get();
    }
    done.fd.reset();
    const bool gone = done.all && sys::remove_dir_at(up, done.name.c_str());
    if (stack.empty()) return gone;
    if (!gone) stack.back().all = false;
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
};

// A folder whose subfolders went to the workers: it is removed by whoever
// finishes its last part, and holds its descriptor until then.
struct TreeRemover::Node {
  Root* root;
  Node* parent;  // none: the entry itself
  std::string name;
  Fd fd;
  std::atomic<std::size_t> pending{1};  // subfolders not done, and the listing itself
  std::atomic<bool> all{true};
  int holder() const { return parent ? parent->fd.get() : root->dir->get(); }
};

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

TreeRemover::TreeRemover(std::optional<unsigned> processors)
    : max_workers_(worker_count(processors)),
      max_nodes_(max_workers_ > 1 ? max_workers_ * kNodesPerWorker : 0),
      uid_(::getuid()),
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
  if (!own) return finish_root(r, TreeOutcome::End::changed);
  const struct stat& st = *own;
  const bool link = S_ISLNK(st.st_mode);
  if (!same_entry(st, r->judged) || link != S_ISLNK(r->judged.st_mode) || (link && !r->options.links) ||
      st.st_uid != uid_)
    return finish_root(r, TreeOutcome::End::changed);
  // The entry lies on the volume of the folder holding it: anything mounted
  // at its own place is another file system, which is not removed.
  auto holder = sys::stat_fd(dir);
  if (!holder || st.st_dev != holder->st_dev) return finish_root(r, TreeOutcome::End::failed);
  r->dev = st.st_dev;
  if (S_ISDIR(st.st_mode)) return run_folder(nullptr, r, r->name, st, is_cloud_name(r->name.c_str()));
  if (!sys::unlink_at(dir, r->name.c_str())) return finish_root(r, TreeOutcome::End::failed);
  if (S_ISREG(st.st_mode)) r->bytes.fetch_add(static_cast<std::uint64_t>(st.st_size), std::memory_order_relaxed);
  finish_root(r, TreeOutcome::End::gone);
}

// A folder of the entry (parent none: the entry itself). While few folders
// are shared out, this one is too: its files go here and its subfolders to
// the workers. Otherwise this thread removes it whole.
void TreeRemover::run_folder(Node* parent, Root* root, const std::string& name, const struct stat& st, bool uncounted) {
  Walk w{root->dev, root->options.counting};
  const int holder = parent ? parent->fd.get() : root->dir->get();
  auto flush = [&] {
    if (w.bytes) root->bytes.fetch_add(w.bytes, std::memory_order_relaxed);
    if (w.measured) root->measured.fetch_add(w.measured, std::memory_order_relaxed);
    if (w.ticks) SCAN_COUNT.fetch_add(w.ticks, std::memory_order_relaxed);
  };
  auto done = [&](bool gone) {
    if (!parent) return finish_root(root, gone ? TreeOutcome::End::gone : TreeOutcome::End::failed);
    if (!gone) parent->all.store(false, std::memory_order_relaxed);
    release(parent);
  };

  if (max_nodes_ > 0 && open_nodes_.fetch_add(1, std::memory_order_relaxed) < max_nodes_) {
    Names names;
    Fd fd = open_folder(holder, name.c_str(), st, names);
    if (!fd.ok()) {
      open_nodes_.fetch_sub(1, std::memory_order_relaxed);
      return done(false);
    }
    auto* node = new Node{root, parent, name, std::move(fd)};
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
    flush();
    return release(node);
  }
  if (max_nodes_ > 0) open_nodes_.fetch_sub(1, std::memory_order_relaxed);
  const bool gone = remove_folder_here(holder, name.c_str(), st, uncounted, w);
  flush();
  done(gone);
}

// One part of a shared-out folder is done; the last part removes the folder
// and reports to the folder holding it.
void TreeRemover::release(Node* node) {
  while (node->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    node->fd.reset();
    open_nodes_.fetch_sub(1, std::memory_order_relaxed);
    const bool gone =
        node->all.load(std::memory_order_relaxed) && sys::remove_dir_at(node->holder(), node->name.c_str());
    Node* parent = node->parent;
    Root* root = node->root;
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
  delete root;
}

}  // namespace kb
