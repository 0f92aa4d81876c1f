// The system and kernel extensions audit: the extensions that are not
// Apple's, from `systemextensionsctl list` and `kextstat -l`, in the tools'
// order (system extensions first). Nothing is judged or sorted; a tool that
// cannot start contributes nothing. Never fails.
#pragma once

#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

// The system extensions of `systemextensionsctl list` output. Each line,
// trimmed, is skipped when empty, a "---" heading, the "enabled" column
// heading, the "extension(s)" count line or naming "com.apple."; the rest is
// split at tabs into trimmed, non-empty pieces (two at least): the
// identifier is the first piece holding "(" or two dots (cut at " ("), the
// team the first piece of exactly 10 ASCII letters and digits, the state the
// first piece beginning "[" (without its brackets).
std::vector<SysExtItem> parse_sysext_list(std::string_view text);

// The loaded kernel extensions of `kextstat -l` output: lines not naming
// "com.apple", split at runs of white space, with six pieces at least, an
// index (unsigned 32-bit, an optional "+") first and a dotted identifier
// sixth.
std::vector<SysExtItem> parse_kextstat(std::string_view text);

std::vector<SysExtItem> system_extensions();

}  // namespace kb
