/*
 * Answers questions about the machine: how full the root file system is, whether protected places
 * can be opened, and which identifier an application bundle carries. The disk figures come from
 * one statvfs call and pass through a separate calculation that can be fed numbers directly.
 * Access is judged by opening things, without reading them. Failures become plain values (zeros,
 * false or an empty string) and carry no error text.
 */
#include "shell/probes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "commands/table.h"
#include "base/utf8.h"
#include "shell/folders.h"
#include "shell/home.h"
#include "shell/text.h"

namespace kb {

namespace {
std::uint64_t mul_saturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
  return r;
}
// The whole content of a regular file (symbolic links followed). Anything
// else (a folder, a pipe that would block the reader) or a read error: false.
bool read_regular_file(const std::string& path, std::string& out) {
  // Without O_NONBLOCK, opening a pipe that has no writer would hang here, before the type check
  // could run. That check uses the open descriptor, so it concerns the very file that is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[16384];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
    }
  }
  ::close(fd);
  return ok;
}
}  // namespace

DiskUsage disk_usage_from(std::uint64_t frsize, std::uint64_t blocks, std::uint64_t bavail) {
  DiskUsage d{};
  d.total = mul_saturating(frsize, blocks);
  // statvfs leaves blocks reserved for root out of bavail, so they count as used. With 4096-byte
  // units, 1000 blocks and 250 available, total is 4096000, free 1024000, used 3072000 and percent
  // 75.
  d.free = mul_saturating(frsize, bavail);
  // Unsigned subtraction would wrap to a huge number if free exceeded total.
  d.used = d.total >= d.free ? d.total - d.free : 0;
  if (d.total == 0) {
    d.percent = 0;
  } else {
    double pct = std::round(static_cast<double>(d.used) / static_cast<double>(d.total) * 100.0);
    if (pct < 0) pct = 0;
    if (pct > 255) pct = 255;
    d.percent = static_cast<std::uint8_t>(pct);
  }
  return d;
}

DiskUsage disk_usage_impl() {
  struct statvfs st;
  if (::statvfs("/", &st) != 0) return DiskUsage{};
  return disk_usage_from(st.f_frsize, st.f_blocks, st.f_bavail);
}

bool full_disk_access() {
  auto home = home_dir();
  if (!home) return false;
  // O_NONBLOCK: a special file in that place must not hang the event loop;
  // it changes nothing for the regular file the database is.
  std::string db = join_path(*home, "Library/Application Support/com.apple.TCC/TCC.db");
  int fd = ::open(db.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  std::string mail = join_path(*home, "Library/Mail");
  if (DIR* d = ::opendir(mail.c_str())) {
    ::closedir(d);
    return true;
  }
  return false;
}

std::string read_bundle_id(std::string_view bundle) {
  std::string plist = join_path(bundle, "Contents/Info.plist");
  std::string text;
  if (!read_regular_file(plist, text) || !utf8_valid(text)) return {};
  constexpr std::string_view kKey = "CFBundleIdentifier", kOpen = "<string>", kClose = "</string>";
  // A plain text search, not XML parsing: the value is the first string element after the first
  // mention of the key, so the key and its value must stand in that order.
  std::size_t key = text.find(kKey);
  if (key == std::string::npos) return {};
  std::size_t open = text.find(kOpen, key);
  if (open == std::string::npos) return {};
  std::size_t start = open + kOpen.size();
  std::size_t close = text.find(kClose, start);
  if (close == std::string::npos) return {};
  return std::string(trim_white_space(std::string_view(text).substr(start, close - start)));
}

void register_probe_commands(Table& t) {
  t.quick("access_status", [] { return AccessStatus{full_disk_access(), true}; });
  t.long_("disk_usage", disk_usage_impl);
}

}  // namespace kb
