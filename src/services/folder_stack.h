// The stack of open folders under a walk down a tree relative to folder
// descriptors (the directory walker, the tree removal): the innermost folder
// last, each with its listing, and only the innermost few holding a
// descriptor however deep the tree is.
//
// A folder is pushed by opening it relative to the folder holding it. Before
// it is opened, and while the system has no descriptor left to give (EMFILE,
// ENFILE), the outermost folder holding a descriptor gives it back (never the
// innermost, from which the new one is opened); a give-back for want of
// descriptors also lowers the number held from then on, down to one; the
// innermost too gives its descriptor back when asked (give_back_innermost),
// for a caller that opens the next folder by its path. A stack made to wait
// (the walker's) waits for descriptors that other threads give back
// (open_when_descriptors_free) before a folder fails to take its descriptor
// again on the way back up; once such a wait ended without one, it does not
// wait again. A
// folder that gave its descriptor back keeps what is left of its listing in
// memory and its identity (device and inode), and takes a descriptor again
// on the way back up, through the ".." of the folder popped from above it
// (kReopenOuterFolder) or the caller's own way (reopen_top, reopen_down),
// only while it is still the same folder (ESTALE otherwise).
//
// Listings come one of two ways: streamed (read as the caller asks for
// names; the rest is read into memory when the folder gives its descriptor
// back) or whole (read when the folder is pushed, before the caller meets
// any of it, so that the caller may change the folder meanwhile). A listing
// that breaks off gives its errno once its names read so far are used up;
// a folder that could not take a descriptor again gives that errno. A stack
// is used by one thread at a time.
//
//   FolderStack stack(FolderStack::Listing::streamed, 32);
//   if (auto in = stack.push(AT_FDCWD, "/some/folder", /*follow=*/true); !in) return in.error();
//   const char* name;
//   sys::FileType type;
//   while (!stack.empty()) {
//     auto more = stack.next(name, type);
//     if (more && *more) { ... stack.top_fd(), name ...; continue; }
//     if (auto up = stack.pop(); !up) ...  // the folder now innermost holds no descriptor
//   }
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "base/sys.h"
#include "base/unique_fd.h"

namespace kb {

// How a folder that gave its descriptor back takes it again on the way back
// up (sys::open_same_at), through ".." or its path: a link followed, a mount
// root taken like any folder, ESTALE when another folder is there now.
inline constexpr sys::Reopen kReopenOuterFolder{sys::FileType::directory, /*follow=*/true, /*refuse_mount_root=*/false};

// Whether an error means the system had no descriptor left to give (EMFILE,
// ENFILE): nothing about the place that was to be opened.
bool out_of_descriptors(int err);

// Calls attempt() (an open, or a push of a folder) again while it fails for
// want of descriptors, waiting a little longer each time (1 ms, doubling,
// about a second in all) for other threads to give theirs back; its last
// answer.
template <class Attempt>
auto open_when_descriptors_free(Attempt&& attempt) -> decltype(attempt()) {
  auto r = attempt();
  for (auto wait = std::chrono::milliseconds(1); !r && out_of_descriptors(r.error()) && wait.count() <= 512;
       wait *= 2) {
    std::this_thread::sleep_for(wait);
    r = attempt();
  }
  return r;
}

// How many threads of a pool that holds descriptors (walkers, readers) fit
// in what this process may open: wanted, held so that each thread has
// per_thread of half the soft limit (the other half stays for the rest of
// the program), and never fewer than 1.
unsigned threads_for_descriptors(unsigned wanted, std::size_t per_thread);

// A folder's listing held in memory: the names back to back, each ended by a
// NUL (in a vector, so that moving the listing keeps them where they are),
// with their types as the listing gave them.
class FolderNames {
 public:
  std::size_t size() const { return items_.size(); }
  const char* operator[](std::size_t i) const { return text_.data() + items_[i].off; }
  sys::FileType type(std::size_t i) const { return items_[i].type; }
  void add(const char* name, sys::FileType type);

 private:
  struct Item {
    std::size_t off;
    sys::FileType type;
  };
  std::vector<char> text_;
  std::vector<Item> items_;
};

// Reads the whole listing of the open folder fd ("." and ".." left out) into
// out, with the calling thread's own reader (its buffer kept from folder to
// folder).
sys::Result<void> read_folder_names(int fd, FolderNames& out);

class FolderStack {
 public:
  enum class Listing : std::uint8_t { streamed, whole };

