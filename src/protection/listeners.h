// The network listeners audit: the programs accepting TCP connections, from
// the standard output of `lsof -nP -iTCP -sTCP:LISTEN` (run directly; its
// standard error is only read for why it failed). One entry per program and
// port (the first line decides), exposed entries first, then by lower-cased
// name. lsof lists only the sockets the user may see: run as the user, other
// users' and the system's listeners do not appear.
//
// lsof's answer is read positively (listening_sockets): nothing on standard
// output with exit 1 and nothing on standard error means nothing listens
// ([]); otherwise a listing whose first line is its heading ("COMMAND PID
// ... NAME") and every other line a listening socket's (ten columns or
// more, the pid a number, the address ending ":<port>" with a port number,
// "(LISTEN)" last), ending with a line break. Fails with why when lsof gave
// no answer: check_failure_text ("`lsof` could not be started.", its
// deadline, its output cap), refusal_text for another exit status or exit 1
// with a message and no listing, unreadable_text for anything else (an exit
// 0 without a listing, a line that is not a socket's, a listing cut short).
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protection/records.h"
#include "services/process.h"

namespace kb {

struct PortService {
  std::string_view port;
  std::string_view service;
};

extern const std::array<PortService, 24> PORT_SERVICES;
extern const std::array<std::string_view, 7> REMOTE_ACCESS_PORTS;

// The service name of a port (exact text), none when it is not in the table.
std::optional<std::string_view> port_service(std::string_view port);

// Whether lsof's standard output is a listing as above (empty counts).
bool lsof_listing(std::string_view lsof_out);

// lsof -nP -iTCP -sTCP:LISTEN read as above: its standard output, or why
// there is no answer. The sharing audit reads its ports from the same.
std::expected<std::string, std::string> listening_sockets(RunOptions options = {});

// The listeners of lsof's standard output, de-duplicated and sorted; lines
// that are not a listening socket's are passed over.
std::vector<NetListener> parse_listeners(std::string_view lsof_out);

std::expected<std::vector<NetListener>, std::string> network_listeners();

}  // namespace kb
