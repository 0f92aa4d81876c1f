/*
 * Sends statx requests to the kernel through an io_uring ring and throws the answers away, since
 * the wanted effect is a warm cache. A request takes a free slot, which lends it a path string and
 * an answer buffer, and is published by moving the submission tail. Its completion carries the
 * slot number back, and reap returns the slot to the free list. Slots are reclaimed on each ask,
 * on in_flight and in the destructor, with no thread behind them. Where the ring is not available,
 * the class keeps a null ring and refuses each request.
 */
#include "base/prefetch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace kb {

#if defined(__linux__) && defined(__NR_io_uring_setup) && defined(__NR_io_uring_enter)

// The ring: the submission and completion queues shared with the kernel,
// and one path and one statx answer buffer per request slot. Each request's
// path is kept until its answer comes (older kernels read it only when they
// serve the request).
struct MetadataPrefetch::Ring {
  // Stays negative until setup succeeds in opening the ring, which tells wait_all and the
  // destructor that there is nothing to wait for or close.
  int fd = -1;
  void* sq_map = nullptr;
  void* cq_map = nullptr;
  std::size_t sq_size = 0, cq_size = 0;
  io_uring_sqe* sqes = nullptr;
  std::size_t sqes_size = 0;
  unsigned* sq_head = nullptr;
  unsigned* sq_tail = nullptr;
  unsigned* sq_mask = nullptr;
  unsigned* sq_array = nullptr;
  unsigned* cq_head = nullptr;
  unsigned* cq_tail = nullptr;
  unsigned* cq_mask = nullptr;
  io_uring_cqe* cqes = nullptr;
  // The kernel holds addresses into this vector and into the path strings, so neither vector may
  // be resized once requests are out; setup sizes both once.
  std::vector<struct statx> answers;
  std::vector<std::string> paths;
  std::vector<unsigned> free_slots;
  // Requests the kernel has taken and reap has not yet counted off.
  std::size_t out = 0;

  ~Ring() {
    // Must come before the unmapping: the completions are read from the mapped queue, and late
    // answers land in members freed after this body.
    wait_all();
    if (sqes) ::munmap(sqes, sqes_size);
    // With a single mapping both pointers are equal, and it must be unmapped once.
    if (cq_map && cq_map != sq_map) ::munmap(cq_map, cq_size);
    if (sq_map) ::munmap(sq_map, sq_size);
    if (fd >= 0) ::close(fd);
  }

  bool setup(unsigned depth) {
    io_uring_params p;
    std::memset(&p, 0, sizeof p);
    fd = static_cast<int>(::syscall(__NR_io_uring_setup, depth, &p));
    if (fd < 0) return false;
    // The index array is the last part of the submission ring, so its offset plus its length is
    // the size to map.
    sq_size = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    cq_size = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    const bool single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (single) sq_size = cq_size = std::max(sq_size, cq_size);
    sq_map = ::mmap(nullptr, sq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQ_RING);
    if (sq_map == MAP_FAILED) {
      // Reset so that the destructor doesn't try to unmap MAP_FAILED; the same holds for the
      // completion queue below.
      sq_map = nullptr;
      return false;
    }
    cq_map = single
                 ? sq_map
                 : ::mmap(nullptr, cq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_CQ_RING);
    if (cq_map == MAP_FAILED) {
      cq_map = nullptr;
      return false;
    }
    sqes_size = p.sq_entries * sizeof(io_uring_sqe);
    void* s = ::mmap(nullptr, sqes_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES);
    if (s == MAP_FAILED) return false;
    sqes = static_cast<io_uring_sqe*>(s);
    auto* sq = static_cast<char*>(sq_map);
    auto* cq = static_cast<char*>(cq_map);
    sq_head = reinterpret_cast<unsigned*>(sq + p.sq_off.head);
    sq_tail = reinterpret_cast<unsigned*>(sq + p.sq_off.tail);
    sq_mask = reinterpret_cast<unsigned*>(sq + p.sq_off.ring_mask);
    sq_array = reinterpret_cast<unsigned*>(sq + p.sq_off.array);
    cq_head = reinterpret_cast<unsigned*>(cq + p.cq_off.head);
    cq_tail = reinterpret_cast<unsigned*>(cq + p.cq_off.tail);
    cq_mask = reinterpret_cast<unsigned*>(cq + p.cq_off.ring_mask);
    cqes = reinterpret_cast<io_uring_cqe*>(cq + p.cq_off.cqes);
    // No more requests out than the smaller queue holds answers for.
    const unsigned slots = std::min(depth, p.sq_entries);
    // A depth of 100 is rounded up by the kernel to 128 entries, but 100 slots are made, which
    // keeps the limit the caller asked for.
    answers.resize(slots);
    paths.resize(slots);
    // Filled backwards, so that slot 0 is at the back and is handed out first.
    for (unsigned i = slots; i > 0; --i) free_slots.push_back(i - 1);
    return true;
  }

