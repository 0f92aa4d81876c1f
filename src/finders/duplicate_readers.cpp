#include "finders/duplicate_readers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/blake3.h"
#include "base/os_error.h"
#include "base/sys.h"
#include "base/unique_fd.h"
#include "services/folder_stack.h"
#include "services/progress.h"
#include "services/work_share.h"

namespace kb {

namespace {

// Pieces of a stream small enough that what a read copied is still in the
// processor's cache when the hasher reads it (larger ones cost the copy
// twice as much).
constexpr std::size_t kStreamPiece = 128 << 10;

// The readers' buffers start on a page: a copy out of the page cache into a
// buffer that does not runs at well under half the speed here.
struct alignas(4096) Page {
  char bytes[4096];
};

// A file of at least kLargeFile bytes is read in ranges of kRange bytes (the
// last one up to twice that) on several readers at once; its key is then the
// digest of its ranges' digests in order. Every file of one size is cut the
// same way, so equal keys still mean equal content. (Ranges of 8 to 64 MiB
// read pairs of 256 MiB and a home-shaped tree alike; 32 MiB still cuts a
// 256 MiB file in 8 for the readers to share.)
constexpr std::uint64_t kRange = std::uint64_t{32} << 20;
constexpr std::uint64_t kLargeFile = 2 * kRange;

std::uint64_t range_count(std::uint64_t size) { return size < kLargeFile ? 1 : size / kRange; }

// The descriptors a reader holds: a pair's two files, and a ranged file's
// shared one now and then.
constexpr std::size_t kDescriptorsPerReader = 4;

unsigned reader_count() { return threads_for_descriptors(pool_threads(available_processors()), kDescriptorsPerReader); }

// How a candidate is opened again to be read: without following a link and
// without blocking (a pipe put in its place must not hang us), and only while
// it is still the regular file the walk saw.
constexpr sys::Reopen kSameFile{sys::FileType::regular, /*follow=*/false, /*refuse_mount_root=*/false};

// Opens the candidate that way, waiting for descriptors while the system has
// none left to give. A failure to open that is not the file's going away or
// being replaced adds to unread.
UniqueFd open_same_file(const DupCandidate& c, std::atomic<std::uint64_t>& unread) {
  auto fd = open_when_descriptors_free([&] { return sys::open_same_at(AT_FDCWD, c.path, c.dev, c.ino, kSameFile); });
  if (!fd) {
    // EISDIR, EINVAL: no longer a regular file; ESTALE: another file there
    // now. Neither is a failure to read.
    const int err = fd.error();
    if (!gone_or_replaced(err) && err != EISDIR && err != EINVAL && err != ESTALE) {
      unread.fetch_add(1, std::memory_order_relaxed);
    }
    return {};
  }
  return std::move(*fd);
}

// Whether the file open at fd still has the length, content time and status
// time the walk saw: one status read, after the file's last read. A file
// written meanwhile may have given bytes of two contents, which no file
// ever held: it is left out, counted as not read.
bool unchanged_since_walk(const DupCandidate& c, int fd) {
  auto st = sys::stat_fd(fd);
  return st && st->st_size >= 0 && static_cast<std::uint64_t>(st->st_size) == c.size &&
         time_stamp(st->st_mtim) == c.mtime && time_stamp(st->st_ctim) == c.ctime;
}

// One read through the seam, interrupted calls retried.
ssize_t read_some(const ReadFn& read, int fd, void* buf, std::size_t n, std::uint64_t offset) {
  for (;;) {
    ssize_t r = read(fd, buf, n, offset);
    if (r >= 0 || errno != EINTR) return r;
  }
}

enum class Outcome { Done, Stop };

// The first block: exactly min(size, 16384) bytes however many reads that
// takes; a file that gives fewer is left out.
Outcome read_first_block(DupCandidate& c, const ReadFn& read, char* buf, std::atomic<std::uint64_t>& unread) {
  if (scan_cancelled()) return Outcome::Stop;
  SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
  UniqueFd fd = open_same_file(c, unread);
  if (!fd) return Outcome::Done;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(c.size, kFirstBlock));
  std::size_t got = 0;
  while (got < want) {
    ssize_t r = read_some(read, fd.get(), buf + got, want - got, got);
    if (scan_cancelled()) return Outcome::Stop;
    if (r < 0) {
      unread.fetch_add(1, std::memory_order_relaxed);
      return Outcome::Done;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got != want) return Outcome::Done;
  // A file no larger than its first block is read for the last time here.
  if (c.size <= kFirstBlock && !unchanged_since_walk(c, fd.get())) {
    unread.fetch_add(1, std::memory_order_relaxed);
    return Outcome::Done;
  }
  c.partial = blake3_digest(buf, got);
  c.has_partial = true;
  return Outcome::Done;
}

enum class RangeRead { whole, left_out, unreadable, stop };

// The digest of bytes [from, from + len) of the file open at fd, read in
// pieces. A range that ends early leaves its file out; the last range of a
// file reads on to the end, which must come exactly at from + len (a file
// that grew since it was measured is left out too).
RangeRead hash_range(const ReadFn& read, int fd, char* buf, std::uint64_t from, std::uint64_t len, bool last,
                     Blake3Digest& out) {
  Blake3 hasher;
  std::uint64_t got = 0;
  for (;;) {
    const std::size_t want =
        last ? kStreamPiece : static_cast<std::size_t>(std::min<std::uint64_t>(kStreamPiece, len - got));
    if (want == 0) break;
    ssize_t r = read_some(read, fd, buf, want, from + got);
    if (scan_cancelled()) return RangeRead::stop;
    if (r < 0) return RangeRead::unreadable;
    if (r == 0) break;
    got += static_cast<std::uint64_t>(r);
    if (got > len) return RangeRead::left_out;  // grew since it was measured
    hasher.update(buf, static_cast<std::size_t>(r));
  }
  if (got != len) return RangeRead::left_out;
  out = hasher.digest();
  return RangeRead::whole;
}

// Up to n bytes at offset, however many reads that takes: the count (short
// only at the end of the file), or -1 when a read fails.
ssize_t read_fully(const ReadFn& read, int fd, char* buf, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = read_some(read, fd, buf + got, n - got, offset + got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// A file being read in ranges by several readers: the descriptor they share
// (opened once, as a file read in one stream is) and each range's digest.
// The reader that finishes the last range gives the file its key.
struct RangedFile {
  DupCandidate* file = nullptr;
  UniqueFd fd;
  std::vector<Blake3Digest> digests;
  std::atomic<std::uint64_t> left{0};  // ranges not finished
  std::atomic<bool> left_out{false};
  std::atomic<bool> unreadable{false};  // counted once however many ranges fail
};

// Two files that alone share a size and a first block, compared byte for
// byte instead of hashed: the same ranges as a hashed file's, each reading
// the same bytes of both. The first difference, failure or early end
// settles the pair (no group) and the ranges not yet read are passed over;
// the reader that finishes the last range of a pair still undecided gives
// both files one key.
struct ComparedPair {
  std::array<DupCandidate*, 2> file{};
  std::array<UniqueFd, 2> fd;
  std::uint64_t ranges = 0;
  std::atomic<std::uint64_t> left{0};             // ranges not finished
  std::atomic<bool> settled{false};               // known not to be a group
  std::array<std::atomic<bool>, 2> unreadable{};  // counted once however many ranges fail
};

// One piece of the readers' work: the first blocks of up to kTake files, the
// whole content of a file, one range of a large file, the opening of a pair
// to compare or one range of such a pair.
constexpr std::size_t kTake = 16;
struct ReadTask {
  enum class Kind : unsigned char { first_blocks, whole, range, pair, pair_range };
  Kind kind = Kind::whole;
  unsigned count = 0;  // first_blocks: the files given; range, pair_range: its index
  std::array<DupCandidate*, kTake> files{};
  std::shared_ptr<RangedFile> ranged;
  std::shared_ptr<ComparedPair> pair;
};

}  // namespace

class DuplicateReaders::Impl {
 public:
  Impl(const ReadFn& read, std::atomic<std::uint64_t>& unread)
      : read_(read),
        unread_(unread),
        readers_(reader_count()),
        buffers_(readers_ + 1),
        share_(readers_ + 1, WorkOrder::newest_first, [this](ReadTask& t, unsigned w) { run(t, w); }) {
    share_.start();
  }
  // Leaving without finish() (the walk threw): the readers stop after the
  // read they are in and are joined; what they found is dropped.
  ~Impl() { share_.stop(); }

  // Called by the walking threads: files for a first-block read, handed
  // over in batches so that the readers are not woken once per file, and
  // cut in tasks of a fair share each (at most kTake). The batch is
  // emptied. A candidate must stay in place until finish().
  void first_blocks(std::vector<DupCandidate*>& batch) {
    if (batch.empty()) return;
    const std::size_t take = std::clamp<std::size_t>((batch.size() + readers_ - 1) / readers_, 1, kTake);
    std::vector<ReadTask> tasks;
    tasks.reserve((batch.size() + take - 1) / take);
    for (std::size_t b = 0; b < batch.size(); b += take) {
      ReadTask& t = tasks.emplace_back();
      t.kind = ReadTask::Kind::first_blocks;
      t.count = static_cast<unsigned>(std::min(take, batch.size() - b));
      std::copy_n(batch.begin() + static_cast<std::ptrdiff_t>(b), t.count, t.files.begin());
    }
    batch.clear();
    first_block_tasks_.fetch_add(tasks.size(), std::memory_order_relaxed);
    share_.push_all(tasks);
  }
  void stop() { share_.stop(); }
  // Ends the work: no more files come; the calling thread reads too until
  // all is read. True unless a stop request was seen; a reader's exception
  // is thrown again here.
  bool finish() {
    {
      std::lock_guard lock(mu_);
      walk_over_ = true;
    }
    compare_pairs_when_known();
    share_.drain();
    return !share_.stopped();
  }

 private:
  void run(ReadTask& t, unsigned worker) {
    auto& buf = buffers_[worker];
    if (!buf) buf = std::make_unique_for_overwrite<Page[]>(2 * kStreamPiece / sizeof(Page));  // a pair reads two pieces
    Outcome o = Outcome::Done;
    switch (t.kind) {
      case ReadTask::Kind::first_blocks:
        for (unsigned i = 0; i < t.count && o == Outcome::Done; ++i)
          o = read_first_block(*t.files[i], read_, buf[0].bytes, unread_);
        if (o == Outcome::Done) hand_on(t);
        if (first_block_tasks_.fetch_sub(1, std::memory_order_acq_rel) == 1) compare_pairs_when_known();
        break;
      case ReadTask::Kind::whole: o = read_whole(*t.files[0], buf[0].bytes); break;
      case ReadTask::Kind::range: o = read_range(*t.ranged, t.count, buf[0].bytes); break;
      case ReadTask::Kind::pair: o = open_pair(t.pair, buf[0].bytes); break;
      case ReadTask::Kind::pair_range: o = compare_range(*t.pair, t.count, buf[0].bytes); break;
    }
    if (o == Outcome::Stop) share_.stop();
  }

  // Files whose first block matched two others' go on to a whole read.
  void hand_on(const ReadTask& t) {
    std::vector<ReadTask> wholes;
    {
      std::lock_guard lock(mu_);
      for (unsigned i = 0; i < t.count; ++i) {
        DupCandidate* job = t.files[i];
        if (!job->has_partial || job->size <= kFirstBlock) continue;
        auto& same = by_partial_[{job->size, job->partial}];
        same.push_back(job);
        if (same.size() == 3) {
          wholes.push_back(whole_task(same[0]));
          wholes.push_back(whole_task(same[1]));
        }
        if (same.size() >= 3) wholes.push_back(whole_task(job));
      }
    }
    share_.push_all(wholes);
  }

  // Once the walk is over and the last first block is read (whichever
  // comes last calls this), the sets of exactly two are final: each is
  // compared as a pair.
  void compare_pairs_when_known() {
    std::vector<ReadTask> pairs;
    {
      std::lock_guard lock(mu_);
      if (!walk_over_ || pairs_given_ || first_block_tasks_.load(std::memory_order_acquire) != 0) return;
      pairs_given_ = true;
      for (const auto& [key, same] : by_partial_) {
        if (same.size() != 2) continue;
        ReadTask& t = pairs.emplace_back();
        t.kind = ReadTask::Kind::pair;
        t.pair = std::make_shared<ComparedPair>();
        t.pair->file = {same[0], same[1]};
      }
    }
    share_.push_all(pairs);
  }
  static ReadTask whole_task(DupCandidate* c) {
    ReadTask t;
    t.files[0] = c;
    return t;
  }

  // The whole content: in one stream, or, for a large file, in ranges that
  // other readers take up while this one reads the first.
  Outcome read_whole(DupCandidate& c, char* buf) {
    if (scan_cancelled()) return Outcome::Stop;
    SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
    UniqueFd fd = open_same_file(c, unread_);
    if (!fd) return Outcome::Done;
    sys::advise_sequential(fd.get());
    const std::uint64_t ranges = range_count(c.size);
    if (ranges == 1) {
      switch (hash_range(read_, fd.get(), buf, 0, c.size, /*last=*/true, c.full)) {
        case RangeRead::whole:
          if (unchanged_since_walk(c, fd.get())) {
            c.has_full = true;
          } else {
            unread_.fetch_add(1, std::memory_order_relaxed);
          }
          break;
        case RangeRead::unreadable: unread_.fetch_add(1, std::memory_order_relaxed); break;
        case RangeRead::left_out: break;
        case RangeRead::stop: return Outcome::Stop;
      }
      return Outcome::Done;
    }
    auto file = std::make_shared<RangedFile>();
    file->file = &c;
    file->fd = std::move(fd);
    file->digests.resize(static_cast<std::size_t>(ranges));
    file->left.store(ranges, std::memory_order_relaxed);
    std::vector<ReadTask> rest;
    rest.reserve(static_cast<std::size_t>(ranges - 1));
    for (std::uint64_t i = 1; i < ranges; ++i) {
      ReadTask& t = rest.emplace_back();
      t.kind = ReadTask::Kind::range;
      t.count = static_cast<unsigned>(i);
      t.ranged = file;
    }
    share_.push_all(rest);
    return read_range(*file, 0, buf);
  }

  Outcome read_range(RangedFile& f, unsigned index, char* buf) {
    if (scan_cancelled()) return Outcome::Stop;
    const std::uint64_t ranges = f.digests.size();
    const std::uint64_t from = index * kRange;
    const bool last = index + 1 == ranges;
    const std::uint64_t len = last ? f.file->size - from : kRange;
    if (!f.left_out.load(std::memory_order_relaxed)) {
      switch (hash_range(read_, f.fd.get(), buf, from, len, last, f.digests[index])) {
        case RangeRead::whole: break;
        case RangeRead::unreadable:
          if (!f.unreadable.exchange(true, std::memory_order_relaxed)) unread_.fetch_add(1, std::memory_order_relaxed);
          f.left_out.store(true, std::memory_order_relaxed);
          break;
        case RangeRead::left_out: f.left_out.store(true, std::memory_order_relaxed); break;
        case RangeRead::stop: return Outcome::Stop;
      }
    }
    if (f.left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      if (!f.left_out.load(std::memory_order_relaxed)) {
        if (unchanged_since_walk(*f.file, f.fd.get())) {
          f.file->full = blake3_digest(f.digests.data(), f.digests.size() * sizeof(Blake3Digest));
          f.file->has_full = true;
        } else {
          unread_.fetch_add(1, std::memory_order_relaxed);
        }
      }
      f.fd.reset();
    }
    return Outcome::Done;
  }

  // Both files of a pair opened (each counted as a whole read), the ranges
  // after the first handed to other readers, the first compared here.
  Outcome open_pair(const std::shared_ptr<ComparedPair>& pair, char* buf) {
    if (scan_cancelled()) return Outcome::Stop;
    ComparedPair& p = *pair;
    SCAN_COUNT.fetch_add(2, std::memory_order_relaxed);
    for (std::size_t i = 0; i < 2; ++i) {
      p.fd[i] = open_same_file(*p.file[i], unread_);
      if (p.fd[i]) sys::advise_sequential(p.fd[i].get());
    }
    if (!p.fd[0] || !p.fd[1]) return Outcome::Done;
    p.ranges = range_count(p.file[0]->size);
    p.left.store(p.ranges, std::memory_order_relaxed);
    std::vector<ReadTask> rest;
    rest.reserve(static_cast<std::size_t>(p.ranges - 1));
    for (std::uint64_t i = 1; i < p.ranges; ++i) {
      ReadTask& t = rest.emplace_back();
      t.kind = ReadTask::Kind::pair_range;
      t.count = static_cast<unsigned>(i);
      t.pair = pair;
    }
    share_.push_all(rest);
    return compare_range(p, 0, buf);
  }

  // Bytes [from, from + len) of both files, piece by piece, cut as a hashed
  // file's ranges are (the last range reads on to the end, which must come
  // exactly at the size). A read that fails counts its file as unread.
  Outcome compare_range(ComparedPair& p, unsigned index, char* buf) {
    if (scan_cancelled()) return Outcome::Stop;
    const std::uint64_t from = index * kRange;
    const bool last = index + 1 == p.ranges;
    const std::uint64_t len = last ? p.file[0]->size - from : kRange;
    std::array<char*, 2> piece{buf, buf + kStreamPiece};
    std::uint64_t got = 0;
    bool same = true;
    while (same && !p.settled.load(std::memory_order_relaxed)) {
      const std::size_t want =
          last ? kStreamPiece : static_cast<std::size_t>(std::min<std::uint64_t>(kStreamPiece, len - got));
      if (want == 0) break;
      std::array<ssize_t, 2> r{};
      for (std::size_t i = 0; i < 2 && same; ++i) {
        r[i] = read_fully(read_, p.fd[i].get(), piece[i], want, from + got);
        if (scan_cancelled()) return Outcome::Stop;
        if (r[i] < 0) {
          if (!p.unreadable[i].exchange(true, std::memory_order_relaxed))
            unread_.fetch_add(1, std::memory_order_relaxed);
          same = false;
        }
      }
      // Different lengths: one file ended early or grew.
      if (!same || r[0] != r[1] || std::memcmp(piece[0], piece[1], static_cast<std::size_t>(r[0])) != 0) {
        same = false;
        break;
      }
      if (r[0] == 0) break;
      got += static_cast<std::uint64_t>(r[0]);
      if (got > len) same = false;  // both grew since they were measured
    }
    if (!same || got != len) p.settled.store(true, std::memory_order_relaxed);
    if (p.left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      if (!p.settled.load(std::memory_order_relaxed)) {
        bool both = true;
        for (std::size_t i = 0; i < 2; ++i) {
          if (unchanged_since_walk(*p.file[i], p.fd[i].get())) continue;
          unread_.fetch_add(1, std::memory_order_relaxed);
          both = false;
        }
        // Equal bytes: the one key the set needs (it has no other member).
        if (both) {
          for (DupCandidate* c : p.file) {
            c->full = c->partial;
            c->has_full = true;
          }
        }
      }
      p.fd = {};
    }
    return Outcome::Done;
  }

  const ReadFn& read_;
  std::atomic<std::uint64_t>& unread_;  // files that could not be read
  const unsigned readers_;
  std::vector<std::unique_ptr<Page[]>> buffers_;   // one per worker of the share, the caller's first
  std::atomic<std::size_t> first_block_tasks_{0};  // handed over and not finished
  std::mutex mu_;                                  // guards what follows
  std::map<std::pair<std::uint64_t, Blake3Digest>, std::vector<DupCandidate*>> by_partial_;
  bool walk_over_ = false, pairs_given_ = false;
  WorkShare<ReadTask> share_;  // last: its workers go before what they use
};

DuplicateReaders::DuplicateReaders(const ReadFn& read, std::atomic<std::uint64_t>& unread)
    : impl_(std::make_unique<Impl>(read, unread)) {}
DuplicateReaders::~DuplicateReaders() = default;
void DuplicateReaders::first_blocks(std::vector<DupCandidate*>& batch) { impl_->first_blocks(batch); }
void DuplicateReaders::stop() { impl_->stop(); }
bool DuplicateReaders::finish() { return impl_->finish(); }

}  // namespace kb
