// The readers of the duplicate search: stages 2 and 3 (the first block,
// then the whole content) of the files the walk hands over, on a work share
// of their own.
//
// The walk (on its threads) hands a file over for its first block as soon as a
// second file of its size turns up; a reader hands a file over for a whole
// read (hashed) as soon as a third file of its size and first block turns
// up. Both conditions only ever become true, so exactly the files the staged
// algorithm reads are read, and nothing depends on the order in which
// readers finish. Files that are still two of a size and first block once
// the walk is over and every first block is read can have no third: they
// are compared byte for byte, which costs less than hashing both. Newest
// tasks first: whole reads, which readers hand on, go ahead of the first
// blocks still waiting. After a file's last read (its first block when that
// is all of it, else its whole content) one status read checks that it still
// has the size and times the walk saw; a file written meanwhile is left out
// and counted as not read.
//
//   DuplicateReaders readers(read, unread_files);
//   readers.first_blocks(batch);  // on a walking thread, as files pair up
//   if (!readers.finish()) ...    // a stop request was seen
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/blake3.h"
#include "finders/duplicates.h"

namespace kb {

// A non-empty regular file met by the walk: its path, the identity the walk
// saw (which every later open must find again), the times of its content and
// its status as the walk saw them (a file whose size or times differ after
// its last read was written meanwhile: what was read is no content it ever
// held whole, and it is left out as not read) and what the readers found.
struct DupCandidate {
  const char* path = "";  // NUL-terminated, kept by the walking thread's WalkerFiles
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0, ctime = 0;  // time_stamp of each
  // What the readers found: the first block's hash and the whole content's
  // hash, each only when read in full.
  Blake3Digest partial{}, full{};
  bool has_partial = false, has_full = false;
};

// A file time as one number (nanoseconds, wrapping): equal exactly when the
// times are, short of 584 years apart.
inline std::uint64_t time_stamp(const struct timespec& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

class DuplicateReaders {
 public:
  // Starts the readers; `unread` counts the files that could not be read.
  DuplicateReaders(const ReadFn& read, std::atomic<std::uint64_t>& unread);
  // Leaving without finish() (the walk threw): the readers stop after the
  // read they are in and are joined; what they found is dropped.
  ~DuplicateReaders();
  DuplicateReaders(const DuplicateReaders&) = delete;
  DuplicateReaders& operator=(const DuplicateReaders&) = delete;

  // Called by the walking threads: files for a first-block read, handed
  // over in batches so that the readers are not woken once per file. The
  // batch is emptied. A candidate must stay in place until finish().
  void first_blocks(std::vector<DupCandidate*>& batch);
  void stop();
  // Ends the work: no more files come; the calling thread reads too until
  // all is read. True unless a stop request was seen; a reader's exception
  // is thrown again here.
  bool finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kb
