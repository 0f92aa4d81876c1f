#include "protection/security_checkup.h"

#include <string>

#include "base/text.h"
#include "services/process.h"

namespace kb {

namespace {

SecurityItem item(std::string_view key, std::string_view label, bool on, std::string_view on_text,
                  std::string_view off_text) {
  return SecurityItem{std::string(key), std::string(label), on ? "On" : "Off", on,
                      std::string(on ? on_text : off_text)};
}

bool lower_contains(const std::string& text, std::string_view phrase) {
  return lower_utf8(text).contains(phrase);
}

bool trimmed_is_one(const std::string& text) { return trim_white_space(text) == "1"; }

}  // namespace

bool firewall_on(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  const auto last = t.find_last_of("0123456789");
  return last != std::string_view::npos && (t[last] == '1' || t[last] == '2');
}

std::vector<SecurityItem> security_checkup() {
  // defaults is asked three times: one that hangs is waited out once.
  // Each run gets its own options: a deadline counts from when they are made.
  StallGuard stalls;
  const auto o = [&stalls] { return RunOptions{.stalls = &stalls}; };
  std::vector<SecurityItem> out;
  out.push_back(item("filevault", "FileVault disk encryption",
                     lower_contains(cmd_out("fdesetup", {"status"}), "filevault is on"),
                     "Your startup disk is encrypted.",
                     "Turn on FileVault (System Settings \u2192 Privacy & Security) to encrypt your disk."));
  out.push_back(item("firewall", "Application Firewall",
                     firewall_on(cmd_out("defaults", {"read", "/Library/Preferences/com.apple.alf", "globalstate"}, o())),
                     "Incoming connections are filtered.",
                     "Turn on the firewall in System Settings \u2192 Network \u2192 Firewall."));
  out.push_back(item("gatekeeper", "Gatekeeper",
                     lower_contains(cmd_out("spctl", {"--status"}), "assessments enabled"),
                     "Only trusted apps are allowed to open.",
                     "Gatekeeper is off \u2014 apps from unidentified developers can run freely."));
  out.push_back(item("sip", "System Integrity Protection",
                     lower_contains(cmd_out("csrutil", {"status"}), "enabled"),
                     "Core system files are protected.",
                     "SIP is disabled \u2014 system files are unprotected."));
  out.push_back(item("updates", "Automatic update checks",
                     trimmed_is_one(cmd_out("defaults", {"read", "/Library/Preferences/com.apple.SoftwareUpdate",
                                                         "AutomaticCheckEnabled"}, o())),
                     "macOS checks for security updates automatically.",
                     "Enable automatic updates in System Settings \u2192 General \u2192 Software Update."));
  out.push_back(item("screenlock", "Require password after sleep",
                     trimmed_is_one(cmd_out("defaults", {"read", "com.apple.screensaver", "askForPassword"}, o())),
                     "A password is required when your Mac wakes.",
                     "Require a password after sleep in System Settings \u2192 Lock Screen."));
  return out;
}

}  // namespace kb
