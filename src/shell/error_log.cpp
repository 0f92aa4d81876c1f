/*
 * Appends one line per reported error to a log file under the home folder and registers the
 * commands that reach it. log_error creates the folder if needed, builds the whole entry in
 * memory, then writes it out; each failure on the way comes back as text instead of being thrown.
 */
#include "shell/error_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands/table.h"
#include "shell/folders.h"
#include "shell/home.h"
#include "base/os_error.h"
#include "shell/text.h"

namespace kb {

namespace {

constexpr std::string_view kVersion = KEELBRIX_VERSION;
constexpr std::size_t kContextChars = 60, kMessageChars = 2000;

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: the folder and every missing parent, mode 0777 less the umask.
// A folder that is already there (also one made at the same moment by
// someone else) is no error; the errno of the first failure otherwise.
int make_dirs(const std::string& p) {
  // An empty path counts as done. With only /a present, /a/b/c first fails with ENOENT, the
  // recursion makes /a/b, and the second mkdir makes c.
  if (p.empty()) return 0;
  if (::mkdir(p.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == ENOENT) {
    std::size_t slash = p.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      if (int e = make_dirs(p.substr(0, slash)); e != 0) return e;
      if (::mkdir(p.c_str(), 0777) == 0) return 0;
      err = errno;
    }
  }
  // Checked last, since mkdir also fails when the folder exists. A plain file of that name is not
  // a folder, so its error is returned.
  if (is_dir(p)) return 0;
  return err;
}

}  // namespace

std::expected<void, std::string> log_error(std::string_view context, std::string_view message) {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("No home directory"));
  std::string dir = join_path(*home, "Library/Logs/Keelbrix");
  if (int e = make_dirs(dir); e != 0) return std::unexpected(os_error(e));

  std::string entry;
  // The fixed pieces take 8 bytes, which leaves 8 for the version; a longer one only makes the
  // string grow.
  entry.reserve(context.size() + message.size() + 16);
  entry += "[v";
  entry += kVersion;
  entry += "] [";
  entry += take_chars(context, kContextChars);
  entry += "] ";
  entry += take_chars(message, kMessageChars);
  entry += '\n';

  std::string file = dir + "/errors.log";
  // O_APPEND puts each write at the current end of the file, so earlier entries are kept.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::expected<void, std::string> result;
  std::string_view rest(entry);
  // write may take only part of the entry, so rest holds what is still to go. An EINTR matches no
  // branch below and simply tries again.
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      result = std::unexpected(std::string("failed to write whole buffer"));
      break;
    } else if (errno != EINTR) {
      // The errno is turned into text before close, which could overwrite it.
      result = std::unexpected(os_error(errno));
      break;
    }
  }
  ::close(fd);
  return result;
}

AppInfo app_info() { return AppInfo{std::string(kVersion), "macos"}; }

void register_error_log_commands(Table& t) {
  t.quick("log_error", log_error, Arg<std::string>{"context"}, Arg<std::string>{"message"});
  t.quick("app_info", app_info);
}

}  // namespace kb
