#include "finders/duplicates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/paths.h"
#include "base/sys.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "services/progress.h"
#include "base/blake3.h"
#include "finders/finder_walk.h"
#include "services/folders.h"
#include "services/home.h"

namespace kb {

namespace {

// A non-empty regular file met by the walk: its path, the identity the walk
// saw (which every later open must find again) and what the readers found.
struct Candidate {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t size = 0;
  std::string partial;  // first-block hash; "" when not read or left out
  std::string full;     // whole-content hash; "" when not read or left out
};

constexpr std::size_t kStreamPiece = 1 << 20;
constexpr unsigned kMinReaders = 2, kMaxReaders = 8;

unsigned reader_count() {
  return std::clamp(available_processors().value_or(kMinReaders), kMinReaders, kMaxReaders);
}

// Opens the file for reading without following a link and without blocking
// (a pipe put in its place must not hang us), and checks that it is still
// the regular file the walk saw.
UniqueFd open_same_file(const Candidate& c) {
  UniqueFd fd(::open(c.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != c.dev || st.st_ino != c.ino) return {};
  return fd;
}

// One read through the seam, interrupted calls retried.
ssize_t read_some(const ReadFn& read, int fd, void* buf, std::size_t n) {
  for (;;) {
    ssize_t r = read(fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

enum class Outcome { Done, Stop };

// The first block: exactly min(size, 16384) bytes however many reads that
// takes; a file that gives fewer is left out.
Outcome read_first_block(Candidate& c, const ReadFn& read, char* buf) {
  if (scan_cancelled()) return Outcome::Stop;
  SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
  UniqueFd fd = open_same_file(c);
  if (!fd) return Outcome::Done;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(c.size, kFirstBlock));
  std::size_t got = 0;
  while (got < want) {
    ssize_t r = read_some(read, fd.get(), buf + got, want - got);
    if (scan_cancelled()) return Outcome::Stop;
    if (r < 0) return Outcome::Done;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got == want) c.partial = blake3_hex(buf, got);
  return Outcome::Done;
}

// The whole content, streamed; the streamed length must be the size the
// walk saw.
Outcome read_whole(Candidate& c, const ReadFn& read, char* buf) {
  if (scan_cancelled()) return Outcome::Stop;
  SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
  UniqueFd fd = open_same_file(c);
  if (!fd) return Outcome::Done;
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Blake3 hasher;
  std::uint64_t total = 0;
  for (;;) {
    ssize_t r = read_some(read, fd.get(), buf, kStreamPiece);
    if (scan_cancelled()) return Outcome::Stop;
    if (r < 0) return Outcome::Done;
    if (r == 0) break;
    total += static_cast<std::uint64_t>(r);
    if (total > c.size) return Outcome::Done;  // grew since it was measured
    hasher.update(buf, static_cast<std::size_t>(r));
  }
  if (total == c.size) c.full = hasher.hex();
  return Outcome::Done;
}

// The readers and the work they share. The walk (on the calling thread)
// hands a file over for its first block as soon as a second file of its
// size turns up; a reader hands a file over for a whole read as soon as a
// second file of its size and first block turns up. Both conditions only
// ever become true, so exactly the files the staged algorithm reads are
// read, and nothing depends on the order in which readers finish.
class Pipeline {
 public:
  explicit Pipeline(const ReadFn& read) : read_(read) {
    const unsigned n = reader_count();
    threads_.reserve(n);
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { reader(); });
  }
  // Leaving without finish() (the walk threw): the readers stop and are
  // joined; what they found is dropped.
  ~Pipeline() {
    if (threads_.empty()) return;
    stop();
    threads_.clear();
  }

  // Called by the walk: files for a first-block read, handed over in
  // batches so that the readers are not woken once per file.
  // The candidate must stay in place (the walk keeps them in a deque and
  // only appends).
  void first_block(Candidate* c) {
    batch_.push_back(c);
    if (batch_.size() >= kBatch) flush();
  }
  void flush() {
    if (batch_.empty()) return;
    {
      std::lock_guard lock(mu_);
      first_jobs_.insert(first_jobs_.end(), batch_.begin(), batch_.end());
    }
    batch_.clear();
    cv_.notify_all();
  }
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  // Ends the work: no more files come; waits for the readers. True unless a
  // stop request was seen; a reader's exception is thrown again here.
  bool finish() {
    flush();
    {
      std::lock_guard lock(mu_);
      walk_done_ = true;
    }
    cv_.notify_all();
    threads_.clear();  // joins
    if (error_) {
      auto e = error_;
      error_ = nullptr;
      std::rethrow_exception(e);
    }
    return !stopped_;
  }

 private:
  void reader() {
    try {
      auto buf = std::make_unique_for_overwrite<char[]>(kStreamPiece);
      std::unique_lock lock(mu_);
      for (;;) {
        cv_.wait(lock, [this] {
          return stopped_ || !full_jobs_.empty() || !first_jobs_.empty() || (walk_done_ && busy_ == 0);
        });
        if (stopped_) return;
        bool whole;
        Candidate* job;
        if (!full_jobs_.empty()) {
          whole = true;
          job = full_jobs_.front();
          full_jobs_.pop_front();
        } else if (!first_jobs_.empty()) {
          whole = false;
          job = first_jobs_.front();
          first_jobs_.pop_front();
        } else {
          cv_.notify_all();  // the work is done: wake the others to leave
          return;
        }
        ++busy_;
        Candidate& c = *job;
        lock.unlock();
        Outcome o = whole ? read_whole(c, read_, buf.get()) : read_first_block(c, read_, buf.get());
        lock.lock();
        --busy_;
        if (o == Outcome::Stop) {
          stopped_ = true;
          cv_.notify_all();
          return;
        }
        if (!whole && !c.partial.empty() && c.size > kFirstBlock) {
          auto& same = by_partial_[{c.size, c.partial}];
          same.push_back(job);
          if (same.size() == 2) {
            full_jobs_.push_back(same[0]);
            full_jobs_.push_back(same[1]);
            cv_.notify_all();
          } else if (same.size() > 2) {
            full_jobs_.push_back(job);
            cv_.notify_one();
          }
        }
        if (walk_done_ && busy_ == 0 && first_jobs_.empty() && full_jobs_.empty()) cv_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mu_);
      if (!error_) error_ = std::current_exception();
      stopped_ = true;
      cv_.notify_all();
    }
  }

  static constexpr std::size_t kBatch = 128;
  std::vector<Candidate*> batch_;  // the walk's, not yet handed over
  const ReadFn& read_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Candidate*> first_jobs_, full_jobs_;
  std::map<std::pair<std::uint64_t, std::string>, std::vector<Candidate*>> by_partial_;
  std::size_t busy_ = 0;
  bool walk_done_ = false;
  bool stopped_ = false;
  std::exception_ptr error_;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

FileEntry entry_for(const std::string& path, std::uint64_t size) {
  return FileEntry{utf8_lossy(path), utf8_lossy(last_component(path).value_or("")), size};
}

// Members of one key in order of first appearance, members in walk order.
class KeyedGroups {
 public:
  void add(const std::string& key, std::size_t member) {
    auto [it, fresh] = index_.try_emplace(key, groups_.size());
    if (fresh) groups_.emplace_back(key, std::vector<std::size_t>{});
    groups_[it->second].second.push_back(member);
  }
  const std::vector<std::pair<std::string, std::vector<std::size_t>>>& groups() const { return groups_; }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::pair<std::string, std::vector<std::size_t>>> groups_;
};

}  // namespace

std::vector<DupGroup> find_dups_in_roots(const std::vector<std::string>& roots) {
  return find_dups_in_roots(roots, [](int fd, void* buf, std::size_t n) { return ::read(fd, buf, n); });
}

std::vector<DupGroup> find_dups_in_roots(const std::vector<std::string>& roots, const ReadFn& read) {
  // Stage 1 on this thread: sizes, in walk order; stages 2 and 3 on the
  // readers as soon as a file has a partner.
  std::deque<Candidate> files;  // by walk position; never moves an element
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_size;
  {
    Pipeline readers(read);
    bool stopped = false;
    {
      FinderWalk walk(roots);
      while (const WalkEntry* e = walk.next()) {
        if (scan_cancelled()) {
          stopped = true;
          break;
        }
        SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
        if (!e->is_file()) continue;
        struct stat st;
        if (!e->stat(st) || !S_ISREG(st.st_mode) || st.st_size <= 0) continue;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        std::string path = e->path();
        // A path that is not UTF-8 cannot be named exactly in the answer: its
        // text would name another file (or none), so it is never offered.
        if (!utf8_valid(path)) continue;
        const std::size_t i = files.size();
        files.push_back(Candidate{std::move(path), st.st_dev, st.st_ino, size, {}, {}});
        auto& same = by_size[size];
        same.push_back(i);
        if (same.size() == 2) readers.first_block(&files[same[0]]);
        if (same.size() >= 2) readers.first_block(&files.back());
      }
    }
    if (stopped) readers.stop();
    if (!readers.finish() || stopped) return {};
  }
  // Files of a size met once were never read: their paths go now.
  for (auto it = by_size.begin(); it != by_size.end();) {
    if (it->second.size() < 2) {
      files[it->second[0]].path = std::string();
      it = by_size.erase(it);
    } else {
      ++it;
    }
  }

  // Stage 4, bucket by bucket in order of size, each in walk order.
  std::vector<std::uint64_t> sizes;
  for (const auto& [size, members] : by_size) sizes.push_back(size);
  std::sort(sizes.begin(), sizes.end());
  std::vector<DupGroup> groups;
  auto add_group = [&](std::uint64_t size, const std::vector<std::size_t>& members) {
    DupGroup g;
    g.size = size;
    g.wasted = (members.size() - 1) * size;
    g.files.reserve(members.size());
    for (std::size_t m : members) g.files.push_back(entry_for(files[m].path, size));
    groups.push_back(std::move(g));
  };
  for (std::uint64_t size : sizes) {
    KeyedGroups by_partial;
    for (std::size_t i : by_size[size]) {
      if (!files[i].partial.empty()) by_partial.add(files[i].partial, i);
    }
    KeyedGroups full;
    for (const auto& [hash, members] : by_partial.groups()) {
      if (members.size() < 2) continue;
      for (std::size_t m : members) {
        if (size <= kFirstBlock) {
          full.add("p:" + hash, m);
        } else if (!files[m].full.empty()) {
          full.add(files[m].full, m);
        }
      }
    }
    for (const auto& [key, members] : full.groups()) {
      if (members.size() >= 2) add_group(size, members);
    }
  }

  std::stable_sort(groups.begin(), groups.end(),
                   [](const DupGroup& a, const DupGroup& b) { return a.wasted > b.wasted; });
  return groups;
}

std::expected<std::vector<DupGroup>, std::string> find_dups_impl(const std::string& path) {
  struct stat st;
  // A NUL would cut the path short for the system: such a path names
  // nothing.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0)
    return std::unexpected(std::string(kPathNotFound) + path);
  return find_dups_in_roots({path});
}

std::expected<PersonalDuplicateScan, std::string> personal_duplicates_impl() {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string(kNoHomeFolder));
  std::vector<std::string> roots = existing_home_subdirs(*home, kPersonalDuplicateFolders);
  if (roots.empty()) return std::unexpected(std::string(kNoPersonalFolders));
  std::string label;
  for (const std::string& name : root_folder_names(roots)) {
    if (!label.empty()) label += " \u00b7 ";
    label += name;
  }
  PersonalDuplicateScan out;
  out.root = std::move(label);
  out.groups = find_dups_in_roots(roots);
  return out;
}

}  // namespace kb
