// The system-call layer: each call wrapped once, returning its value or the
// errno. Paths are byte strings as the system gives them (not necessarily
// UTF-8). Nothing here throws.
//
//   auto st = sys::stat(path, /*follow=*/false);
//   if (!st) return os_error(st.error());
//   auto entries = sys::list_dir(folder);          // "." and ".." dropped
//   auto text = sys::read_file(path, 1 << 20);     // regular files only
//   auto w = sys::write_file_atomic(path, text);   // old or new, never a part
//   auto dir = sys::open_dir_at(parent_fd, "name"); // a link there fails
//   auto id = sys::folder_id(dir->get());           // dev, ino, mount root
//
// The calls relative to an open folder (…_at) take the folder's descriptor
// (AT_FDCWD: the working folder) and one name in it, and never follow a link
// in that name unless told to: they are what the walker, the tree removal
// and the removal engine are built on, so that a link swapped in after a
// check fails the call instead of leading it elsewhere. Each one holds its
// platform branch, so its callers carry none.
//
// Errors beyond the system's own:
//   - every call given a path (or a name as a string): EINVAL for one that
//     holds a NUL byte, which the system would cut short there; the calls
//     that answer a bool or a count answer false or 0.
//   - open_parent_nofollow: EINVAL for a path that is not absolute, names
//     nothing below "/" or holds a "." or ".." component.
//   - open_same_at: ESTALE when another entry is there now (or a mount root
//     it was told to refuse); EINVAL for a type other than a folder or a
//     regular file.
//   - rename_noreplace(_at): EEXIST when the target name is taken.
//   - open_exit_watch: ENOSYS where the system has no such descriptor.
//   - read_file: EISDIR for a folder, EINVAL for anything else that is not a
//     regular file (a pipe, a device, a socket), EFBIG over the cap.
//   - write_all: EIO when the system writes nothing and reports no error.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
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

// Whether a path (or a name, an argument) holds a NUL byte: the system would
// take only the part before it, which names something else, so every call
// given one refuses it (EINVAL).
inline bool cut_short(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The status of a path; with follow, a symbolic link is followed.
Result<struct stat> stat(const std::string& path, bool follow);

// Shorthands over stat (follow = links followed): false on any error.
bool exists(const std::string& path, bool follow = true);
bool is_dir(const std::string& path, bool follow = true);
bool is_regular(const std::string& path, bool follow = true);

// The type of a file system entry, its own (a link is a link, never what it
// points to). unknown: not said, only ever by a listing (DirReader) whose
// file system does not tell.
enum class FileType : std::uint8_t { regular, directory, symlink, other, unknown };

// The type a mode (st_mode) gives; never unknown.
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

// Opens a regular file to read it, without blocking (a pipe, a device or a
// socket put in its place answers at once instead of hanging the reader):
// EISDIR for a folder, EINVAL for anything else that is not a regular file;
// without follow a link at path fails (ELOOP). With st, the file's status.
Result<UniqueFd> open_regular(const std::string& path, bool follow = true, struct stat* st = nullptr);

// Up to n bytes at offset of the file open at fd, going on after short reads
// and EINTR: fewer only at the file's end. The number read.
Result<std::size_t> read_at(int fd, void* buf, std::size_t n, std::uint64_t offset);

// Up to n bytes from the start of the file open at fd (fewer at its end).
Result<std::string> read_head(int fd, std::size_t n);

// One read of up to n bytes at the descriptor's place (EINTR retried); 0 at
// the end.
Result<std::size_t> read_some(int fd, void* buf, std::size_t n);

// The rest of the file open at fd into out, read to its end (EFBIG over
// cap). The size the system gives only sizes the buffer, which is written
// straight over, not cleared first.
Result<void> read_whole(int fd, std::string& out, std::size_t cap = kReadCap);

// Opens a path (open(2) flags; O_CLOEXEC is always added).
Result<UniqueFd> open(const std::string& path, int flags, mode_t mode = 0666);

// The errno of a folder (links followed) that is there but cannot be opened
// to be listed, as one macOS keeps from programs without Full Disk Access;
// nothing for one that can, for nothing there and for a file. A scan that
// measured such a folder would find it empty.
std::optional<int> unopenable_dir(const std::string& path);

// Writes all of text to fd, going on after short writes and EINTR.
Result<void> write_all(int fd, std::string_view text);

// Flushes what was written to fd to the disk (fsync).
Result<void> sync_fd(int fd);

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
std::size_t remove_stale_temps_in(const std::string& folder, std::string_view prefix, std::string_view pid_mark = {});

// A fresh temporary file in folder, made exclusively, named
// <prefix><pid>-XXXXXX<suffix> (X: random letters and digits), the form
// remove_stale_temps_in(folder, prefix) knows, with mode (not masked) and
// its descriptor open for writing. Nothing is left behind on a failure.
struct TempFile {
  UniqueFd fd;
  std::string path;
};
Result<TempFile> make_temp_file(const std::string& folder, std::string_view prefix, std::string_view suffix = {},
                                mode_t mode = 0600);

// A fresh temporary folder in folder, mode 0700, named
// <prefix><pid><sep>XXXXXX; its path.
Result<std::string> make_temp_dir(const std::string& folder, std::string_view prefix, char sep = '-');

// Removes the empty folder at path.
Result<void> remove_dir(const std::string& path);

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

// ---------------------------------------------------------------------------
// Descriptor-relative calls

// The status of the entry name in the folder open at dir (fstatat); with
// follow, a link there is followed.
Result<struct stat> stat_at(int dir, const char* name, bool follow = false);

// The status of an open descriptor (fstat).
Result<struct stat> stat_fd(int fd);

// The same entry: same device and inode.
inline bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The identity of an open folder and whether it is the root of a mounted
// file system (a bind mount of the same volume keeps its device number), in
// one call where the system has one. Where the system cannot say,
// mount_root is false: a mount then shows only as another device number.
struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool mount_root = false;
};
Result<FolderId> folder_id(int fd);

