#include "base/os_error.h"

#include <cstring>

namespace kb {

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

}  // namespace kb
