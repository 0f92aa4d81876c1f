/*
 * Runs lsof, decides whether what came back is an answer, and turns it into a sorted list of
 * listening programs. socket_line is the one reader of a listing line, used in two ways:
 * lsof_listing refuses the whole text for one line it cannot read, while parse_listeners skips
 * such a line. network_listeners calls listening_sockets first, so the text it parses has already
 * passed the strict test and an empty list really means that lsof found nothing.
 */
#include "protection/listeners.h"

#include <algorithm>
#include <set>
#include <string>

#include "base/fields.h"
#include "base/text.h"
#include "services/process.h"

namespace kb {

// A row does more than name a port: parse_listeners marks an exposed port above 1024 as risky when
// it is listed here, so adding one changes verdicts too. The size is part of the type and is
// repeated in the header.
const std::array<PortService, 24> PORT_SERVICES = {{
    {"21", "FTP"},
    {"22", "SSH (remote login)"},
    {"23", "Telnet"},
    {"53", "DNS"},
    {"80", "HTTP web server"},
    {"139", "NetBIOS"},
    {"443", "HTTPS web server"},
    {"445", "SMB file sharing"},
    {"548", "AFP file sharing"},
    {"631", "Printing (CUPS)"},
    {"3283", "Apple Remote Desktop"},
    {"3306", "MySQL"},
    {"3389", "Remote Desktop (RDP)"},
    {"5432", "PostgreSQL"},
    {"5900", "Screen Sharing (VNC)"},
    {"5988", "Remote management (WBEM)"},
    {"5989", "Remote management (WBEM)"},
    {"6379", "Redis"},
    {"9100", "Printer (raw)"},
    {"3000", "Local web/dev server"},
    {"5000", "Local web/dev server"},
    {"8000", "Local web/dev server"},
    {"8080", "Local web/dev server"},
    {"27017", "MongoDB"},
}};

// These are risky whenever exposed, whatever their number; 22 and 23 would otherwise fall under
// the 1024 limit.
const std::array<std::string_view, 7> REMOTE_ACCESS_PORTS = {"22", "23", "3283", "5900", "3389", "5988", "5989"};

std::optional<std::string_view> port_service(std::string_view port) {
  for (const auto& p : PORT_SERVICES)
    if (p.port == port) return p.service;
  return std::nullopt;
}

namespace {

// The parts of one line of lsof's listing that are read: the program, its
// pid and the port of its address ("*:22", "[::1]:631"), none when the line
// is not a listening socket's (its pid or port not a number, fewer columns,
// no "(LISTEN)" state last).
struct SocketLine {
  // Views into the lsof text, to be copied before that text goes away.
  std::string_view name, pid, host, port;
};
std::optional<SocketLine> socket_line(std::string_view line) {
  const auto cols = split_white_space(line);
  if (cols.size() < 10 || cols.back() != "(LISTEN)" || !is_decimal(cols[1])) return std::nullopt;
  // In "sshd 123 root 3u IPv4 0x1 0t0 TCP *:22 (LISTEN)" index 8 is "*:22".
  const std::string_view address = cols[8];
  // The last colon, because an IPv6 host has its own: "[::1]:631" gives "[::1]" and "631".
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || !parse_port(address.substr(colon + 1))) return std::nullopt;
  return SocketLine{cols[0], cols[1], address.substr(0, colon), address.substr(colon + 1)};
}

}  // namespace

bool lsof_listing(std::string_view out) {
  // Empty output has no heading to test; listening_sockets settles that case from the exit status.
  if (out.empty()) return true;
  if (!out.ends_with('\n')) return false;  // cut short: lsof ends every line
  bool header = true, ok = true;
  for_each_line_crlf(out, [&](std::string_view line) {
    if (header) {
      header = false;
      const auto cols = split_white_space(line);
      ok = cols.size() >= 3 && cols[0] == "COMMAND" && cols[1] == "PID" && cols.back() == "NAME";
      return;
    }
    // A later good line never sets ok back to true.
    if (!socket_line(line)) ok = false;
  });
  return ok;
}

std::expected<std::string, std::string> listening_sockets(RunOptions options) {
  auto r = run_check("lsof", {"-nP", "-iTCP", "-sTCP:LISTEN"}, std::move(options));
  if (!r) return std::unexpected(std::move(r.error()));
  // Exit 1 is let through because lsof also uses it when it finds nothing; the output and messages
  // decide below.
  if (r->signal != 0 || (r->exit_code != 0 && r->exit_code != 1)) return std::unexpected(refusal_text("lsof", *r));
  if (r->out.empty()) {
    // Nothing listens: lsof prints nothing and exits 1, saying nothing. An
    // exit 0 without a listing, or a message, is no such answer.
    if (r->exit_code == 1 && trim_white_space(r->err).empty()) return std::string();
    if (r->exit_code == 1) return std::unexpected(refusal_text("lsof", *r));
    return std::unexpected(unreadable_text("lsof"));
  }
  if (!lsof_listing(r->out)) return std::unexpected(unreadable_text("lsof"));
  return std::move(r->out);
}

std::vector<NetListener> parse_listeners(std::string_view lsof_out) {
  std::vector<NetListener> out;
  std::set<std::string> seen;
  bool header = true;
  for_each_line_crlf(lsof_out, [&](std::string_view line) {
    // The first line is dropped without a look, so text passed in without its heading would lose a
    // socket.
    if (header) {
      header = false;
      return;
    }
    const auto socket = socket_line(line);
    if (!socket) return;
    const std::string_view host = socket->host, port = socket->port;
    // The key is program and port, so "*:22" and "[::]:22" of one program become one entry, with
    // the host and pid of the first line.
    if (!seen.insert(std::string(socket->name) + ":" + std::string(port)).second) return;

    const bool exposed = host == "*" || host == "::" || host == "[::]" || host == "0.0.0.0";
    const auto service = port_service(port);
    bool risky = false;
    if (exposed) {
      if (std::ranges::find(REMOTE_ACCESS_PORTS, port) != REMOTE_ACCESS_PORTS.end()) {
        risky = true;
      } else if (const auto n = parse_u32_plus(port)) {
        // Exposed 8080 is listed and above 1024, hence risky; 80 is listed but too low, and 50000
        // is not listed, so neither is.
        risky = service && *n > 1024;
      }
    }
    out.push_back({std::string(socket->name), std::string(port), std::string(socket->pid),
                   std::string(service.value_or("")), exposed, risky});
  });
  std::vector<std::pair<std::string, NetListener>> keyed;
  for (auto& l : out) {
    // The key must be made before the entry is moved from. Keeping it beside the entry also saves
    // lower-casing names at each comparison.
    std::string lower = lower_utf8(l.name);
    keyed.emplace_back(std::move(lower), std::move(l));
  }
  // Stable, so one program's ports stay in the order lsof gave them within the exposed or the
  // unexposed group.
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    if (a.second.exposed != b.second.exposed) return a.second.exposed;
    return a.first < b.first;
  });
  // The entries left here have been moved from, so they are cleared before the sorted ones return.
  out.clear();
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

std::expected<std::vector<NetListener>, std::string> network_listeners() {
  // An empty list reads as "None": only an answer of lsof's may give one.
  auto out = listening_sockets();
  if (!out) return std::unexpected(std::move(out.error()));
  return parse_listeners(*out);
}

}  // namespace kb
