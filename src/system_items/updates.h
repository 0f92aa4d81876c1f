// Outdated software: Homebrew formulae and casks (listed and upgraded one at
// a time), and pending macOS updates (listed; installed from the system's
// own Software Update pane).
//
//   software_updates_impl()   `brew outdated --json=v2`, formulae then casks;
//                             pinned and nameless entries left out
//   update_software(id, m)    `brew upgrade --formula|--cask <id>`:
//                             "Updated {id}." or brew's trimmed stderr
//   system_updates_impl()     `softwareupdate -l`, one entry per "* Label:"
//   open_system_updater()     opens the Software Update pane, no wait
//
// Failure texts: "Unsupported package manager on this platform." (a manager
// other than "brew"/"brew-cask"), "Invalid package name." (an id that would
// read as an option); a tool that cannot start answers its system error.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "system_items/records.h"

namespace kb {

inline constexpr std::string_view kUnsupportedManager = "Unsupported package manager on this platform.";
inline constexpr std::string_view kInvalidPackage = "Invalid package name.";

std::vector<SoftwareUpdate> software_updates_impl();

// Parses the text of `brew outdated --json=v2`; empty when it is not JSON.
std::vector<SoftwareUpdate> parse_brew_outdated(std::string_view json_text);

std::expected<std::string, std::string> update_software(const std::string& id, const std::string& manager);

std::vector<SystemUpdate> system_updates_impl();

// Parses the text of `softwareupdate -l`.
std::vector<SystemUpdate> parse_softwareupdate_list(std::string_view text);

std::expected<void, std::string> open_system_updater();

}  // namespace kb
