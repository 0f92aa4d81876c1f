// The one directory walker of the program and the count of what a walk
// could not read. The measuring built on it is services/dir_size.h, the
// filters of the walks services/walk_filters.h.
//
// The walk: the start path is the first entry (depth 0); a folder comes
// before its contents; a folder's entries come in the order the file system
// lists them; there is no depth limit and mount points are crossed. Symbolic
// links below the start are never followed; a start path that is itself a
// link is resolved (its entry has the target's type and via_link() set). A
// failure (an unreadable folder, an entry that vanished, a missing start
// path) is an error item in the walk's place, and the walk goes on. A folder
// whose contents could not be read is an error item of its own
// (is_unread_folder) right after its entry, or where its listing broke off:
// every walk built on this one counts those with UnreadFolders, so that a
// scan never shows as complete what it could not look inside.
//
// The walker works relative to open folder descriptors, so it costs no path
// text per entry (a path is built only when asked for) and is not bound by
// the system's path length limit. It keeps at most a few dozen descriptors
// open however deep the tree is: deeper folders make it read the remainder of
// an outer folder into memory and close it, and reopen it (checking that it is
// still the same folder) on the way back up (services/folder_stack.h). When
// the system has no descriptor left to give, it holds fewer, down to none
// (the next folder is then opened by its path, only while it is the folder
// the listing named), and with none it waits a little for other threads to
// give theirs back: a folder is never taken for unreadable because this
// process ran out of descriptors while there was one to be had.
//
//   DirWalk w(path);
//   while (const WalkEntry* e = w.next()) {
//     if (e->is_error()) continue;
//     if (!size_walk_filter(*e)) { w.skip_dir(); continue; }
//     ...
//   }
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sys.h"
#include "services/folder_stack.h"

namespace kb {

// One item of a walk: an entry, or an error item (error() != 0) standing for
// what could not be read. Valid until the walk's next call.
class WalkEntry {
 public:
  bool is_error() const { return error_ != 0; }
  // The errno of an error item, 0 for an entry.
  int error() const { return error_; }
  // An error item standing for a folder whose contents the walk could not
  // read, in whole or in part: it could not be opened, its listing failed,
  // or it could not be opened again on the way back up. A folder that
  // vanished or was replaced by something else (ENOENT, ENOTDIR, ELOOP)
  // before the walk entered it is none: there was nothing left to read.
  bool is_unread_folder() const;
  sys::FileType kind() const { return kind_; }
  bool is_dir() const { return kind_ == sys::FileType::directory; }
  bool is_file() const { return kind_ == sys::FileType::regular; }
  bool is_symlink() const { return kind_ == sys::FileType::symlink; }
  // True for a start path that is a symbolic link, resolved by the walk.
  bool via_link() const { return via_link_; }
  std::size_t depth() const { return depth_; }
  // The file name as the file system gives it (bytes, not necessarily UTF-8).
  // For the start entry: the last component of the start path ("" for "/").
  std::string_view name() const { return name_; }

  // The full path: the start path joined with the names below it.
  std::string path() const;
  void append_path(std::string& out) const;

  // The entry's metadata, links not followed (the start entry of a walk that
  // began at a link: the target's). Free when the walk already had to read
  // it. False with errno set when it cannot be read.
  bool stat(struct stat& out) const;

  // For *at calls of one's own: the open folder holding the entry and the
  // entry's name relative to it (AT_FDCWD and the start path at depth 0).
  int dir_fd() const { return dir_fd_; }
  const char* at_name() const { return at_name_; }

 private:
  friend class DirWalk;
  int error_ = 0;
  sys::FileType kind_ = sys::FileType::other;
  bool via_link_ = false;
  bool have_stat_ = false;
  std::size_t depth_ = 0;
  std::string_view name_;
  const char* at_name_ = "";
  int dir_fd_ = -1;
  const std::string* prefix_ = nullptr;  // the holding folder's path and "/"
  std::size_t prefix_len_ = 0;
  struct stat st_ = {};
};

// The walker (pull form). next() gives the next item or nullptr at the end.
// After a folder entry, the following next() enters it unless skip_dir() was
// called. The walker never throws on file-system trouble.
class DirWalk {
 public:
  explicit DirWalk(std::string start);
  DirWalk(const DirWalk&) = delete;
  DirWalk& operator=(const DirWalk&) = delete;

