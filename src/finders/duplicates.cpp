#include "finders/duplicates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "commands/progress.h"
#include "finders/blake3.h"
#include "finders/finder_walk.h"
#include "shell/folders.h"
#include "shell/home.h"

namespace kb {

namespace {

// A file of a size met more than once: its path and the identity the walk
// saw, which every later open must find again.
struct Candidate {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};

// The candidates of one size, a range of the flat candidate list (walk
// order inside).
struct Bucket {
  std::uint64_t size;
  std::size_t begin, end;
};

constexpr std::size_t kStreamPiece = 1 << 20;
constexpr unsigned kMinReaders = 2, kMaxReaders = 8;

unsigned reader_count(std::size_t items) {
  unsigned n = std::clamp(available_processors().value_or(kMinReaders), kMinReaders, kMaxReaders);
  return static_cast<unsigned>(std::min<std::size_t>(n, items));
}

// Opens the candidate for reading without following a link and without
// blocking (a pipe put in its place must not hang us), and checks that it is
// still the regular file the walk saw.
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

// The shared state of one stage's readers.
struct Readers {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};  // a stop request was seen
  std::atomic<bool> failed{false};   // a reader threw
  std::exception_ptr error;
  std::mutex error_mu;
};

// Runs work(i, buffer) for every i below n on a few threads of its own and
// joins them. Items stop being handed out once a reader sees the stop request
// or throws; the first exception is thrown again here. True unless the stop
// request was seen.
template <class Work>
bool run_readers(std::size_t n, std::size_t buffer_size, Work work) {
  if (n == 0) return true;
  Readers r;
  auto body = [&] {
    try {
      auto buf = std::make_unique_for_overwrite<char[]>(buffer_size);
      for (;;) {
        if (r.stopped.load(std::memory_order_relaxed) || r.failed.load(std::memory_order_relaxed)) return;
        std::size_t i = r.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= n) return;
        if (!work(i, buf.get())) {
          r.stopped = true;
          return;
        }
      }
    } catch (...) {
      std::lock_guard lock(r.error_mu);
      if (!r.error) r.error = std::current_exception();
      r.failed = true;
    }
  };
  {
    std::vector<std::jthread> threads;
    const unsigned count = reader_count(n);
    threads.reserve(count);
    for (unsigned t = 0; t < count; ++t) threads.emplace_back(body);
  }
  if (r.error) std::rethrow_exception(r.error);
  return !r.stopped;
}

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
  // Stage 1: sizes, in walk order.
  std::unordered_map<std::uint64_t, std::vector<Candidate>> by_size;
  {
    FinderWalk walk(roots);
    while (const WalkEntry* e = walk.next()) {
      if (scan_cancelled()) return {};
      SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
      if (!e->is_file()) continue;
      struct stat st;
      if (!e->stat(st) || !S_ISREG(st.st_mode) || st.st_size <= 0) continue;
      by_size[static_cast<std::uint64_t>(st.st_size)].push_back(Candidate{e->path(), st.st_dev, st.st_ino});
    }
  }

  // Sizes met once are dropped before anything is read; the rest go into
  // one flat list, bucket after bucket.
  std::vector<std::uint64_t> sizes;
  for (const auto& [size, list] : by_size) {
    if (list.size() >= 2) sizes.push_back(size);
  }
  std::sort(sizes.begin(), sizes.end());
  std::vector<Candidate> cands;
  std::vector<Bucket> buckets;
  std::vector<std::uint64_t> size_of;  // per candidate
  for (std::uint64_t size : sizes) {
    auto& list = by_size[size];
    buckets.push_back(Bucket{size, cands.size(), cands.size() + list.size()});
    for (auto& c : list) {
      cands.push_back(std::move(c));
      size_of.push_back(size);
    }
  }
  by_size.clear();

  // Stage 2: the first block of each candidate, exactly min(size, 16384)
  // bytes however many reads that takes; "" leaves the file out.
  std::vector<std::string> partial(cands.size());
  bool go_on = run_readers(cands.size(), kFirstBlock, [&](std::size_t i, char* buf) {
    if (scan_cancelled()) return false;
    SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
    UniqueFd fd = open_same_file(cands[i]);
    if (!fd) return true;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size_of[i], kFirstBlock));
    std::size_t got = 0;
    while (got < want) {
      ssize_t r = read_some(read, fd.get(), buf + got, want - got);
      if (r < 0) return true;
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (got == want) partial[i] = blake3_hex(buf, got);
    return true;
  });
  if (!go_on) return {};

  // Partial groups per bucket; small files are decided here, larger ones
  // whose first blocks match go on to a whole read.
  struct Pending {
    std::uint64_t size;
    std::vector<std::vector<std::size_t>> partial_groups;  // two or more each
  };
  std::vector<DupGroup> groups;
  auto add_group = [&](std::uint64_t size, const std::vector<std::size_t>& members) {
    DupGroup g;
    g.size = size;
    g.wasted = (members.size() - 1) * size;
    g.files.reserve(members.size());
    for (std::size_t m : members) g.files.push_back(entry_for(cands[m].path, size));
    groups.push_back(std::move(g));
  };
  std::vector<Pending> pending;
  std::vector<std::size_t> to_stream;
  for (const Bucket& b : buckets) {
    KeyedGroups by_partial;
    for (std::size_t i = b.begin; i < b.end; ++i) {
      if (!partial[i].empty()) by_partial.add(partial[i], i);
    }
    if (b.size <= kFirstBlock) {
      KeyedGroups full;
      for (const auto& [hash, members] : by_partial.groups()) {
        if (members.size() < 2) continue;
        for (std::size_t m : members) full.add("p:" + hash, m);
      }
      for (const auto& [key, members] : full.groups()) {
        if (members.size() >= 2) add_group(b.size, members);
      }
      continue;
    }
    Pending p{b.size, {}};
    for (const auto& [hash, members] : by_partial.groups()) {
      if (members.size() < 2) continue;
      p.partial_groups.push_back(members);
      to_stream.insert(to_stream.end(), members.begin(), members.end());
    }
    if (!p.partial_groups.empty()) pending.push_back(std::move(p));
  }
  partial = {};

  // Stage 3: the whole content, largest files first so that the readers
  // finish together. The streamed length must be the bucket's size.
  std::stable_sort(to_stream.begin(), to_stream.end(),
                   [&](std::size_t a, std::size_t b) { return size_of[a] > size_of[b]; });
  std::vector<std::string> full(cands.size());
  go_on = run_readers(to_stream.size(), kStreamPiece, [&](std::size_t k, char* buf) {
    const std::size_t i = to_stream[k];
    if (scan_cancelled()) return false;
    SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
    UniqueFd fd = open_same_file(cands[i]);
    if (!fd) return true;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Blake3 hasher;
    std::uint64_t total = 0;
    for (;;) {
      ssize_t r = read_some(read, fd.get(), buf, kStreamPiece);
      if (scan_cancelled()) return false;
      if (r < 0) return true;
      if (r == 0) break;
      total += static_cast<std::uint64_t>(r);
      if (total > size_of[i]) return true;  // grew since it was measured
      hasher.update(buf, static_cast<std::size_t>(r));
    }
    if (total == size_of[i]) full[i] = hasher.hex();
    return true;
  });
  if (!go_on) return {};

  // Stage 4: the whole-content groups.
  for (const Pending& p : pending) {
    KeyedGroups by_full;
    for (const auto& members : p.partial_groups) {
      for (std::size_t m : members) {
        if (!full[m].empty()) by_full.add(full[m], m);
      }
    }
    for (const auto& [key, members] : by_full.groups()) {
      if (members.size() >= 2) add_group(p.size, members);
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
