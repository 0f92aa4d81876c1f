// The system hijacks audit: four lines (hosts, proxy, dns, profiles) from
// the hosts file and the texts of `scutil --proxy`, `scutil --dns` and
// `profiles list`, the three runs sharing one standard deadline. A hosts
// file that cannot be read, and a tool that could not be started, did not
// answer, failed (scutil must exit 0) or printed something that is not one
// of its answers (proxy_answer, dns_answer; a profiles listing or its "no
// configuration profiles" / root / permission message, ending with a line
// break) give their line "Not checked" (see security_checkup.h). Nothing
// at all is no answer of any of them. Never fails.
//
// Every host line counts as a custom entry unless, trimmed, it is empty,
// begins with "#", names localhost or broadcasthost (any case) or begins with
// "::1" or "fe80" (this case only); the program's own ad block is no
// exception: while it is installed its host lines are custom entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

// The custom entries of a hosts text, trimmed, in file order.
std::vector<std::string> custom_host_entries(std::string_view hosts_text);

// Whether the text is an answer of `scutil --proxy`: "<dictionary> {" to
// its closing "}" and line break, every line between a "key : value" (or an
// array's opening and closing), every "...Enable" key 0 or 1.
bool proxy_answer(std::string_view text);

// Whether the text is an answer of `scutil --dns`: its "DNS configuration"
// heading or a resolver, ending with a line break, every name server an
// IPv4 or IPv6 address.
bool dns_answer(std::string_view text);

// True when `scutil --proxy` text shows an enabled proxy.
bool proxy_set(std::string_view text);

// The distinct name servers of `scutil --dns` text, in order of first
// appearance, at most the first six.
std::vector<std::string> dns_servers(std::string_view text);

// The profiles line from `profiles list` text.
SecurityItem profiles_line(std::string_view text);

std::vector<SecurityItem> system_hijacks();

}  // namespace kb
