// How the Mac can be reached: the sharing audit (remote login, screen
// sharing, remote management, Guest account, automatic login; five lines) and
// the Wi-Fi audit (the joined network's encryption and the VPN; two lines).
// Every value comes from a tool's answer, and the full lists always come.
// A line whose tool could not be started, did not answer, failed or printed
// something that is not one of its answers reads "Not checked" (see
// security_checkup.h); a key defaults says is not set reads off, and lsof
// finding no listening socket (exit 1, nothing printed) means none. Each
// audit's runs share one standard deadline.
//
//   sharing  lsof -nP -iTCP -sTCP:LISTEN (once: ports 22, 5900, 3283 else 5988;
//            an answer is empty or begins with its COMMAND header)
//            defaults read /Library/Preferences/com.apple.loginwindow GuestEnabled | autoLoginUser
//   wifi     system_profiler SPAirPortDataType (empty on a Mac without Wi-Fi, else
//            with its "Wi-Fi:" or "Interfaces:" lines); scutil --nc list (with its
//            "Available network connection services" header)
#pragma once

#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

// True when the text is an answer of `lsof`: empty, or its first line the
// column header.
bool lsof_answer(std::string_view lsof_text);

// True when a line of the text contains ":{port} (LISTEN)".
bool port_listening(std::string_view lsof_text, std::string_view port);

// The Wi-Fi line from `system_profiler SPAirPortDataType` text.
SecurityItem wifi_line(std::string_view profiler_text);

// The VPN line from `scutil --nc list` text.
SecurityItem vpn_line(std::string_view nc_text);

std::vector<SecurityItem> sharing_audit();
std::vector<SecurityItem> wifi_audit();

}  // namespace kb
