// The network listeners audit: the programs accepting TCP connections, from
// the standard output of `lsof -nP -iTCP -sTCP:LISTEN` (run directly; its
// standard error and exit status are not read). One entry per program and
// port (the first line decides), exposed entries first, then by lower-cased
// name. lsof lists only the sockets the user may see: run as the user, other
// users' and the system's listeners do not appear. Nothing on standard
// output (lsof prints nothing, and exits 1, when nothing listens) is [].
// Fails with why when lsof gave no answer: check_failure_text ("`lsof` could
// not be started.", its deadline, its output cap), or kLsofUnreadable when
// what it printed does not begin with its heading line ("COMMAND ...").
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

struct PortService {
  std::string_view port;
  std::string_view service;
};

extern const std::array<PortService, 24> PORT_SERVICES;
extern const std::array<std::string_view, 7> REMOTE_ACCESS_PORTS;

inline constexpr std::string_view kLsofUnreadable = "`lsof` printed something that is not a list of sockets.";

// The service name of a port (exact text), none when it is not in the table.
std::optional<std::string_view> port_service(std::string_view port);

// The listeners of lsof's standard output, de-duplicated and sorted.
std::vector<NetListener> parse_listeners(std::string_view lsof_out);

std::expected<std::vector<NetListener>, std::string> network_listeners();

}  // namespace kb
