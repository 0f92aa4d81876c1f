// The system and kernel extensions audit: the extensions that are not
// Apple's, from `systemextensionsctl list` and `kextstat -l`, in the tools'
// order (system extensions first). Nothing is judged or sorted.
//
// Both listings are read by their own shape, whole: a listing with a line
// that is not one of the tool's, or that does not end with its final line
// break, is no listing at all, so that a cut or garbled answer never drops
// an extension or shows part of one. The answer rests on both: when either
// gave none (the tool not started, past the deadline the two runs share,
// refused, or printing something else) the command fails with why, the
// first tool's reason first: "`kextstat` could not be started.",
// "`kextstat` gave an answer that could not be read.".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

// The system extensions of `systemextensionsctl list` output; none when the
// text is not that listing. The listing opens with its count line "<n>
// extension(s)" and ends with a line break; then come, for each category, a
// "--- <category>" heading, the column heading ("enabled\tactive\t…") and
// one row per extension: tab-separated pieces (trimmed, empty ones dropped),
// among them the identifier "<id> (<version>/<build>)" and last the state
// "[<state>]". Exactly n rows. Rows naming "com.apple." are left out. The
// name is the identifier cut at " (", the team the first piece of exactly
// 10 ASCII letters and digits, the state the last piece without its
// brackets.
std::optional<std::vector<SysExtItem>> parse_sysext_list(std::string_view text);

// The loaded kernel extensions of `kextstat -l` output, none when it is not
// that listing: one row per line (before the rows may come a column heading
// "Index Refs …" and the notes of kmutil, "Executing: …" and "No variant
// specified, …"), ending with a line break. A row is split at runs of white space:
// the index (unsigned 32-bit, an optional "+"), the references (decimal),
// address, size and wired size (hexadecimal, "0x" or not), the identifier
// (dotted) and its version in parentheses, and what follows (UUID, linked
// kexts). Apple's own are always loaded, so a listing has a row at least;
// rows naming "com.apple" are left out.
std::optional<std::vector<SysExtItem>> parse_kextstat(std::string_view text);

std::expected<std::vector<SysExtItem>, std::string> system_extensions();

}  // namespace kb