// Opens the folder name in the folder open at dir to list it (read-only,
// O_DIRECTORY); without follow a link at name fails (ENOTDIR on Linux,
// ELOOP elsewhere) instead of being followed.
Result<UniqueFd> open_dir_at(int dir, const char* name, bool follow = false);

// Opens the folder name in the folder open at dir only to go through it (to
// open, stat, remove or rename what it holds), never following a link at
// name: O_PATH where the system has it (no read permission needed), else
// read-only.
Result<UniqueFd> open_dir_path_at(int dir, const char* name);

// Opens an entry met before again and checks that it is still the one: the
// identity dev, ino it was met with, and the type asked for. How strictly:
//   - type: directory, opened to be listed (read-only, O_DIRECTORY); or
//     regular, opened to be read without blocking, as open_regular (EISDIR
//     for a folder, EINVAL for anything else that is not a regular file);
//   - follow: a link at the last component of name is followed; without it
//     that link fails (as open_dir_at, open_regular). The components before
//     the last one of a path given with AT_FDCWD are followed either way;
//   - refuse_mount_root: the root of a mounted file system (a bind mount of
//     the same volume keeps its device number, see folder_id) is not taken
//     for the one.
// ESTALE when what is there now is another one (or a refused mount root);
// the errno of the open, or of reading the identity, otherwise.
//
//   constexpr sys::Reopen kUp{sys::FileType::directory, /*follow=*/true};
//   auto fd = sys::open_same_at(child_fd, "..", dev, ino, kUp);
struct Reopen {
  FileType type = FileType::directory;
  bool follow = false;
  bool refuse_mount_root = false;
};
Result<UniqueFd> open_same_at(int dir, const char* name, dev_t dev, ino_t ino, Reopen how);

// Opens the folder holding the last component of an absolute canonical
// path the same way, from "/" never following a link (in one call where the
// system can refuse every link on the way, else one component at a time);
// gives the last component's name in last. This is how every removal
// and move goes down to its entry, so that a folder swapped for a link
// after the checks leads nowhere.
//
//   std::string last;
//   auto parent = sys::open_parent_nofollow("/h/Library/Caches/app", last);  // last: "app"
//   if (!parent) ...  // a folder on the way is gone or is a link now
Result<UniqueFd> open_parent_nofollow(const std::string& canon, std::string& last);

// Opens an absolute canonical folder path the same way (the folder itself
// too, as open_dir_path_at); the errno of the step that failed.
Result<UniqueFd> open_dir_nofollow(const std::string& canon);

