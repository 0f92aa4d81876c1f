// One-click hardening and the security settings panes.
//
// harden maps the page's keys through HARDEN_COMMANDS (unknown keys are
// ignored, a repeated key runs twice), joins the fixed shell commands with
// "; " and runs them in one `osascript -e 'do shell script "…" with
// administrator privileges'`, so the system asks for the password once. Keys
// only select rows of the table: no text of the page reaches the shell.
//
//   ok   "Applied 3 security fixes. Re-scanning to confirm…"
//   err  kNothingToHarden (no known key; osascript is not run)
//        kHardenCancelled (stderr holds "-128" or "cancel")
//        "Couldn't apply the change: <stderr trimmed>", or "Couldn't apply the
//        change (exit status N)." when osascript printed nothing
//        not_started_text or the deadline text of osascript
//
// open_security_settings starts `open <address of the pane>` without waiting;
// an unknown pane opens the general Privacy & Security address.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kb {

struct HardenCommand {
  std::string_view key;
  std::string_view command;  // run by the administrator shell
};

struct SettingsPane {
  std::string_view pane;
  std::string_view address;
};

extern const std::array<HardenCommand, 3> HARDEN_COMMANDS;
extern const std::array<SettingsPane, 7> SETTINGS_PANES;
inline constexpr std::string_view kDefaultSettingsAddress = "x-apple.systempreferences:com.apple.preference.security";

inline constexpr std::string_view kNothingToHarden =
    "Nothing here can be turned on automatically \u2014 use Open Settings.";
inline constexpr std::string_view kHardenCancelled = "Cancelled \u2014 nothing was changed.";

// The AppleScript that runs the commands of the keys, and how many there
// are; an empty script when no key is known.
struct HardenScript {
  std::string script;
  std::size_t count = 0;
};
HardenScript harden_script(const std::vector<std::string>& keys);

std::expected<std::string, std::string> harden(std::vector<std::string> keys);

std::string_view settings_address(std::string_view pane);
std::expected<void, std::string> open_security_settings(std::string pane);

}  // namespace kb
