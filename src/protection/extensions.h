// The system and kernel extensions audit: the extensions that are not
// Apple's, from `systemextensionsctl list` and `kextstat -l`, in the tools'
// order (system extensions first). Nothing is judged or sorted.
//
// The answer rests on both listings: when either gave none (the tool not
// started, past the deadline the two runs share, or printing something that
// is not its listing) the command fails with why, the first tool's reason
// first: "`kextstat` could not be started.", kSysextUnreadable,
// kKextstatUnreadable.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

inline constexpr std::string_view kSysextUnreadable =
    "`systemextensionsctl` printed something that is not a list of extensions.";
inline constexpr std::string_view kKextstatUnreadable =
    "`kextstat` printed something that is not a list of kernel extensions.";

// The system extensions of `systemextensionsctl list` output, none when the
// text is not that listing (it has no "<n> extension(s)" line). Each line,
// trimmed, is skipped when empty, a "---" heading, the "enabled" column
// heading, the "extension(s)" count line or naming "com.apple."; the rest is
// split at tabs into trimmed, non-empty pieces (two at least): the
// identifier is the first piece holding "(" or two dots (cut at " ("), the
// team the first piece of exactly 10 ASCII letters and digits, the state the
// first piece beginning "[" (without its brackets).
std::optional<std::vector<SysExtItem>> parse_sysext_list(std::string_view text);

// The loaded kernel extensions of `kextstat -l` output: lines split at runs
// of white space, with six pieces at least, an index (unsigned 32-bit, an
// optional "+") first and a dotted identifier sixth, those naming
// "com.apple" left out. None when no line is such a line: Apple's own are
// always loaded.
std::optional<std::vector<SysExtItem>> parse_kextstat(std::string_view text);

std::expected<std::vector<SysExtItem>, std::string> system_extensions();

}  // namespace kb
