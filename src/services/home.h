// The home folder: the value of HOME, read as UTF-8 text. Unset, empty, not
// valid UTF-8 or not an absolute path means there is no home folder (a
// relative value such as "-x" would be read against the working folder, and
// tools handed paths below it could take them for options); no other source
// is consulted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kb {

std::optional<std::string> home_dir();

// A path as the user reads it: "~/…" below the home folder, the rest as it
// is, bytes that are not UTF-8 replaced.
std::string shown_path(std::string_view path);

}  // namespace kb