  const WalkEntry* next();
  // Do not enter the folder just returned.
  void skip_dir() { enter_pending_ = false; }

  // Folders held open at most at once by one walk.
  static constexpr std::size_t kMaxOpenDirs = 32;
  // The descriptors a pool counts for each walking thread
  // (threads_for_descriptors): a walk holds fewer than kMaxOpenDirs in most
  // trees and gives back what it holds once the system has none left.
  static constexpr std::size_t kDescriptorsPerWalk = 8;

 private:
  const WalkEntry* start_entry();
  const WalkEntry* enter_current();
  sys::Result<void> push_by_path();
  template <class Attempt>
  sys::Result<void> wait_for_descriptors(Attempt&& attempt);
  std::string open_path() const;
  const WalkEntry* read_top();
  void pop();
  const WalkEntry* folder_error(std::size_t i, int err);

  std::string start_;
  std::string start_name_;
  std::string path_;                      // path of the innermost open folder and "/"
  std::vector<std::size_t> prefix_lens_;  // per open folder: the length of its path with its "/"
  FolderStack stack_{FolderStack::Listing::streamed, kMaxOpenDirs, /*wait=*/true};
  WalkEntry cur_;
  bool started_ = false;
  bool enter_pending_ = false;
  bool pop_pending_ = false;
  bool done_ = false;
  bool starved_ = false;  // a wait for descriptors ended without one
};

// The length of a regular file entry of a walk (one metadata read, links not
// followed); 0 when it cannot be read or is no longer a regular file.
std::uint64_t regular_length(const WalkEntry& e);

// What a walk over one or more starting paths could not read: per starting
// path, the errno when it is a folder that could not be listed (0 when it
// could, or is no folder), and how many folders below the starting paths
// could not be read (WalkEntry::is_unread_folder).
//
//   UnreadFolders unread;  // one starting path
//   while (const WalkEntry* e = w.next()) {
//     if (e->is_error()) { unread.add(*e); continue; }
//     ...
//   }
//   if (auto why = unread.failure({path})) return std::unexpected(*why);
//   unread.report();
struct UnreadFolders {
  std::vector<int> roots;
  std::uint64_t below = 0;

  explicit UnreadFolders(std::size_t starting_paths = 1) : roots(starting_paths, 0) {}
  // Counts an item of the walk of starting path `root` (its depth-0 item is
  // that path); anything but an unread folder is ignored.
  void add(const WalkEntry& e, std::size_t root = 0);
  // Every folder not read: those below, and the starting folders that could
  // not be listed.
  std::uint64_t total() const;
  // When no starting path could be read (each is a folder that could not be
  // listed), the command's failure naming every one: couldnt_read_text
  // (base/os_error.h) of the paths of each reason ("Couldn't read ~/Desktop
  // and ~/Music — Keelbrix needs Full Disk Access to look inside them.").
  std::optional<std::string> failure(const std::vector<std::string>& paths) const;
  // Tells the progress slot how many folders could not be read ("312
  // folders couldn't be read"); nothing when there were none.
  void report() const;
};

enum class WalkAction { Continue, SkipDir, Stop };

// Push form: visit(const WalkEntry&) -> WalkAction for every item.
template <class Visit>
void walk(std::string start, Visit&& visit) {
  DirWalk w(std::move(start));
  while (const WalkEntry* e = w.next()) {
    WalkAction a = visit(*e);
    if (a == WalkAction::Stop) return;
    if (a == WalkAction::SkipDir) w.skip_dir();
  }
}

// Push form with a filter: entries the filter drops are not visited and a
// dropped folder is not entered; error items reach the visitor unchanged.
template <class Filter, class Visit>
void walk_filtered(std::string start, Filter&& keep, Visit&& visit) {
  DirWalk w(std::move(start));
  while (const WalkEntry* e = w.next()) {
    if (!e->is_error() && !keep(*e)) {
      w.skip_dir();
      continue;
    }
    WalkAction a = visit(*e);
    if (a == WalkAction::Stop) return;
    if (a == WalkAction::SkipDir) w.skip_dir();
  }
}

}  // namespace kb
