#include "protection/listeners.h"

#include <algorithm>
#include <set>
#include <string>

#include "base/text.h"
#include "services/process.h"

namespace kb {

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

const std::array<std::string_view, 7> REMOTE_ACCESS_PORTS = {"22", "23", "3283", "5900", "3389", "5988", "5989"};

std::optional<std::string_view> port_service(std::string_view port) {
  for (const auto& p : PORT_SERVICES)
    if (p.port == port) return p.service;
  return std::nullopt;
}

std::vector<NetListener> parse_listeners(std::string_view lsof_out) {
  std::vector<NetListener> out;
  std::set<std::string> seen;
  bool header = true;
  for_each_line_crlf(lsof_out, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    const auto cols = split_white_space(line);
    if (cols.size() < 9) return;
    const std::string_view address = cols[8];
    const auto colon = address.rfind(':');
    const std::string_view host = colon == std::string_view::npos ? std::string_view{} : address.substr(0, colon);
    const std::string_view port = colon == std::string_view::npos ? address : address.substr(colon + 1);
    if (port.empty()) return;
    if (!seen.insert(std::string(cols[0]) + ":" + std::string(port)).second) return;

    const bool exposed = host == "*" || host == "::" || host == "[::]" || host == "0.0.0.0";
    const auto service = port_service(port);
    bool risky = false;
    if (exposed) {
      if (std::ranges::find(REMOTE_ACCESS_PORTS, port) != REMOTE_ACCESS_PORTS.end()) {
        risky = true;
      } else if (const auto n = parse_u32_plus(port)) {
        risky = service && *n > 1024;
      }
    }
    out.push_back({std::string(cols[0]), std::string(port), std::string(cols[1]), std::string(service.value_or("")),
                   exposed, risky});
  });
  std::vector<std::pair<std::string, NetListener>> keyed;
  for (auto& l : out) {
    std::string lower = lower_utf8(l.name);
    keyed.emplace_back(std::move(lower), std::move(l));
  }
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    if (a.second.exposed != b.second.exposed) return a.second.exposed;
    return a.first < b.first;
  });
  out.clear();
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

std::expected<std::vector<NetListener>, std::string> network_listeners() {
  // An empty list reads as "None": only an answer of lsof's may give one.
  auto r = run_check("lsof", {"-nP", "-iTCP", "-sTCP:LISTEN"});
  if (!r) return std::unexpected(std::move(r.error()));
  if (!trim_white_space(r->out).empty() && !trim_white_space(r->out).starts_with("COMMAND "))
    return std::unexpected(std::string(kLsofUnreadable));
  return parse_listeners(r->out);
}

}  // namespace kb