  // Counts off the answered requests, freeing their slots.
  void reap() {
    unsigned head = *cq_head;
    // The acquire load pairs with the kernel's store of the tail: the entries before it are then
    // complete and can be read.
    const unsigned tail = __atomic_load_n(cq_tail, __ATOMIC_ACQUIRE);
    for (; head != tail; ++head) {
      free_slots.push_back(static_cast<unsigned>(cqes[head & *cq_mask].user_data));
      --out;
    }
    // Published only after the entries have been read, because the kernel may overwrite them from
    // here on.
    __atomic_store_n(cq_head, head, __ATOMIC_RELEASE);
  }

  void wait_all() {
    if (fd < 0) return;
    while (out > 0) {
      // Submits nothing and sleeps until at least one completion is there. An interrupted call
      // just goes round again through reap.
      const long r = ::syscall(__NR_io_uring_enter, fd, 0, 1, IORING_ENTER_GETEVENTS, nullptr, 0);
      if (r < 0 && errno != EINTR) {
        // The kernel no longer answers: keep the answer buffers (leaked)
        // rather than free memory a late answer could land in.
        (void)new std::vector<struct statx>(std::move(answers));
        (void)new std::vector<std::string>(std::move(paths));
        return;
      }
      reap();
    }
  }

  bool ask(const std::string& path) {
    reap();
    if (free_slots.empty()) return false;
    const unsigned slot = free_slots.back();
    // This thread is the only writer of the submission tail, so a plain read is enough.
    const unsigned tail = *sq_tail;
    const unsigned index = tail & *sq_mask;
    io_uring_sqe& e = sqes[index];
    std::memset(&e, 0, sizeof e);
    e.opcode = IORING_OP_STATX;
    e.fd = AT_FDCWD;
    paths[slot] = path;
    e.addr = reinterpret_cast<std::uintptr_t>(paths[slot].c_str());
    // For statx, len carries the mask of wanted fields and off carries the address of the answer
    // buffer.
    e.len = STATX_TYPE | STATX_SIZE;
    e.off = reinterpret_cast<std::uintptr_t>(&answers[slot]);
    e.statx_flags = AT_SYMLINK_NOFOLLOW;
    e.user_data = slot;
    sq_array[index] = index;
    // The release store makes the filled entry visible before the new tail; moved earlier, the
    // kernel could read a half-written request.
    __atomic_store_n(sq_tail, tail + 1, __ATOMIC_RELEASE);
    long r;
    do r = ::syscall(__NR_io_uring_enter, fd, 1, 0, 0, nullptr, 0);
    while (r < 0 && errno == EINTR);
    if (r != 1) {
      // Not taken: withdraw it.
      __atomic_store_n(sq_tail, tail, __ATOMIC_RELEASE);
      return false;
    }
    // The slot leaves the free list only after the kernel has taken the request, so a refused one
    // costs no slot.
    free_slots.pop_back();
    ++out;
    return true;
  }
};

MetadataPrefetch::MetadataPrefetch(unsigned depth) : ring_(std::make_unique<Ring>()) {
  // Dropping the ring after a failed setup runs its destructor, which undoes whatever part had
  // been mapped or opened.
  if (depth == 0 || !ring_->setup(depth)) ring_.reset();
}
bool MetadataPrefetch::ask(const std::string& path) { return ring_ && ring_->ask(path); }
std::size_t MetadataPrefetch::in_flight() {
  if (!ring_) return 0;
  ring_->reap();
  return ring_->out;
}

#else

struct MetadataPrefetch::Ring {};
MetadataPrefetch::MetadataPrefetch(unsigned) {}
bool MetadataPrefetch::ask(const std::string&) { return false; }
std::size_t MetadataPrefetch::in_flight() { return 0; }

#endif

MetadataPrefetch::~MetadataPrefetch() = default;
bool MetadataPrefetch::active() const { return ring_ != nullptr; }

}  // namespace kb
