// How the Mac can be reached: the sharing audit (remote login, screen
// sharing, remote management, Guest account, automatic login; five lines) and
// the Wi-Fi audit (the joined network's encryption and the VPN; two lines).
// Every value comes from a tool's answer, read by its own shape, and the
// full lists always come. A line whose tool could not be started, did not
// answer, failed or printed something that is not one of its answers reads
// "Not checked" (see security_checkup.h); a key defaults says is not set
// reads off, and lsof finding no listening socket (exit 1, nothing printed)
// means none. Each audit's runs share one standard deadline.
//
//   sharing  lsof -nP -iTCP -sTCP:LISTEN (once, read as listening_sockets of
//            listeners.h: ports 22, 5900, 3283 else 5988)
//            defaults read /Library/Preferences/com.apple.loginwindow GuestEnabled
//            (a number) | autoLoginUser (a short user name: letters, digits,
//            "_", "-", "."; anything else is no answer, never shown)
//   wifi     system_profiler SPAirPortDataType (exit 0, its report with a
//            "Wi-Fi:" or "Interfaces:" heading, ending with a line break; a
//            report without "Current Network Information:" is not on
//            Wi-Fi); scutil --nc list (exit 0, its "Available network
//            connection services" heading, then one line per service with its
//            state in parentheses and its quoted name, ending with a line break)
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
