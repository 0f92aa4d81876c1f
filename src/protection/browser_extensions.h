// The browser extensions audit: the extensions of the default profile of five
// Chromium-based browsers, each scored by the permissions its manifest asks
// for.
//
// An extension is a folder below the browser's Extensions folder (its name is
// the identifier); its manifest is the first "manifest.json" of its version
// folders, in listing order, that reads and parses (at most 1 MiB, nesting at
// most 64 deep: anything else counts as not parsing). Permissions are the
// string elements of "permissions", "optional_permissions" and
// "host_permissions"; reasons come in table order (high, medium, all sites),
// a known-bad identifier first of all. The list is sorted by risk, browser
// and lower-cased name. Missing folders are skipped; without a home folder
// the list is empty.
//
// What is there but cannot be read is said, never left out:
//   - an extension whose version folders hold manifests but none that reads
//     and parses (shut, over the cap, too deep, not JSON): named by its
//     identifier, risk kNotChecked ("high" and flagged for a known-bad
//     identifier), reasons ending with "Couldn't check — <why>";
//   - a browser's Extensions folder that cannot be listed (it, the profile
//     or the browser's folder shut): {browser, the folder as shown, id "",
//     path "", risk kNotChecked, reasons {"Couldn't check — ~/… can't be
//     read. …"}, false}.
// When every Extensions folder that is there could not be listed the audit
// fails with couldnt_read_text ("Couldn't read ~/Library/… — …").
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "protection/records.h"

namespace kb {

struct ExtensionBrowser {
  std::string_view browser;  // the display name
  std::string_view folder;   // below the home folder
};

struct RiskyPermission {
  std::string_view permission;
  std::string_view reason;
};

extern const std::array<ExtensionBrowser, 5> EXTENSION_BROWSERS;
extern const std::array<RiskyPermission, 6> HIGH_RISK_PERMISSIONS;
extern const std::array<RiskyPermission, 7> MEDIUM_RISK_PERMISSIONS;
extern const std::array<std::string_view, 3> KNOWN_BAD_EXTENSIONS;

inline constexpr std::size_t kManifestCap = std::size_t{1} << 20;

inline constexpr std::string_view kLocalizedExtension = "(localized extension)";
inline constexpr std::string_view kAllSitesReason = "Runs on every website you visit";
inline constexpr std::string_view kNotAManifest = " could not be read as an extension's manifest.";
inline constexpr std::string_view kKnownBadReason = "Matches a known-malicious extension id";

// The record of one extension from its parsed manifest.
BrowserExt score_extension(std::string_view browser, std::string_view id, std::string_view path,
                           const nlohmann::json& manifest);

// Stable: risk "high", then "med", then the rest; then browser byte by byte;
// then the lower-cased name byte by byte.
void sort_extensions(std::vector<BrowserExt>& list);

std::expected<std::vector<BrowserExt>, std::string> browser_extensions();

}  // namespace kb
