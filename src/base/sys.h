// The system-call layer: each call wrapped once, returning its value or the
// errno. Paths are byte strings as the system gives them (not necessarily
// UTF-8). Nothing here throws.
//
//   auto st = sys::stat(path, /*follow=*/false);
//   if (!st) return os_error(st.error());
//   auto entries = sys::list_dir(folder);          // "." and ".." dropped
//   auto text = sys::read_file(path, 1 << 20);     // regular files only
//   auto w = sys::write_file_atomic(path, text);   // old or new, never a part
//
// Errors beyond the system's own:
//   - read_file: EISDIR for a folder, EINVAL for anything else that is not a
//     regular file (a pipe, a device, a socket), EFBIG over the cap.
//   - write_all: EIO when the system writes nothing and reports no error.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace kb {

// The processors this process may run on (its affinity mask), else the
// hardware's count; none when neither can be read.
std::optional<unsigned> available_processors();

namespace sys {

template <class T>
using Result = std::expected<T, int>;

// The status of a path; with follow, a symbolic link is followed.
Result<struct stat> stat(const std::string& path, bool follow);

// Shorthands over stat (follow = links followed): false on any error.
bool exists(const std::string& path, bool follow = true);
bool is_dir(const std::string& path, bool follow = true);
bool is_regular(const std::string& path, bool follow = true);

enum class FileType { regular, directory, symlink, other, unknown };

FileType file_type(mode_t mode);

struct DirEntry {
  std::string name;
  // The entry's own type (a link is a symlink, not what it points at). When
  // the folder's listing does not say, one lstat resolves it; unknown when
  // that fails too (the entry went away in between).
  FileType type;
};

// The entries of a folder in listing order, "." and ".." dropped. A link
// given as the folder itself is followed.
Result<std::vector<DirEntry>> list_dir(const std::string& path);

// The largest file read_file takes unless told otherwise.
inline constexpr std::size_t kReadCap = std::size_t{256} << 20;

// The whole content of a regular file (links followed), read to its end
// (the size the system gives is not trusted: it is 0 for /proc files). The
// open does not block, so a pipe or a device in the path answers at once
// with an error instead of hanging the reader.
Result<std::string> read_file(const std::string& path, std::size_t cap = kReadCap);

// Opens a path (open(2) flags; O_CLOEXEC is always added).
Result<UniqueFd> open(const std::string& path, int flags, mode_t mode = 0666);

// Writes all of text to fd, going on after short writes and EINTR.
Result<void> write_all(int fd, std::string_view text);

// Appends text to path, creating it (0666 before the file-creation mask).
Result<void> append_file(const std::string& path, std::string_view text);

// Replaces path with text atomically: the text goes to a hidden temporary
// file in the same folder (same volume), is flushed to the disk, renamed over
// path, and the folder is flushed so the rename itself holds. A reader sees
// the old content or the new one, never a part; a failure leaves the old
// file as it was and no temporary file behind. A link at path is replaced,
// not written through. The new file gets 0666 before the mask. The folder
// must exist (see make_dirs).
//
// With keep_old_as set, an existing file at path is first renamed to that
// name (replacing an earlier one there), after the new text is safely on
// the disk.
Result<void> write_file_atomic(const std::string& path, std::string_view text,
                               const std::string* keep_old_as = nullptr);

// Removes a file (not a folder); a link is removed itself.
Result<void> remove_file(const std::string& path);

// Removes the temporary files that write_file_atomic left for path in
// writers that were killed half way (".<name>.tmp-<pid>-<n>" whose process
// is gone). Files of this process and of processes still running are left
// alone: they may be writing now. The number removed.
std::size_t remove_stale_temps(const std::string& path);

// The same for any temporary name that carries its writer's pid: removes
// what killed writers left in folder under a name that begins with prefix
// and holds, right after the first pid_mark that follows the prefix
// (directly after the prefix when pid_mark is empty), the writer's pid in
// decimal, then "-" or "_" and at least one more character:
//
//   remove_stale_temps_in(tmp, "stage-")           stage-<pid>-XXXXXX
//   remove_stale_temps_in(tmp, "img_", "-")        img_<hash>-<pid>-XXXXXX.jpg
//   remove_stale_temps_in(dir, ".r-", ".tmp-")     .r-<n>.html.tmp-<pid>-<n>
//
// A regular file goes; so does a folder (a writer's mkdtemp folder) with
// the entries directly in it, links removed and not followed (a folder
// inside it keeps it in place). Links and other kinds of entries, and the
// entries of this process and of processes still running, are left alone.
// The number of entries removed.
std::size_t remove_stale_temps_in(const std::string& folder, std::string_view prefix,
                                  std::string_view pid_mark = {});

// Takes an exclusive advisory lock (flock) on the lock file at path, created
// when missing, waiting at most wait_ms for another holder to let go. The
// lock lasts as long as the descriptor. Only a regular file is taken: a pipe
// or a folder there is EINVAL; ETIMEDOUT when the holder kept it.
Result<UniqueFd> lock_file(const std::string& path, int wait_ms);

// mkdir -p: the folder and every missing parent (mode before the mask). A
// folder that is already there, also one made at the same moment by someone
// else, is no error.
Result<void> make_dirs(const std::string& path, mode_t mode = 0777);

// The absolute path with every link, "." and ".." resolved; the path must
// exist.
Result<std::string> canonical_path(const std::string& path);

}  // namespace sys

}  // namespace kb
