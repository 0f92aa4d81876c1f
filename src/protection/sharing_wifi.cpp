#include "protection/sharing_wifi.h"

#include <string>

#include "base/text.h"
#include "services/process.h"

namespace kb {

namespace {

constexpr std::string_view kLoginWindow = "/Library/Preferences/com.apple.loginwindow";

SecurityItem service(std::string_view key, std::string_view label, bool on, std::string on_text,
                     std::string_view off_text) {
  return SecurityItem{std::string(key), std::string(label), on ? "On" : "Off", !on,
                      on ? std::move(on_text) : std::string(off_text)};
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

std::vector<SecurityItem> sharing_audit() {
  const std::string lsof = cmd_out("lsof", {"-nP", "-iTCP", "-sTCP:LISTEN"});
  const bool ssh = port_listening(lsof, "22");
  const bool screen = port_listening(lsof, "5900");
  const bool ard = port_listening(lsof, "3283") || port_listening(lsof, "5988");

  const bool guest =
      trim_white_space(cmd_out("defaults", {"read", std::string(kLoginWindow), "GuestEnabled"})) == "1";
  const std::string auto_raw = cmd_out("defaults", {"read", std::string(kLoginWindow), "autoLoginUser"});
  const std::string user(trim_white_space(auto_raw));
  const bool auto_login = !user.empty() && !lower_utf8(user).contains("does not exist");

  std::vector<SecurityItem> out;
  out.push_back(service("sharing", "Remote Login (SSH)", ssh,
                        "SSH is accepting remote shell logins. Turn it off in System Settings \u2192 General "
                        "\u2192 Sharing unless you rely on it.",
                        "No remote shell access is exposed."));
  out.push_back(service("sharing", "Screen Sharing", screen,
                        "Your screen can be viewed/controlled remotely. Disable it in Sharing if you're not "
                        "using it.",
                        "Screen Sharing is off."));
  out.push_back(service("sharing", "Remote Management (ARD)", ard,
                        "Apple Remote Desktop management is enabled \u2014 a powerful remote-control channel. "
                        "Disable it unless required.",
                        "Remote Management is off."));
  out.push_back(service("login", "Guest account", guest,
                        "The Guest account is enabled \u2014 anyone can log in without a password.",
                        "The Guest account is disabled."));
  out.push_back(service("login", "Automatic login", auto_login,
                        "Your Mac logs in as \u201c" + user +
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
  if (connected) return {"vpn", "VPN", "Connected", true, "A VPN connection is active \u2014 your traffic is tunneled."};
  if (configured) return {"vpn", "VPN", "Configured", true, "A VPN is set up but not currently connected."};
  return {"vpn", "VPN", "Off", true, "No VPN is configured. Consider one on untrusted networks."};
}

std::vector<SecurityItem> wifi_audit() {
  std::vector<SecurityItem> out;
  out.push_back(wifi_line(cmd_out("system_profiler", {"SPAirPortDataType"})));
  out.push_back(vpn_line(cmd_out("scutil", {"--nc", "list"})));
  return out;
}

}  // namespace kb
