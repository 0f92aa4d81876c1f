// App signature trust: the application bundles of /Applications and
// ~/Applications (one level deep, in that order) that carry no signing
// authority, left out Apple's own apps and browsers' web-app shims (by the
// lower-cased bundle identifier). Sorted by name without regard to case
// (stable, so one name in both folders keeps the folder order). One
// `codesign -dv --verbose=2` per bundle.
//
// An app whose codesign run gave no answer (see codesign_describe: not
// started, past its deadline, skipped after a hang, nothing about a
// signature, a name holding a line break) is not judged: it is listed with the reason
// couldnt_check(<why>), "Couldn't check — `codesign` could not be started.",
// apart from the untrusted ones (whose reasons are the two below). The runs
// share a StallGuard: a hung codesign is waited out once.
//
// A folder that exists but cannot be listed is never read as holding no
// untrusted app: it comes first in the list as an item named as the
// user reads the folder ("~/Applications"), its path the folder's and its reason "Couldn't check —
// ~/Applications can't be read. <why>". When no folder could be listed at
// all, the audit fails with couldnt_read_text ("Couldn't read ~/Applications
// — ..."). A bundle that exists but cannot be opened is listed under its
// name with the reason "Couldn't check — /Applications/X.app can't be read.
// <why>", not handed to codesign.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

inline constexpr std::string_view kReasonNotSigned = "Not code-signed at all \u2014 anyone could have tampered with it";
inline constexpr std::string_view kReasonNoDeveloper = "Signed without a recognized developer certificate";

// Apple's apps and web-app shims, whose identifiers begin "com.apple." or
// hold ".safari.webapp", ".chrome.app.", ".edge.app." or "com.brave.app."
// (compared lower-cased). An empty identifier is not excluded.
bool excluded_bundle_id(std::string_view bundle_id);

std::expected<std::vector<UnsafeApp>, std::string> app_trust();

}  // namespace kb