  // cap: the folders holding a descriptor at most at once (at least 1);
  // wait: whether taking a descriptor again waits for one to be given back.
  FolderStack(Listing listing, std::size_t cap, bool wait = false);
  ~FolderStack();
  FolderStack(const FolderStack&) = delete;
  FolderStack& operator=(const FolderStack&) = delete;

  std::size_t size() const { return folders_.size(); }
  bool empty() const { return folders_.empty(); }
  // The innermost folder's descriptor; -1 when it holds none.
  int top_fd() const { return folders_.empty() ? -1 : folders_.back().fd.get(); }
  // The identity of folder i (0: the outermost).
  dev_t dev(std::size_t i) const { return folders_[i].dev; }
  ino_t ino(std::size_t i) const { return folders_[i].ino; }

  // Pushes the folder called name in the open folder at (AT_FDCWD with a
  // path), opened as a folder, a last link followed only when follow says so;
  // its identity is read when it gives its descriptor back.
  sys::Result<void> push(int at, const char* name, bool follow);
  // Pushes it only while it is the folder (dev, ino), opened the way how says.
  sys::Result<void> push(int at, const char* name, dev_t dev, ino_t ino, sys::Reopen how);

  // The next name of the innermost folder's listing ("." and ".." left out)
  // and its type as the listing gives it; false at the end. Valid until the
  // next push or pop. The innermost must hold a descriptor, or have lost it.
  sys::Result<bool> next(const char*& name, sys::FileType& type) {
    Folder& f = folders_.back();
    return f.streaming ? f.reader.next(name, type) : next_in_memory(f, name, type);
  }

  // The innermost folder gives its descriptor back too (its listing read
  // into memory, its identity noted), so that a folder can be pushed by its
  // path with no descriptor held at all; false when it holds none.
  bool give_back_innermost();

  // Drops the innermost folder. When the folder now innermost holds no
  // descriptor (and has not lost it), it takes one again through the dropped folder's ".." before
  // that closes; the error when it could not (EBADF when the dropped folder
  // held none, ESTALE when it is not the same folder): it then holds none.
  sys::Result<void> pop();
  // Gives the innermost folder, holding no descriptor, one again: the entry
  // name of the open folder at, opened the way how says. On failure the
  // folder is lost: next() answers the errno from then on.
  sys::Result<void> reopen_top(int at, const char* name, sys::Reopen how);
  // The same, by opening each folder of the stack again down from the open
  // folder holding the outermost, by name (name_of(i): the name of folder i
  // in the folder holding it), one descriptor held at a time. A folder found
  // gone (ENOENT) went with everything below it: the stack is cut there, and
  // the folder holding it is the innermost.
  sys::Result<void> reopen_down(int from, const std::function<const char*(std::size_t)>& name_of, sys::Reopen how);

 private:
  struct Folder {
    UniqueFd fd;             // none while it holds no descriptor
    bool streaming = false;  // the listing is still being read from fd
    sys::DirReader reader;   // one of the stack's readers while streaming
    FolderNames names;       // the listing, or what is left of it, in memory
    std::size_t pos = 0;     // the next of names
    int read_error = 0;      // where the listing broke off, given once names are used up
    dev_t dev = 0;
    ino_t ino = 0;
    bool id_known = false;
    int lost = 0;  // errno when it could not take a descriptor again
  };

  template <class Open>
  sys::Result<void> open_and_push(Open&& open, dev_t dev, ino_t ino, bool id_known);
  sys::Result<void> start_listing(Folder& f, int fd);
  static sys::Result<bool> next_in_memory(Folder& f, const char*& name, sys::FileType& type);
  bool give_back(bool innermost = false);
  // open() again once descriptors are given back, when this stack waits
  // (and has not waited in vain before); else open() once more.
  template <class Open>
  sys::Result<UniqueFd> wait_for_descriptors(Open& open);
  void close(Folder& f);

  const Listing listing_;
  std::size_t cap_;
  const bool wait_;
  bool waited_in_vain_ = false;  // a wait for descriptors ended without one
  std::vector<Folder> folders_;
  std::vector<sys::DirReader> readers_;  // the listing readers of closed folders, with their buffers
  std::size_t first_open_ = 0;           // folders below this index hold no descriptor
};

}  // namespace kb
