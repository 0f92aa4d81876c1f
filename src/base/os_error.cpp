#include "base/os_error.h"

#include <cerrno>
#include <cstring>

namespace kb {

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::string unreadable_why(int err) {
  if (err == EACCES || err == EPERM) return "Keelbrix needs Full Disk Access to look inside it.";
  return os_error(err) + ".";
}

std::string couldnt_read_text(std::string_view shown, int err) {
  return "Couldn't read " + std::string(shown) + " \u2014 " + unreadable_why(err);
}

std::string cant_be_read_text(std::string_view shown, int err) {
  return std::string(shown) + " can't be read. " + unreadable_why(err);
}

}  // namespace kb
