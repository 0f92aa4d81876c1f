// How the Mac can be reached: the sharing audit (remote login, screen
// sharing, remote management, Guest account, automatic login; five lines) and
// the Wi-Fi audit (the joined network's encryption and the VPN; two lines).
// Every value comes from a tool's text through cmd_out; a missing tool reads
// as off / not joined / no VPN, and the full lists always come.
//
//   sharing  lsof -nP -iTCP -sTCP:LISTEN (once: ports 22, 5900, 3283 else 5988)
//            defaults read /Library/Preferences/com.apple.loginwindow GuestEnabled | autoLoginUser
//   wifi     system_profiler SPAirPortDataType; scutil --nc list
#pragma once

#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

// True when a line of the text contains ":{port} (LISTEN)".
bool port_listening(std::string_view lsof_text, std::string_view port);

// The Wi-Fi line from `system_profiler SPAirPortDataType` text.
SecurityItem wifi_line(std::string_view profiler_text);

// The VPN line from `scutil --nc list` text.
SecurityItem vpn_line(std::string_view nc_text);

std::vector<SecurityItem> sharing_audit();
std::vector<SecurityItem> wifi_audit();

}  // namespace kb
