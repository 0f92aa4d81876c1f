// The text of a system error as a command passes it on: the system's
// description of the error number, then " (os error N)".
#pragma once

#include <string>

namespace kb {

std::string os_error(int err);

}  // namespace kb
