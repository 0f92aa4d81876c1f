// The integrity audit: root certificates added to the trust settings
// (`security dump-trust-settings -d`, then without -d, sharing one standard
// deadline: each line beginning "Cert " after its leading white space is
// one), and Google Chrome's default search engine, read from the Default
// profile's Preferences (JSON, at most 32 MiB and 64 levels deep) and judged
// against KNOWN_SEARCH_ENGINES. The certificates line always comes; the
// search line when the short name can be read and is not empty, and as
// "Not checked" when the Preferences file is there but cannot be read
// ("~/…/Preferences can't be read. …") or parsed (kNotPreferences). Never
// fails.
//
// An answer of security is its "No Trust Settings were found" message (it
// then exits 1), or a listing read whole: the heading "Number of trusted
// certs = <n>", exactly n "Cert " lines, the final line break. Anything
// else, a refusal or binary bytes is no answer. When either run gives no
// answer and the other found no certificate, the certificates line reads
// "Not checked" (see security_checkup.h); certificates that were found are
// reported all the same.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

extern const std::array<std::string_view, 11> KNOWN_SEARCH_ENGINES;

inline constexpr std::size_t kPreferencesCap = std::size_t{32} << 20;
inline constexpr std::string_view kNotPreferences = " could not be read as Chrome's preferences.";
inline constexpr std::string_view kChromeSearchPointer = "/default_search_provider_data/template_url_data/short_name";

// The number of "Cert " lines of the joined trust-settings text.
std::size_t count_trusted_certs(std::string_view text);

// The search line for a short name.
SecurityItem search_line(std::string_view name);

std::vector<SecurityItem> integrity_audit();

}  // namespace kb
