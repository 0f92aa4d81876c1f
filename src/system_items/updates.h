// Outdated software: Homebrew formulae and casks (listed and upgraded one at
// a time), and pending macOS updates (listed; installed from the system's
// own Software Update pane).
//
//   software_updates_impl()   `brew outdated --json=v2`, formulae then casks;
//                             pinned and nameless entries left out
//   update_software(id, m)    `brew upgrade --formula|--cask <id>`:
//                             "Updated {id}." or brew's trimmed stderr
//   system_updates_impl()     `softwareupdate -l`, one entry per "* Label:"
//                             that names an update
//   open_system_updater()     opens the Software Update pane, no wait
//
// The listings run under the standard limit; an upgrade, which the user
// watches, under the watched one. A listing never reads as "up to date" when
// its tool gave no answer: it fails with the reason (check_failure_text,
// refusal_text, unreadable_text) when brew did not answer, ended otherwise
// than with 0 or 1 (1 is its "something is outdated") or printed no
// document of outdated packages, and when softwareupdate could not be
// started, did not answer, refused, or printed neither an update nor its
// "No new software available." (updates that name nothing are dropped), or
// whose output was cut inside a line or held a version in words. No brew at
// all fails with kNoHomebrew: an empty list would read "up to date". A
// package's name must be one line and its versions versions (or a cask's
// "latest"), else the whole document is no answer.
//
// Failure texts: "Homebrew is not installed." (no brew to run),
// "Unsupported package manager on this platform." (a manager
// other than "brew"/"brew-cask"), "Invalid package name." (an id that would
// read as an option); a brew that cannot be started: "`brew` could not be
// started.".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system_items/records.h"

namespace kb {

inline constexpr std::string_view kUnsupportedManager = "Unsupported package manager on this platform.";
inline constexpr std::string_view kInvalidPackage = "Invalid package name.";
inline constexpr std::string_view kNoHomebrew = "Homebrew is not installed.";

std::expected<std::vector<SoftwareUpdate>, std::string> software_updates_impl();

// Parses the text of `brew outdated --json=v2`; none when it is not one JSON
// object holding a "formulae" or a "casks" array.
std::optional<std::vector<SoftwareUpdate>> parse_brew_outdated(std::string_view json_text);

std::expected<std::string, std::string> update_software(const std::string& id, const std::string& manager);

std::expected<std::vector<SystemUpdate>, std::string> system_updates_impl();

// Parses the text of `softwareupdate -l`: an update without a name (no
// title, no label) is dropped, and so is a version or size part without
// its value. None when a name is not one line, a version part holds no
// version or a size part does not start with a digit.
std::optional<std::vector<SystemUpdate>> parse_softwareupdate_list(std::string_view text);

std::expected<void, std::string> open_system_updater();

}  // namespace kb
