// The home folder: the value of HOME, read as UTF-8 text. Unset, empty, not
// valid UTF-8 or not an absolute path means there is no home folder (a
// relative value such as "-x" would be read against the working folder, and
// tools handed paths below it could take them for options); no other source
// is consulted.
#pragma once

#include <optional>
#include <string>

namespace kb {

std::optional<std::string> home_dir();

}  // namespace kb
