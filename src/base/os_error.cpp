/*
 * Sorts error numbers into "absent" and "unreadable" and words the second kind for the user. Both
 * sentence builders take their reason from unreadable_why, so one error reads the same in either.
 * The number is passed in and errno is not read here, so callers must save it before another call
 * overwrites it.
 */
#include "base/os_error.h"

#include <cerrno>
#include <cstring>

namespace kb {

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

bool nothing_there(int err) { return err == ENOENT || err == ENOTDIR; }

bool gone_or_replaced(int err) { return nothing_there(err) || err == ELOOP; }

std::string unreadable_why(int err, bool several) {
  const char* it = several ? "them" : "it";
  if (err == EPERM) return std::string("Keelbrix needs Full Disk Access to look inside ") + it + ".";
  if (err == EACCES) return std::string("Keelbrix isn't allowed to look inside ") + it + ".";
  // The system's description alone: the user reads this, not a log.
  return std::string(std::strerror(err)) + ".";
}

std::string couldnt_read_text(std::string_view shown, int err, bool several) {
  return "Couldn't read " + std::string(shown) + " \u2014 " + unreadable_why(err, several);
}

std::string cant_be_read_text(std::string_view shown, int err) {
  return std::string(shown) + " can't be read. " + unreadable_why(err);
}

}  // namespace kb
