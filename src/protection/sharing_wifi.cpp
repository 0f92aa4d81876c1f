/*
 * Reports how the Mac can be reached, as two lists of status lines made from tool output.
 * sharing_audit answers three port lines from one listing of sockets and two login lines from
 * preference keys. wifi_audit first checks the shape of each answer with wifi_report or nc_listing
 * and only then hands it to wifi_line or vpn_line. That order matters, because those two parsers
 * read unfamiliar text as "Not on Wi-Fi" or "Off" and never refuse it. Within each audit the runs
 * draw on one deadline, and a failed tool costs only the lines that depend on it.
 */
#include "protection/sharing_wifi.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

#include "base/text.h"
#include "protection/listeners.h"
#include "protection/security_checkup.h"
#include "services/process.h"
#include "services/tool_answers.h"

namespace kb {

namespace {

// The path goes without its ".plist" ending, the form in which defaults takes a preference file.
constexpr std::string_view kLoginWindow = "/Library/Preferences/com.apple.loginwindow";

// ok is the reverse of on, because here a service that is on is the state to warn about. on_text
// is taken by value since one caller builds it from the user name.
SecurityItem service(std::string_view key, std::string_view label, bool on, std::string on_text,
                     std::string_view off_text) {
  return SecurityItem{std::string(key), std::string(label), on ? "On" : "Off", !on,
                      on ? std::move(on_text) : std::string(off_text)};
}

// A short user name as macOS makes them: letters, digits, "_", "-" and
// ".", not beginning with "-" or ".", at most 255 bytes.
bool account_name(std::string_view text) {
  // The name is put into text shown to the user, so values with spaces, quotes or line breaks are
  // turned away. Empty text is refused too, which is why sharing_audit tests for an empty value
  // before it calls this.
  if (text.empty() || text.size() > 255 || text.front() == '-' || text.front() == '.') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

// The views point into text, which must outlive the result. wifi_line needs the lines by index
// because it looks at those that follow a heading.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_line_crlf(text, [&](std::string_view l) { out.push_back(l); });
  return out;
}

}  // namespace

bool port_listening(std::string_view lsof_text, std::string_view port) {
  // The colon before and the space after hold the port to its full length: "22" matches "*:22
  // (LISTEN)" but neither "*:2222 (LISTEN)" nor "*:5022 (LISTEN)".
  const std::string pattern = ":" + std::string(port) + " (LISTEN)";
  bool found = false;
  for_each_line_crlf(lsof_text, [&](std::string_view line) {
    if (line.contains(pattern)) found = true;
  });
  return found;
}

std::vector<SecurityItem> sharing_audit() {
  const Deadline budget;
  StallGuard stalls;
  const auto o = [&] { return RunOptions{.deadline = budget, .stalls = &stalls}; };

  // The listening sockets, read as the listeners audit reads them.
  const auto lsof = listening_sockets(o());

  std::vector<SecurityItem> out;
  // Adds exactly one line to out per call. When the listing failed, all three port lines carry the
  // same reason. They also share the key "sharing", as the two login lines share "login", so the
  // label tells them apart.
  const auto port_line = [&](std::string_view label, std::initializer_list<std::string_view> ports, std::string on_text,
                             std::string_view off_text) {
    if (!lsof) {
      out.push_back(not_checked_line("sharing", label, lsof.error()));
      return;
    }
    bool on = false;
    // One listening port of the list is enough, and the remaining ports are not searched once one
    // is found.
    for (auto p : ports) on = on || port_listening(*lsof, p);
    out.push_back(service("sharing", label, on, std::move(on_text), off_text));
  };
  port_line("Remote Login (SSH)", {"22"},
            "SSH is accepting remote shell logins. Turn it off in System Settings \u2192 General "
            "\u2192 Sharing unless you rely on it.",
            "No remote shell access is exposed.");
  port_line("Screen Sharing", {"5900"},
            "Your screen can be viewed/controlled remotely. Disable it in Sharing if you're not using it.",
            "Screen Sharing is off.");
  port_line("Remote Management (ARD)", {"3283", "5988"},
            "Apple Remote Desktop management is enabled \u2014 a powerful remote-control channel. "
            "Disable it unless required.",
            "Remote Management is off.");

  // A key that is not set is off.
  const auto guest = defaults_value(kLoginWindow, "GuestEnabled", o());
  // A value that is not a number is refused before the comparison. After that only "1" is on: an
  // unset key becomes "" through value_or and reads off, as "0" does.
  if (!guest)
    out.push_back(not_checked_line("login", "Guest account", guest.error()));
  else if (*guest && !is_decimal(**guest))
    out.push_back(not_checked_line("login", "Guest account", unreadable_text("defaults")));
  else
    out.push_back(service("login", "Guest account", guest->value_or("") == "1",
                          "The Guest account is enabled \u2014 anyone can log in without a password.",
                          "The Guest account is disabled."));

  // An unset key and an empty value both mean that nobody is logged in automatically, so the empty
  // case is let past account_name, which would refuse it. The on text is built even when the line
  // reads off, and value_or keeps that from touching an unset value.
  const auto user = defaults_value(kLoginWindow, "autoLoginUser", o());
  if (!user)
    out.push_back(not_checked_line("login", "Automatic login", user.error()));
  else if (*user && !(*user)->empty() && !account_name(**user))
    out.push_back(not_checked_line("login", "Automatic login", unreadable_text("defaults")));
  else
    out.push_back(service("login", "Automatic login", user->has_value() && !(*user)->empty(),
                          "Your Mac logs in as \u201c" + user->value_or("") +
                              "\u201d at startup without a password \u2014 risky if it's lost or stolen.",
                          "A password is required at startup."));
  return out;
}

SecurityItem wifi_line(std::string_view profiler_text) {
  const auto lines = lines_of(profiler_text);
  // lines.size() stands for a heading that was not found. The test of header + 1 below then fails,
  // as it also does when the heading is the last line, and ssid stays empty.
  std::size_t header = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (trim_white_space(lines[i]) == "Current Network Information:") {
      header = i;
      break;
    }

  std::string ssid, security;
  if (header + 1 < lines.size()) {
    // The network's name is the line right after the heading, printed as a heading of its own:
    // "Cafe:" becomes "Cafe".
    std::string_view name = trim_white_space(lines[header + 1]);
    while (name.ends_with(':')) name.remove_suffix(1);
    ssid = name;
    // The search covers the name line and the eleven after it, so with the heading at index 10 it
    // reads 11 to 22. The limit keeps a "Security:" line much further down, which may belong to
    // another network, from being taken for this one.
    for (std::size_t i = header + 1; i < lines.size() && i <= header + 12; ++i) {
      const std::string_view t = trim_white_space(lines[i]);
      if (t.starts_with("Security:")) {
        // 9 is the length of "Security:", so "Security: WPA2 Personal" leaves "WPA2 Personal".
        security = trim_white_space(t.substr(9));
        break;
      }
    }
  }
  // Being off Wi-Fi is no fault, so ok is true.
  if (ssid.empty())
    return SecurityItem{"wifi", "Wi-Fi network", "Not on Wi-Fi", true,
                        "You're not connected to a wireless network (or using Ethernet)."};

  const std::string lower = lower_utf8(security);
  // A missing security line counts as weak and is shown as "Open" below. The other tests look for
  // parts of words in lowered text: "WEP" is weak, while "wpa2 personal" holds none of them and
  // passes.
  const bool weak = security.empty() || lower.contains("none") || lower.contains("wep") || lower.contains("open");
  const std::string label = "Wi-Fi: " + ssid;
  if (weak)
    return SecurityItem{"wifi", label, security.empty() ? "Open" : security, false,
                        "\u201c" + ssid +
                            "\u201d uses weak or no encryption \u2014 avoid sensitive activity and prefer a "
                            "WPA2/WPA3 network."};
  return SecurityItem{"wifi", label, security, true,
                      "Connected to \u201c" + ssid + "\u201d over " + security + " \u2014 modern encryption."};
}

SecurityItem vpn_line(std::string_view nc_text) {
  bool connected = false, configured = false;
  for_each_line_crlf(nc_text, [&](std::string_view line) {
    // The opening parenthesis belongs to the match, so "(Disconnected)" does not count as
    // connected.
    if (line.contains("(Connected)")) connected = true;
    // A quoted name marks a configured service. A connected service has one too, so connected must
    // be tested first below. ok is true in all three results, as having no VPN is not reported as
    // a problem.
    if (line.contains('"')) configured = true;
  });
  if (connected)
    return {"vpn", "VPN", "Connected", true, "A VPN connection is active \u2014 your traffic is tunneled."};
  if (configured) return {"vpn", "VPN", "Configured", true, "A VPN is set up but not currently connected."};
  return {"vpn", "VPN", "Off", true, "No VPN is configured. Consider one on untrusted networks."};
}

namespace {

// Whether a line of system_profiler's text, trimmed, is one of the headings
// of its Wi-Fi report.
bool wifi_report(std::string_view text) {
  bool heading = false;
  for_each_line_crlf(text, [&](std::string_view line) {
    const std::string_view t = trim_white_space(line);
    // The whole trimmed line must equal the heading, so a longer line that merely mentions it does
    // not count.
    if (t == "Wi-Fi:" || t == "Interfaces:") heading = true;
  });
  return heading;
}

// Whether the text is a listing of scutil --nc: its heading line, then one
// line per service holding its state in parentheses and its quoted name.
bool nc_listing(std::string_view text) {
  // first stays true only when the text has no line at all, and the final !first refuses that
  // case. The heading sets ok, and later lines can only lower it, so one malformed line refuses
  // the whole listing.
  bool first = true, ok = true;
  for_each_line_crlf(text, [&](std::string_view line) {
    if (first) {
      first = false;
      ok = line.starts_with("Available network connection services");
      return;
    }
    if (trim_white_space(line).empty()) return;
    // For a line starting "* (Disconnected)", open is 2 and close is 15. A second quote is
    // required, so a line cut off inside the name fails.
    const auto open = line.find('('), close = line.find(')');
    const auto quote = line.find('"');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        quote == std::string_view::npos || line.find('"', quote + 1) == std::string_view::npos)
      ok = false;
  });
  return ok && !first;
}

}  // namespace

