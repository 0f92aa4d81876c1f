/*
 * Turns the answers of macOS command-line tools into six status lines. security_checkup runs the
 * tools one after another under one deadline and one stall guard. text_setting looks for phrases
 * in a tool's text, while setting judges a single preference value. Both give a Verdict that is
 * true, false or the reason there is no answer, and item makes a line of it. Keeping the reason
 * apart from false is what stops a failed tool from reading as a setting that is off.
 */
#include "protection/security_checkup.h"

#include <functional>
#include <initializer_list>

#include "base/text.h"

namespace kb {

namespace {

using Verdict = std::expected<bool, std::string>;

// The error of a Verdict is already the reason text, so it goes to not_checked_line as it is. *on
// may be read only after this test, because a Verdict holding an error has no value.
SecurityItem item(std::string_view key, std::string_view label, const Verdict& on, std::string_view on_text,
                  std::string_view off_text) {
  if (!on) return not_checked_line(key, label, on.error());
  return SecurityItem{std::string(key), std::string(label), *on ? "On" : "Off", *on,
                      std::string(*on ? on_text : off_text)};
}

// A setting read from a tool's text: on when the lower-cased text holds
// on_phrase. A text that holds none of the tool's answers is no answer.
Verdict text_setting(std::string_view program, const std::vector<std::string>& args, RunOptions options,
                     std::initializer_list<std::string_view> answers, std::string_view on_phrase) {
  auto text = check_out(program, args, options);
  if (!text) return std::unexpected(std::move(text.error()));
  const std::string lower = lower_utf8(*text);
  // The phrases must be given in lower case, since they are compared with lowered text. "FileVault
  // is Off." holds "filevault is" and so is known, but lacks "filevault is on" and gives false. An
  // on_phrase that no entry of answers covers would be refused here before it could count.
  bool known = false;
  for (auto a : answers) known = known || lower.contains(a);
  if (!known) return std::unexpected(unreadable_text(program));
  return lower.contains(on_phrase);
}

// A setting of defaults judged by its value; a key that is not set is off.
Verdict setting(std::string_view domain, std::string_view key, RunOptions options,
                const std::function<bool(std::string_view)>& on) {
  auto value = defaults_value(domain, key, options);
  if (!value) return std::unexpected(std::move(value.error()));
  // Two layers are unwrapped: the outer one says whether defaults answered, the inner one whether
  // the key is set. The decimal test comes before the judge, so a value of another shape is
  // unreadable instead of off.
  if (!*value) return false;
  if (!is_decimal(**value)) return std::unexpected(unreadable_text("defaults"));
  return on(**value);
}

}  // namespace

// ok is false here just as for a setting that is off, so a caller tells the two apart by the
// status.
SecurityItem not_checked_line(std::string_view key, std::string_view label, std::string_view reason) {
  return SecurityItem{std::string(key), std::string(label), std::string(kNotChecked), false, couldnt_check(reason)};
}

std::expected<std::optional<std::string>, std::string> defaults_value(std::string_view domain, std::string_view key,
                                                                      RunOptions options) {
  auto r = run_check("defaults", {"read", std::string(domain), std::string(key)}, options);
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->success()) return std::optional<std::string>(std::string(trim_white_space(r->out)));
  // Exit status 1 alone does not prove that the key is unset, so the message must say so too. Any
  // other failure keeps its reason and is not taken for off. A key set to an empty string returned
  // above as an empty text, not as nullopt.
  if (r->signal == 0 && r->exit_code == 1 && lower_utf8(r->err + r->out).contains("does not exist"))
    return std::optional<std::string>();
  return std::unexpected(refusal_text("defaults", *r));
}

bool firewall_on(std::string_view text) {
  // Only the last digit counts: "1", "2" and "12" are on, "0" and "10" are off. A text without a
  // digit is off, and the npos test must come before the indexing.
  const std::string_view t = trim_white_space(text);
  const auto last = t.find_last_of("0123456789");
  return last != std::string_view::npos && (t[last] == '1' || t[last] == '2');
}

std::vector<SecurityItem> security_checkup() {
  // The six runs share one deadline, so that hung tools cost one wait in
  // all; defaults, asked three times, is refused at once after it stalled.
  // Each run gets its own options, made when it starts.
  const Deadline budget;
  // Each set of options carries a pointer to this guard, so it has to outlive all the runs below.
  StallGuard stalls;
  const auto o = [&] { return RunOptions{.deadline = budget, .stalls = &stalls}; };
  const auto is_one = [](std::string_view v) { return v == "1"; };

  std::vector<SecurityItem> out;
  // The tool runs while the arguments of item are evaluated, so the order of these statements is
  // both the order of the runs and the order of the lines.
  out.push_back(item("filevault", "FileVault disk encryption",
                     text_setting("fdesetup", {"status"}, o(), {"filevault is", "in progress"}, "filevault is on"),
                     "Your startup disk is encrypted.",
                     "Turn on FileVault (System Settings \u2192 Privacy & Security) to encrypt your disk."));
  // This value goes through firewall_on and not is_one because 2 counts as on as well as 1.
  out.push_back(item("firewall", "Application Firewall",
                     setting("/Library/Preferences/com.apple.alf", "globalstate", o(), firewall_on),
                     "Incoming connections are filtered.",
                     "Turn on the firewall in System Settings \u2192 Network \u2192 Firewall."));
  // spctl exits 1 when assessments are disabled: its text is the answer.
  out.push_back(item(
      "gatekeeper", "Gatekeeper",
      text_setting("spctl", {"--status"}, o(), {"assessments enabled", "assessments disabled"}, "assessments enabled"),
      "Only trusted apps are allowed to open.",
      "Gatekeeper is off \u2014 apps from unidentified developers can run freely."));
  out.push_back(item("sip", "System Integrity Protection",
                     text_setting("csrutil", {"status"}, o(), {"enabled", "disabled"}, "enabled"),
                     "Core system files are protected.", "SIP is disabled \u2014 system files are unprotected."));
  out.push_back(item("updates", "Automatic update checks",
                     setting("/Library/Preferences/com.apple.SoftwareUpdate", "AutomaticCheckEnabled", o(), is_one),
                     "macOS checks for security updates automatically.",
                     "Enable automatic updates in System Settings \u2192 General \u2192 Software Update."));
  // This domain is a plain name, so defaults reads the current user's preferences, unlike the two
  // reads above that name a file under /Library.
  out.push_back(item("screenlock", "Require password after sleep",
                     setting("com.apple.screensaver", "askForPassword", o(), is_one),
                     "A password is required when your Mac wakes.",
                     "Require a password after sleep in System Settings \u2192 Lock Screen."));
  return out;
}

}  // namespace kb
