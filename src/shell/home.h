// The home folder: the value of HOME, read as UTF-8 text. Unset, empty or not
// valid UTF-8 means there is no home folder; no other source is consulted.
#pragma once

#include <optional>
#include <string>

namespace kb {

std::optional<std::string> home_dir();

}  // namespace kb
