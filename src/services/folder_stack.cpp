/*
 * Keeps the way down a tree as a vector of folders of which only the tail, from first_open_ on,
 * holds descriptors. A push opens the new folder from the caller's descriptor and makes outer
 * folders give theirs back to stay within cap_; a pop hands the folder above a descriptor again
 * through "..". Where that fails, the caller follows with reopen_top or reopen_down. Each change
 * to the stack must leave first_open_ at most folders_.size().
 */
#include "services/folder_stack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kb {

bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

unsigned threads_for_descriptors(unsigned wanted, std::size_t per_thread) {
  const auto limit = sys::open_file_limit();
  if (!limit || per_thread == 0) return std::max(1u, wanted);
  // With a limit of 256 and 32 per thread, 256 / 2 / 32 gives 4 threads, so a wanted 8 becomes 4
  // and a wanted 2 stays 2.
  const std::size_t fit = *limit / 2 / per_thread;
  return static_cast<unsigned>(std::clamp<std::size_t>(fit, 1, std::max(1u, wanted)));
}

void FolderNames::add(const char* name, sys::FileType type) {
  // The offset is taken before the text grows, and is an offset because growing the vector may
  // move the characters.
  items_.push_back({text_.size(), type});
  text_.insert(text_.end(), name, name + std::strlen(name) + 1);
}

sys::Result<void> read_folder_names(int fd, FolderNames& out) {
  // The reader outlives the call, so it is stopped at the end of the listing and on an error
  // alike, before the next folder starts it.
  thread_local sys::DirReader reader;
  if (auto started = reader.start(fd); !started) return started;
  const char* name;
  sys::FileType type;
  for (;;) {
    auto more = reader.next(name, type);
    if (!more || !*more) {
      reader.stop();
      if (!more) return std::unexpected(more.error());
      return {};
    }
    out.add(name, type);
  }
}

FolderStack::FolderStack(Listing listing, std::size_t cap, bool wait)
    : listing_(listing), cap_(std::max<std::size_t>(1, cap)), wait_(wait) {}

FolderStack::~FolderStack() = default;

template <class Open>
sys::Result<UniqueFd> FolderStack::wait_for_descriptors(Open& open) {
  if (!wait_ || waited_in_vain_) return open();
  sys::Result<UniqueFd> fd = open_when_descriptors_free(open);
  // None came: the process is short of them for good, and each later open
  // is tried once, without waiting again.
  if (!fd && out_of_descriptors(fd.error())) waited_in_vain_ = true;
  return fd;
}

void FolderStack::close(Folder& f) {
  if (f.streaming) {
    f.reader.stop();
    // The reader goes back to the pool for the next streamed folder, at most cap_ of them; it is
    // stopped before fd closes because it reads from that descriptor.
    if (readers_.size() < cap_) readers_.push_back(std::move(f.reader));
    f.streaming = false;
  }
  f.fd.reset();
}

// The outermost folder holding a descriptor gives it back, reading the rest
// of its listing into memory and noting which folder it was, so that taking
// it again can be checked. False when only the innermost holds one (unless
// even it gives it back: innermost).
bool FolderStack::give_back(bool innermost) {
  // With 3 folders and first_open_ at 2, 2 + 1 >= 3 refuses; with innermost set, 2 >= 3 does not
  // hold and folder 2 gives its descriptor back.
  if (first_open_ + (innermost ? 0 : 1) >= folders_.size()) return false;
  Folder& f = folders_[first_open_++];
  // The identity must be read while fd is still open. If that fails, id_known stays false and the
  // folder cannot be opened again: pop and reopen_top answer ESTALE.
  if (!f.id_known) {
    if (auto st = sys::stat_fd(f.fd.get())) {
      f.dev = st->st_dev;
      f.ino = st->st_ino;
      f.id_known = true;
    }
  }
  if (f.streaming) {
    const char* name;
    sys::FileType type;
    for (;;) {
      auto more = f.reader.next(name, type);
      if (!more) f.read_error = more.error();
      if (!more || !*more) break;
      f.names.add(name, type);
    }
  }
  close(f);
  return true;
}

template <class Open>
sys::Result<void> FolderStack::open_and_push(Open&& open, dev_t dev, ino_t ino, bool id_known) {
  // Makes room before opening, so the count does not pass cap_. With cap_ at 1 this refuses, as
  // the innermost may be what open() starts from; the loop after the push then trims it.
  if (folders_.size() - first_open_ >= cap_) give_back();
  sys::Result<UniqueFd> fd = open();
  while (!fd && out_of_descriptors(fd.error()) && first_open_ + 1 < folders_.size()) {
    // The system has no descriptor left to give: hold one fewer from now on.
    cap_ = folders_.size() - first_open_ - 1;
    give_back();
    fd = open();
  }
  if (!fd) return std::unexpected(fd.error());
  Folder f;
  f.dev = dev;
  f.ino = ino;
  f.id_known = id_known;
  // The folder joins the stack only once its listing has started, so a failure here leaves no
  // half-made entry behind.
  if (auto listed = start_listing(f, fd->get()); !listed) return listed;
  f.fd = std::move(*fd);
  folders_.push_back(std::move(f));
  while (folders_.size() - first_open_ > cap_ && give_back()) {
  }
  return {};
}

