/*
 * Applies chosen macOS security settings with administrator rights and opens panes of System
 * Settings. harden has harden_script turn the keys into one AppleScript, runs it through osascript
 * and words the outcome for the user. Both tables are looked up by key, so text from the caller
 * selects an entry but never becomes part of a command or an address.
 */
#include "protection/harden.h"

#include "base/text.h"
#include "services/process.h"

namespace kb {

// The commands get joined into one shell line with "; " between them, so an entry must not end
// with a semicolon of its own.
const std::array<HardenCommand, 3> HARDEN_COMMANDS = {{
    {"firewall",
     "/usr/libexec/ApplicationFirewall/socketfilterfw --setglobalstate on >/dev/null 2>&1; "
     "/usr/libexec/ApplicationFirewall/socketfilterfw --setstealthmode on >/dev/null 2>&1"},
    {"gatekeeper", "spctl --master-enable"},
    {"updates",
     "defaults write /Library/Preferences/com.apple.SoftwareUpdate AutomaticCheckEnabled -bool true; "
     "defaults write /Library/Preferences/com.apple.SoftwareUpdate AutomaticDownload -bool true; "
     "softwareupdate --schedule on >/dev/null 2>&1"},
}};

const std::array<SettingsPane, 7> SETTINGS_PANES = {{
    {"firewall", "x-apple.systempreferences:com.apple.preference.security?Firewall"},
    {"filevault", "x-apple.systempreferences:com.apple.preference.security?Privacy"},
    {"gatekeeper", "x-apple.systempreferences:com.apple.preference.security?Privacy"},
    {"screenlock", "x-apple.systempreferences:com.apple.preference.security?Privacy"},
    {"updates", "x-apple.systempreferences:com.apple.preferences.softwareupdate"},
    {"sharing", "x-apple.systempreferences:com.apple.preferences.sharing"},
    {"login", "x-apple.systempreferences:com.apple.preferences.users"},
}};

// The commands follow the order of the keys, not of the table. count is the number of matches, so
// a key given twice adds its command twice.
HardenScript harden_script(const std::vector<std::string>& keys) {
  HardenScript out;
  std::string line;
  for (const auto& k : keys) {
    for (const auto& c : HARDEN_COMMANDS) {
      if (c.key != k) continue;
      // The count is tested before it is raised: the first match sees 0 and adds no separator, the
      // second sees 1 and does.
      if (out.count++) line += "; ";
      line += c.command;
    }
  }
  if (out.count == 0) return out;
  // The line is fixed table text; as an AppleScript literal its quotes and
  // backslashes reach the shell unchanged.
  out.script = "do shell script " + applescript_literal(line) + " with administrator privileges";
  return out;
}

std::expected<std::string, std::string> harden(std::vector<std::string> keys) {
  const HardenScript hs = harden_script(keys);
  // Stops before osascript starts, so no password prompt appears when there is nothing to apply.
  if (hs.count == 0) return std::unexpected(std::string(kNothingToHarden));
  // The administrator prompt waits for the user: the watched limit.
  auto r = run_check("osascript", {"-e", hs.script}, RunOptions{.deadline = Deadline(Limit::watched)});
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->success())
    return "Applied " + std::to_string(hs.count) + " security fix" + (hs.count == 1 ? "" : "es") +
           ". Re-scanning to confirm\u2026";
  // -128 is AppleScript's error number for a cancelled dialog; "cancel" also matches both
  // "canceled" and "cancelled". This must come before the general messages below, or a dismissed
  // prompt would read as a failed change.
  if (r->err.contains("-128") || lower_utf8(r->err).contains("cancel"))
    return std::unexpected(std::string(kHardenCancelled));
  const std::string_view err = trim_white_space(r->err);
  if (err.empty())
    return std::unexpected(r->signal != 0
                               ? "Couldn't apply the change (signal " + std::to_string(r->signal) + ")."
                               : "Couldn't apply the change (exit status " + std::to_string(r->exit_code) + ").");
  return std::unexpected("Couldn't apply the change: " + std::string(err));
}

std::string_view settings_address(std::string_view pane) {
  for (const auto& p : SETTINGS_PANES)
    if (p.pane == pane) return p.address;
  // An unknown pane still opens something. The result never points into the argument, so it
  // outlives it.
  return kDefaultSettingsAddress;
}

std::expected<void, std::string> open_security_settings(std::string pane) {
  return start_detached("open", {std::string(settings_address(pane))});
}

}  // namespace kb
