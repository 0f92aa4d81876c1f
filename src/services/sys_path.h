// The one place where absolute macOS paths are formed (/Applications,
// /Library, /System, /Volumes, /private/var, /etc/hosts, full-path tools).
// When KEELBRIX_SYSROOT is set and not empty, it is put in front, so tests
// and other platforms can point the program at a tree of their own.
#pragma once

#include <string>
#include <string_view>

namespace kb {

// abs must start with "/". sys_path("/Applications") is "/Applications", or
// "<root>/Applications" under KEELBRIX_SYSROOT=<root>.
std::string sys_path(std::string_view abs);

}  // namespace kb