std::vector<SecurityItem> wifi_audit() {
  // Time spent by system_profiler is taken from what scutil has left.
  const Deadline budget;
  std::vector<SecurityItem> out;
  // system_profiler prints its report, ending with a line break, on every
  // Mac: nothing at all, or a report cut short, is no answer.
  const auto profiler = tool_answer("system_profiler", {"SPAirPortDataType"}, {.run = {.deadline = budget}});
  if (!profiler)
    out.push_back(not_checked_line("wifi", "Wi-Fi network", profiler.error()));
  else if (!profiler->ends_with('\n') || !wifi_report(*profiler))
    out.push_back(not_checked_line("wifi", "Wi-Fi network", unreadable_text("system_profiler")));
  else
    out.push_back(wifi_line(*profiler));

  const auto nc = tool_answer("scutil", {"--nc", "list"}, {.run = {.deadline = budget}});
  // The line break at the end is tested along with the shape, because a listing cut between two
  // services would still look well formed line by line.
  if (!nc)
    out.push_back(not_checked_line("vpn", "VPN", nc.error()));
  else if (!nc->ends_with('\n') || !nc_listing(*nc))
    out.push_back(not_checked_line("vpn", "VPN", unreadable_text("scutil")));
  else
    out.push_back(vpn_line(*nc));
  return out;
}

}  // namespace kb
