// The tree removal under deletion and the Smart Care run: a judged entry
// removed with everything below it, relative to open folder descriptors,
// never following a link, on a bounded pool of workers.
//
// An entry goes only while it is still the one judged (same device and
// inode, same owner, not turned into or out of a link) and lies on the
// volume of the folder holding it. Below it, every entry is read without
// following links; anything on another device than the entry's own stays,
// and so does a folder that is the root of a mount (a bind mount of the same
// volume keeps its device number), the entry itself included: the folders
// holding them stay too. A folder is opened with O_NOFOLLOW | O_DIRECTORY
// and must then be the folder its listing named. Files, links and anything
// else are removed themselves; a folder once it is empty.
//
// Something else may remove parts of the tree meanwhile (the cache's own
// app, a second removal of the same folder): an entry below the entry that
// is already gone when the removal reaches it is gone, as `rm -rf` counts
// it. It adds nothing (only what this removal unlinked is counted) and does
// not keep the folder holding it; the entry is gone once nothing of it is
// left, whoever removed the rest. The entry itself found gone already when
// the removal reaches it (its status, its opening or its unlinking finds
// nothing there) ends as vanished: nothing of it was removed here, and its
// caller counts it neither removed nor freed. A folder still not empty once
// its listing is done (entries came in after it was read) is listed again,
// a bounded number of times.
//
// Independent subfolders go to the pool's workers, newest first, so the
// folders held open stay few: at most kOpenDirs per worker for the deep
// parts of a tree plus a bounded number of folders shared out, and no more
// workers than the open-file limit leaves room for. What is counted (bytes,
// the measure, the progress count) is the same whatever the number of
// workers and whatever order the entries go in. When the system has no
// descriptor left to give, a worker gives back the outermost folder it holds
// and reopens it later from the folders above it: down to one folder held,
// the removal still finishes; below that it fails with kOutOfFiles.
//
//   TreeRemover remover(available_processors());
//   TreeOutcome out;
//   remover.remove(parent_fd, "name", judged, {.links = false}, out);
//   remover.wait();  // out.end, out.bytes
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace kb {

template <class Task>
class WorkShare;

// What a removal counts besides the lengths of the regular files removed.
enum class TreeCounting : std::uint8_t {
  bytes,    // nothing else
  ticks,    // one SCAN_COUNT per regular file removed below the entry
  measure,  // for a folder, what dir_size counts of it: the regular files
            // outside folders named "Mobile Documents" or "CloudStorage"
            // (the entry itself included) but those someone else removed
            // first, each adding one SCAN_COUNT, none once a stop request
            // is raised
};

struct TreeOptions {
  bool links = false;  // the entry may be a symbolic link (removed as the link)
  TreeCounting counting = TreeCounting::bytes;
};

// How one removal went; written by the time wait() returns.
struct TreeOutcome {
  enum class End : std::uint8_t {
    gone,      // the entry went completely
    changed,   // it is not the entry judged: nothing was removed
    failed,    // it went in part or not at all
    vanished,  // nothing was there when the removal reached it: nothing was removed
  };
  End end = End::failed;
  std::uint64_t bytes = 0;     // lengths of the regular files removed, also in part
  std::uint64_t measured = 0;  // TreeCounting::measure on a folder, else 0
  // Why it failed, when the system's answer says more than that it did:
  // kOutOfFiles; else empty.
  std::string_view why;
};

// A removal that failed because no more files could be opened.
inline constexpr std::string_view kOutOfFiles = "too many open files to finish the removal";

// Seams for tests.
struct TreeHooks {
  // Called on the thread that read it with the name of each folder whose
  // listing was just read (the name in the folder holding it), before any
  // entry of the listing is met.
  std::function<void(const std::string& folder)> listed;
};

class TreeRemover {
 public:
  // Up to the processor count (4 when unknown) workers, at most 8, the
  // calling thread included; fewer when the open-file limit is low.
  explicit TreeRemover(std::optional<unsigned> processors, TreeHooks hooks = {});
  ~TreeRemover();  // finishes what is queued, then joins
  TreeRemover(const TreeRemover&) = delete;
  TreeRemover& operator=(const TreeRemover&) = delete;

  // Queues the removal of the entry called name in the open folder dir
  // (kept open by the removal until it is done). When many removals are
  // waiting already, the calling thread first works on them. One calling
  // thread at a time.
  void remove(std::shared_ptr<const UniqueFd> dir, std::string name, const struct stat& judged, TreeOptions options,
              TreeOutcome& out);
  // Works alongside the pool until every queued removal is done.
  void wait();

  std::size_t max_workers() const { return max_workers_; }

  // Folders held open at once by one worker on the deep parts of a tree.
  static constexpr std::size_t kOpenDirs = 32;

  struct Root;
  struct Node;
  struct Task;

 private:
  void push_tasks(std::vector<Task>& batch);
  void flush_roots();
  void run(Task& t);
  void run_root(Root* root);
  void run_folder(Node* parent, Root* root, const std::string& name, const struct stat& st, bool uncounted);
  void release(Node* node);
  void finish_root(Root* root, TreeOutcome::End end);

  const std::size_t max_workers_;
  const std::size_t max_nodes_;
  const uid_t uid_;
  const TreeHooks hooks_;
  std::atomic<std::size_t> root_batches_{0};  // batches of entries queued and not taken
  std::vector<Root*> new_roots_;              // the caller's, not queued yet
  std::atomic<std::size_t> open_nodes_{0};
  // The workers, taking tasks newest first; last, so that they are gone
  // before anything they use.
  std::unique_ptr<WorkShare<Task>> share_;
};

}  // namespace kb