bool FolderStack::give_back_innermost() {
  while (give_back()) {
  }
  if (folders_.empty() || !folders_.back().fd) return false;
  cap_ = 1;
  return give_back(/*innermost=*/true);
}

sys::Result<void> FolderStack::start_listing(Folder& f, int fd) {
  if (listing_ == Listing::whole) return read_folder_names(fd, f.names);
  if (!readers_.empty()) {
    f.reader = std::move(readers_.back());
    readers_.pop_back();
  }
  if (auto started = f.reader.start(fd); !started) return started;
  f.streaming = true;
  return {};
}

sys::Result<void> FolderStack::push(int at, const char* name, bool follow) {
  return open_and_push([&] { return sys::open_dir_at(at, name, follow); }, 0, 0, false);
}

sys::Result<void> FolderStack::push(int at, const char* name, dev_t dev, ino_t ino, sys::Reopen how) {
  return open_and_push([&] { return sys::open_same_at(at, name, dev, ino, how); }, dev, ino, true);
}

// A folder that lost its descriptor, or whose listing is in memory.
sys::Result<bool> FolderStack::next_in_memory(Folder& f, const char*& name, sys::FileType& type) {
  // Comes before the names: a lost folder answers its errno even when names are left in memory.
  if (f.lost) return std::unexpected(f.lost);
  if (f.pos == f.names.size()) {
    if (f.read_error) return std::unexpected(f.read_error);
    return false;
  }
  type = f.names.type(f.pos);
  name = f.names[f.pos++];
  return true;
}

sys::Result<void> FolderStack::pop() {
  Folder done = std::move(folders_.back());
  folders_.pop_back();
  // When the dropped folder held no descriptor either, first_open_ was the old size, say 3 of 3,
  // and must come down to 2.
  if (first_open_ > folders_.size()) first_open_ = folders_.size();
  sys::Result<void> up;
  if (!folders_.empty() && !folders_.back().fd && !folders_.back().lost) {
    Folder& top = folders_.back();
    sys::Result<UniqueFd> fd = std::unexpected(top.id_known ? EBADF : ESTALE);
    // Goes through the dropped folder's own descriptor, which is why done is closed only at the
    // end of the function.
    if (top.id_known && done.fd) fd = sys::open_same_at(done.fd.get(), "..", top.dev, top.ino, kReopenOuterFolder);
    if (fd) {
      top.fd = std::move(*fd);
      first_open_ = folders_.size() - 1;
    } else {
      up = std::unexpected(fd.error());
    }
  }
  close(done);
  return up;
}

sys::Result<void> FolderStack::reopen_top(int at, const char* name, sys::Reopen how) {
  Folder& top = folders_.back();
  sys::Result<UniqueFd> fd = std::unexpected(ESTALE);
  if (top.id_known) {
    auto open = [&] { return sys::open_same_at(at, name, top.dev, top.ino, how); };
    fd = open();
    // The first try has failed already; this one waits if the stack may, and otherwise tries once
    // more.
    if (!fd && out_of_descriptors(fd.error())) fd = wait_for_descriptors(open);
  }
  if (!fd) {
    top.lost = fd.error();
    return std::unexpected(top.lost);
  }
  top.fd = std::move(*fd);
  first_open_ = folders_.size() - 1;
  return {};
}

sys::Result<void> FolderStack::reopen_down(int from, const std::function<const char*(std::size_t)>& name_of,
                                           sys::Reopen how) {
  UniqueFd at;
  for (std::size_t i = 0; i < folders_.size(); ++i) {
    // Opening folder i needs the descriptor of folder i - 1, which closes only when at takes the
    // new one. The identities compared here must have been noted earlier, by the push or on giving
    // back.
    auto fd = sys::open_same_at(i == 0 ? from : at.get(), name_of(i), folders_[i].dev, folders_[i].ino, how);
    if (fd) {
      at = std::move(*fd);
      continue;
    }
    if (fd.error() != ENOENT) {
      folders_.back().lost = fd.error();
      return std::unexpected(fd.error());
    }
    // Folder i went with everything below it.
    while (folders_.size() > i) {
      close(folders_.back());
      folders_.pop_back();
    }
    break;
  }
  if (first_open_ > folders_.size()) first_open_ = folders_.size();
  if (!folders_.empty()) {
    // If folder 2 of 0 to 3 is gone, 2 and 3 are dropped, at still holds folder 1, and first_open_
    // becomes 1.
    folders_.back().fd = std::move(at);
    first_open_ = folders_.size() - 1;
  }
  return {};
}

}  // namespace kb
