#include "protection/sharing_wifi.h"

#include <initializer_list>
#include <optional>
#include <string>

#include "base/text.h"
#include "protection/security_checkup.h"
#include "services/process.h"

namespace kb {

namespace {

constexpr std::string_view kLoginWindow = "/Library/Preferences/com.apple.loginwindow";

SecurityItem service(std::string_view key, std::string_view label, bool on, std::string on_text,
                     std::string_view off_text) {
  return SecurityItem{std::string(key), std::string(label), on ? "On" : "Off", !on,
                      on ? std::move(on_text) : std::string(off_text)};
}

// A login name as defaults prints it: one line without control characters
// or undecodable bytes.
bool account_name(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return false;
  return !text.contains("\uFFFD");
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_line_crlf(text, [&](std::string_view l) { out.push_back(l); });
  return out;
}

}  // namespace

bool port_listening(std::string_view lsof_text, std::string_view port) {
  const std::string pattern = ":" + std::string(port) + " (LISTEN)";
  bool found = false;
  for_each_line_crlf(lsof_text, [&](std::string_view line) {
    if (line.contains(pattern)) found = true;
  });
  return found;
}

bool lsof_answer(std::string_view lsof_text) {
  std::optional<bool> header;  // whether the first line that is not blank is the header
  for_each_line_crlf(lsof_text, [&](std::string_view line) {
    const std::string_view t = trim_white_space(line);
    if (!header && !t.empty()) header = t.starts_with("COMMAND ");
  });
  return header.value_or(true);
}

std::vector<SecurityItem> sharing_audit() {
  const Deadline budget;
  StallGuard stalls;
  const auto o = [&] { return RunOptions{.deadline = budget, .stalls = &stalls}; };

  // The listening sockets: lsof exits 1 when it finds none.
  const auto lsof = [&]() -> std::expected<std::string, std::string> {
    auto r = run_check("lsof", {"-nP", "-iTCP", "-sTCP:LISTEN"}, o());
    if (!r) return std::unexpected(std::move(r.error()));
    if (r->signal != 0 || (r->exit_code != 0 && r->exit_code != 1)) return std::unexpected(refusal_text("lsof", *r));
    if (!lsof_answer(r->out)) return std::unexpected(unreadable_text("lsof"));
    return std::move(r->out);
  }();

  std::vector<SecurityItem> out;
  const auto port_line = [&](std::string_view label, std::initializer_list<std::string_view> ports, std::string on_text,
                             std::string_view off_text) {
    if (!lsof) {
      out.push_back(not_checked_line("sharing", label, lsof.error()));
      return;
    }
    bool on = false;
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
  if (!guest)
    out.push_back(not_checked_line("login", "Guest account", guest.error()));
  else if (*guest && !is_decimal(**guest))
    out.push_back(not_checked_line("login", "Guest account", unreadable_text("defaults")));
  else
    out.push_back(service("login", "Guest account", guest->value_or("") == "1",
                          "The Guest account is enabled \u2014 anyone can log in without a password.",
                          "The Guest account is disabled."));

  const auto user = defaults_value(kLoginWindow, "autoLoginUser", o());
  if (!user)
    out.push_back(not_checked_line("login", "Automatic login", user.error()));
  else if (*user && !account_name(**user))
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
  std::size_t header = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (trim_white_space(lines[i]) == "Current Network Information:") {
      header = i;
      break;
    }

  std::string ssid, security;
  if (header + 1 < lines.size()) {
    std::string_view name = trim_white_space(lines[header + 1]);
    while (name.ends_with(':')) name.remove_suffix(1);
    ssid = name;
    for (std::size_t i = header + 1; i < lines.size() && i <= header + 12; ++i) {
      const std::string_view t = trim_white_space(lines[i]);
      if (t.starts_with("Security:")) {
        security = trim_white_space(t.substr(9));
        break;
      }
    }
  }
  if (ssid.empty())
    return SecurityItem{"wifi", "Wi-Fi network", "Not on Wi-Fi", true,
                        "You're not connected to a wireless network (or using Ethernet)."};

  const std::string lower = lower_utf8(security);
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
    if (line.contains("(Connected)")) connected = true;
    if (line.contains('"')) configured = true;
  });
  if (connected)
    return {"vpn", "VPN", "Connected", true, "A VPN connection is active \u2014 your traffic is tunneled."};
  if (configured) return {"vpn", "VPN", "Configured", true, "A VPN is set up but not currently connected."};
  return {"vpn", "VPN", "Off", true, "No VPN is configured. Consider one on untrusted networks."};
}

std::vector<SecurityItem> wifi_audit() {
  const Deadline budget;
  std::vector<SecurityItem> out;
  const auto profiler = check_out("system_profiler", {"SPAirPortDataType"}, {.deadline = budget});
  if (!profiler)
    out.push_back(not_checked_line("wifi", "Wi-Fi network", profiler.error()));
  else if (!trim_white_space(*profiler).empty() && !profiler->contains("Wi-Fi:") && !profiler->contains("Interfaces:"))
    out.push_back(not_checked_line("wifi", "Wi-Fi network", unreadable_text("system_profiler")));
  else
    out.push_back(wifi_line(*profiler));

  const auto nc = check_out("scutil", {"--nc", "list"}, {.deadline = budget});
  if (!nc)
    out.push_back(not_checked_line("vpn", "VPN", nc.error()));
  else if (!nc->contains("Available network connection services"))
    out.push_back(not_checked_line("vpn", "VPN", unreadable_text("scutil")));
  else
    out.push_back(vpn_line(*nc));
  return out;
}

}  // namespace kb