// Removes the entry name (anything but a folder; a link is removed itself)
// of the folder open at dir.
Result<void> unlink_at(int dir, const char* name);

// Removes the empty folder name of the folder open at dir.
Result<void> remove_dir_at(int dir, const char* name);

// Renames from in the folder open at from_dir to to in the folder open at
// to_dir, never replacing an entry there (anything at all, a dangling link
// included): in one exclusive call where the system and the file system
// have one, else a test and then a rename.
Result<void> rename_noreplace_at(int from_dir, const std::string& from, int to_dir, const std::string& to);
// The same for two paths.
Result<void> rename_noreplace(const std::string& from, const std::string& to);

// The listing of an open folder, entry by entry in the order the file
// system gives, "." and ".." left out. One reader serves folder after
// folder: on Linux it reads with getdents64 into a buffer of its own that it
// keeps from one folder to the next (fdopendir would cost a descriptor, a
// stat and fcntl calls per folder and a buffer each time); elsewhere it
// reads with readdir from a duplicate of the descriptor. The descriptor
// stays the caller's and must stay open while the reader reads it.
//
//   sys::DirReader r;
//   if (!r.start(fd)) ...
//   const char* name;
//   sys::FileType type;                            // unknown: not said
//   for (;;) {
//     auto more = r.next(name, type);              // name valid until the next call
//     if (!more) ... the errno: a failure part way
//     if (!*more) break;
//   }
//   r.stop();                                      // the buffer stays for the next start
class DirReader {
 public:
  DirReader() = default;
  ~DirReader();
  DirReader(DirReader&& o) noexcept;
  DirReader& operator=(DirReader&& o) noexcept;
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;

  Result<void> start(int fd);
  // True with the next entry's name and type, false at the end.
  Result<bool> next(const char*& name, FileType& type);
  void stop();

  // The size of the listing buffer (Linux).
  static constexpr std::size_t kBuffer = 32768;

 private:
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0;
  std::size_t pos_ = 0;
  int fd_ = -1;
  void* dir_ = nullptr;  // the readdir stream, where the system lists that way
};

// A descriptor that becomes readable when the child pid ends (a pidfd),
// close-on-exec.
Result<UniqueFd> open_exit_watch(pid_t pid);

// The soft limit of open descriptors of this process; none when it is
// unlimited or cannot be read.
std::optional<std::size_t> open_file_limit();

// ---------------------------------------------------------------------------
// Descriptors handed on, modes, volumes

// A close-on-exec duplicate of fd (above the standard streams' numbers only
// when those are taken), for a library that closes what it is given.
Result<UniqueFd> dup_fd(int fd);

// A stdio stream over fd (fdopen) with mode ("rb"), which owns fd from then
// on: fclose closes it. On a failure fd is closed here.
Result<std::FILE*> fd_stream(UniqueFd fd, const char* mode);

// Tells the system that the file open at fd is about to be read from start
// to end once (posix_fadvise SEQUENTIAL where there is one). Only a hint:
// nothing to report.
void advise_sequential(int fd);

// Sets the permission bits of path (links followed).
Result<void> set_mode(const std::string& path, mode_t mode);

// The size of the volume holding path and what of it is free to programs
// that are not the superuser, in the system's own unit (statvfs: f_frsize,
// f_blocks, f_bavail), so a caller decides how the product may overflow.
struct VolumeSpace {
  std::uint64_t block = 0;      // bytes per unit
  std::uint64_t blocks = 0;     // the whole volume
  std::uint64_t available = 0;  // free to programs that are not the superuser
};
Result<VolumeSpace> volume_space(const std::string& path);

// ---------------------------------------------------------------------------
// Watching the places opened

// Called with each place that stat, open (and so list_dir, read_file,
// open_regular) and the calls relative to an open folder (open_dir_at,
// open_dir_path_at, open_same_at) are given: dir is AT_FDCWD for a path,
// else the folder the name is taken in, open while the observer runs;
// opens is false for a status (stat), true for an open. It runs on the
// caller's thread before the call and must not call back here. None by
// default; a test sets one to learn what a command looked at.
using OpenObserver = void (*)(int dir, const char* name, bool opens);
void set_open_observer(OpenObserver observer);

}  // namespace sys

}  // namespace kb
