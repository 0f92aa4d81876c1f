// The threat scan: known adware and unwanted software, found by name.
//
// Six folders are listed one level deep (no recursion), in this order:
//   /Applications, ~/Applications          *.app  name + " " + bundle id   "Application"
//   ~/Library/LaunchAgents,
//   /Library/LaunchAgents,
//   /Library/LaunchDaemons                 *.plist  the name              "Startup agent"
//   ~/Library/Application Support          every entry, the name          "Support files"
// The text of each entry is matched against ADWARE_FAMILIES; each match is
// measured, app bundles have their signature verified (`codesign -v
// --no-strict`), and the list comes largest first (stable). Without a home
// folder only the three system folders are read.
//
// A folder that is there but cannot be listed, and an app bundle whose
// Info.plist is there but cannot be read (its identifier could not be
// matched), are said after the findings: one Threat each whose name is
// "Couldn't check — ~/Library/LaunchAgents can't be read. …", with the
// source's location, no path (nothing to move to the Trash), size 0 and
// signed null. So is a finding whose size misses folders below it that
// could not be read: "Couldn't check — ~/Library/Application
// Support/MacKeeper: 1 folder couldn't be read; its size counts only what
// could be read." (kShortSize). When every folder that is there could not
// be listed the scan fails with couldnt_read_text ("Couldn't read
// ~/Library/LaunchAgents — …").
//
// signed is true when codesign exits 0 printing nothing but the lines of a
// passed verification, false when it exits 1 or 3, and null ("not checked")
// otherwise: not started, past its deadline, another exit status, other
// text. A codesign that hung on one app is waited out once: the apps after
// it read null.
//
// Sizes are measured without the progress slot: the Protection view never
// starts a scan, so a stop request left over from an earlier cancelled scan
// must not cut them short.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

class StallGuard;

struct AdwareFamily {
  std::string_view name;  // the display name
  std::string_view key;   // lower case, matched as a plain substring
};

extern const std::array<AdwareFamily, 41> ADWARE_FAMILIES;

inline constexpr std::string_view kShortSize = "; its size counts only what could be read.";

// The display name of the first family whose key occurs in the fully
// lower-cased text; none when no key does.
std::optional<std::string_view> threat_family(std::string_view text);

// Appends one Threat for the path unless the same path text (invalid UTF-8
// replaced) was reported before in this scan; the scan's guard is given to
// the signature check, and the folders below that could not be measured are
// added to unread.
void push_threat(std::vector<Threat>& out, std::set<std::string>& seen, std::string_view family,
                 const std::string& path, std::string_view location, StallGuard* stalls = nullptr,
                 std::uint64_t* unread = nullptr);

std::expected<std::vector<Threat>, std::string> scan_threats();

}  // namespace kb
