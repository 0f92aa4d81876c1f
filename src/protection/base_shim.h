// Stand-ins for the listing and line routines that base/ is about to offer;
// removed once base/sys.h and base/text.h hold them.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kb {
namespace sys {

template <class T>
using Result = std::expected<T, int>;

enum class FileType { regular, directory, symlink, other, unknown };

struct DirEntry {
  std::string name;
  FileType type;
};

// With follow false a symbolic link is described itself instead of its target.
inline Result<struct stat> stat(const std::string& path, bool follow) {
  struct stat st;
  int r = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (r != 0) return std::unexpected(errno);
  return st;
}

// A path that cannot be examined counts as no directory, whatever the error.
inline bool is_dir(const std::string& path, bool follow = true) {
  auto st = stat(path, follow);
  return st && S_ISDIR(st->st_mode);
}

inline Result<std::vector<DirEntry>> list_dir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return std::unexpected(errno);
  std::vector<DirEntry> out;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    // The type is left unknown even where the system offers one, so a caller that needs it has to
    // ask is_dir or stat.
    out.push_back({std::string(n), FileType::unknown});
  }
  ::closedir(d);
  return out;
}

inline Result<std::string> read_file(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the fstat below
  // then turns down whatever is not a regular file with EINVAL.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(EINVAL);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int e = errno;
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace sys

// Hands f one view into text per line, without its line break. "a\r\nb\n" gives "a" and "b", with
// no empty line after the last break; empty text gives no call. A "\r" that ends the text without
// a "\n" stays.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace kb
