/*
 * Turns the hosts file and the output of three tool runs into four result lines. Each text passes
 * through two stages: a strict test that it is a real answer, then a lenient reader that passes
 * over lines it does not recognise. The order matters because proxy_set, dns_servers and
 * profiles_line draw a conclusion from whatever they are given, so text that failed its test must
 * end as "Not checked" and not as their verdict. system_hijacks drives this and appends the lines
 * in a fixed order; the tool runs share one deadline and one stall guard.
 */
#include "protection/hijacks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/fields.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "protection/security_checkup.h"
#include "services/process.h"
#include "services/sys_path.h"
#include "services/tool_answers.h"

namespace kb {

namespace {

constexpr std::size_t kMaxDnsServers = 6;

// The hosts file is read in pieces of this size, whatever its length: the
// system honours every line of it, so padding it must not hide one.
constexpr std::size_t kHostsChunk = std::size_t{1} << 20;

// The custom entries of a hosts file read to its end, line by line, or none
// when it cannot be read (nothing there, not a regular file, no access).
std::optional<std::vector<std::string>> read_custom_host_entries(const std::string& path) {
  auto st = sys::stat(path, true);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  // Opening a FIFO for reading would wait for a writer; O_NONBLOCK keeps the audit from hanging if
  // the path stops being a regular file after the stat.
  auto fd = sys::open(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::nullopt;
  std::vector<std::string> out;
  std::string pending;  // a line not yet ended
  std::string buf(kHostsChunk, '\0');
  for (;;) {
    auto n = sys::read_some(fd->get(), buf.data(), buf.size());
    // A failed read discards the entries gathered so far: a partial list would pass for the whole
    // file, and an empty one for an unmodified file.
    if (!n) return std::nullopt;
    if (*n == 0) break;
    pending.append(buf.data(), *n);
    const std::size_t last_nl = pending.rfind('\n');
    // A line longer than one chunk simply makes pending grow until its line break arrives.
    if (last_nl == std::string::npos) continue;
    for (auto& e : custom_host_entries(utf8_lossy(std::string_view(pending).substr(0, last_nl + 1))))
      out.push_back(std::move(e));
    // The entries are strings of their own, so the text they came from can go.
    pending.erase(0, last_nl + 1);
  }
  // A last line without a line break still counts; an empty remainder adds nothing.
  for (auto& e : custom_host_entries(utf8_lossy(pending))) out.push_back(std::move(e));
  return out;
}

// One of the answers of `profiles list`: a listing or its messages, ending
// with a line break. Nothing at all is none of them.
bool profiles_answer(std::string_view text) {
  if (!text.ends_with('\n') || !printed_text(text)) return false;
  const std::string lower = lower_utf8(text);
  // The phrases are in lower case because they are sought in the lower-cased text. The first three
  // match the cases profiles_line tells apart and the last two mark a listing, so a new message
  // must be added in both places.
  for (std::string_view a :
       {"there are no configuration profiles", "requires root", "not permitted", "profileidentifier", "attribute:"})
    if (lower.contains(a)) return true;
  return false;
}

// An address as scutil prints a name server: IPv4 dotted decimal, or IPv6
// (hexadecimal digits and ":", maybe an IPv4 tail and a "%<interface>").
bool server_address(std::string_view a) {
  if (a.contains(':')) {
    // "fe80::1%en0" is split into the address "fe80::1" and the interface "en0", which are tested
    // by different rules.
    const std::string_view addr = a.substr(0, a.find('%'));
    // The shortest IPv6 address is "::", two characters.
    if (addr.size() < 2) return false;
    for (char c : addr)
      if (!(c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
        return false;
    // Equal sizes mean there was no "%". Otherwise the name starts one past it; for a trailing "%"
    // that position equals the length, which substr accepts, giving an empty name.
    return a.size() == addr.size() || is_one_line_name(a.substr(addr.size() + 1));
  }
  int parts = 0;
  while (true) {
    const auto dot = a.find('.');
    const std::string_view part = a.substr(0, dot);
    // The length and digit tests come before std::stoi, which throws on text that is no number or
    // too large. "256" has a valid shape and is refused by its value.
    if (part.empty() || part.size() > 3 || !is_decimal(part) || std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    // After a trailing dot, as in "1.2.3.", nothing is left, and the next round refuses the empty
    // part.
    a.remove_prefix(dot + 1);
  }
  return parts == 4;
}

}  // namespace

bool proxy_answer(std::string_view text) {
  // The closing brace with its line break is what shows that the output was not cut short.
  if (!text.starts_with("<dictionary> {") || !text.ends_with("}\n")) return false;
  bool ok = true;
  for_each_line_crlf(text, [&](std::string_view raw) {
    const std::string_view line = trim_white_space(raw);
    if (line.empty() || line == "}" || line.starts_with("<dictionary>")) return;
    // Array lines need no case of their own: "ExceptionsList : <array> {" and "0 : *.local" both
    // hold the separator, and the closing "}" is passed over above.
    const auto sep = line.find(" : ");
    if (sep == std::string_view::npos || sep == 0) {
      ok = false;
      return;
    }
    // A switch of the proxy settings is 0 or 1.
    if (line.substr(0, sep).ends_with("Enable")) {
      // proxy_set looks for "Enable : 1", so a value such as "2" would read as switched off if it
      // were let through here.
      const std::string_view v = line.substr(sep + 3);
      if (v != "0" && v != "1") ok = false;
    }
  });
  return ok;
}

bool dns_answer(std::string_view text) {
  if (!text.ends_with('\n') || !(text.starts_with("DNS configuration") || text.contains("resolver #"))) return false;
  bool ok = true;
  for_each_line_crlf(text, [&](std::string_view raw) {
    const std::string_view line = trim_white_space(raw);
    // Lines other than name servers are not judged. A text whose resolvers list no server is
    // therefore still an answer, and system_hijacks shows it as "Unknown".
    if (!line.starts_with("nameserver[")) return;
    const auto sep = line.find(" : ");
    if (sep == std::string_view::npos || !server_address(trim_white_space(line.substr(sep + 3)))) ok = false;
  });
  return ok;
}

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> custom_host_entries(std::string_view hosts_text) {
  std::vector<std::string> out;
  for_each_line_crlf(hosts_text, [&](std::string_view raw) {
    const std::string_view line = trim_white_space(raw);
    if (line.empty() || line.starts_with('#')) return;
    const std::string lower = lower_utf8(line);
    if (lower.contains("localhost") || lower.contains("broadcasthost")) return;
    if (line.starts_with("::1") || line.starts_with("fe80")) return;
    // The entry keeps its own spelling, since it is shown to the user; the lower-cased copy serves
    // the comparison.
    out.emplace_back(line);
  });
  return out;
}

bool proxy_set(std::string_view text) {
  bool set = text.contains("ProxyAutoConfigEnable : 1");
  for_each_line_crlf(text, [&](std::string_view line) {
    // A substring test, so indentation does not matter: "  HTTPEnable : 1" sets it, "  HTTPEnable
    // : 0" does not.
    if (line.contains("Enable : 1") && !line.contains("ExceptionsList")) set = true;
  });
  return set;
}

std::vector<std::string> dns_servers(std::string_view text) {
  std::vector<std::string> out;
  for_each_line_crlf(text, [&](std::string_view raw) {
    const std::string_view line = trim_white_space(raw);
    if (!line.starts_with("nameserver[")) return;
    std::string_view rest = line.substr(11);
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return;
    rest.remove_prefix(close + 1);
    while (rest.starts_with(" :")) rest.remove_prefix(2);
    const std::string value(trim_white_space(rest));
    // Several resolvers can name the same server. The linear search drops repeats while keeping
    // the order of first appearance.
    if (value.empty() || std::ranges::find(out, value) != out.end()) return;
    out.push_back(value);
  });
  // The cut comes after repeats are dropped, so they do not use up places. The number shown by
  // system_hijacks is the size after this cut.
  if (out.size() > kMaxDnsServers) out.resize(kMaxDnsServers);
  return out;
}

SecurityItem profiles_line(std::string_view text) {
  const std::string lower = lower_utf8(text);
  if (lower.contains("there are no configuration profiles"))
    return {"profiles", "Configuration profiles", "None", true, "No configuration profiles are installed."};
  if (lower.contains("requires root") || lower.contains("not permitted"))
    return {"profiles", "Configuration profiles", "Check manually", true,
            "Open System Settings \u2192 Privacy & Security \u2192 Profiles to review installed profiles."};
  // Whatever reaches this point is reported as installed, which is why the caller must run
  // profiles_answer first. Three matching lines give "3 installed"; a listing with "attribute:"
  // lines but no identifier gives plain "Installed".
  std::size_t n = 0;
  for_each_line_crlf(lower, [&](std::string_view line) {
    if (line.contains("profileidentifier")) ++n;
  });
  return {"profiles", "Configuration profiles", n > 0 ? std::to_string(n) + " installed" : "Installed", false,
          "Configuration profile(s) are installed. Review them \u2014 only keep profiles from your employer or "
          "trusted sources."};
}

std::vector<SecurityItem> system_hijacks() {
  std::vector<SecurityItem> out;

  // A hosts file that cannot be read is never reported clean: a redirect in
  // it would go unseen.
  const auto hosts_entries = read_custom_host_entries(sys_path("/etc/hosts"));
  // No value means the file was not read, an empty list means it was read and holds no custom
  // entry; the two must not be merged.
  if (!hosts_entries)
    out.push_back(not_checked_line("hosts", "Hosts file", "/etc/hosts could not be read."));
  else if (hosts_entries->empty())
    out.push_back({"hosts", "Hosts file", "Clean", true, "No custom domain redirections in /etc/hosts."});
  else
    out.push_back(
        {"hosts", "Hosts file", "Modified", false,
         std::to_string(hosts_entries->size()) +
             " custom entr(y/ies) found \u2014 malware can redirect sites here: " + join(*hosts_entries, "  |  ")});

  // scutil is asked twice: one that stalled is refused the second time.
  const Deadline budget;
  StallGuard stalls;
  // Each run gets its own options but the same deadline and a pointer to the same guard, so time
  // spent by one tool is lost to the next and stalls must outlive the runs.
  const auto o = [&] { return RunOptions{.deadline = budget, .stalls = &stalls}; };

  const auto proxy = tool_answer("scutil", {"--proxy"}, {.run = o()});
  if (!proxy)
    out.push_back(not_checked_line("proxy", "Network proxy", proxy.error()));
  else if (!proxy_answer(*proxy))
    out.push_back(not_checked_line("proxy", "Network proxy", unreadable_text("scutil")));
  else if (proxy_set(*proxy))
    out.push_back({"proxy", "Network proxy", "Configured", false,
                   "A system proxy is set. If you didn't configure one, adware may be intercepting your traffic."});
  else
    out.push_back({"proxy", "Network proxy", "None", true, "No system proxy is intercepting your connections."});

  const auto dns = tool_answer("scutil", {"--dns"}, {.run = o()});
  // Read before dns_answer has judged the text, but the list is used only in the branches after
  // that test.
  const auto servers = dns ? dns_servers(*dns) : std::vector<std::string>{};
  if (!dns)
    out.push_back(not_checked_line("dns", "DNS servers", dns.error()));
  else if (!dns_answer(*dns))
    out.push_back(not_checked_line("dns", "DNS servers", unreadable_text("scutil")));
  else if (servers.empty())
    out.push_back({"dns", "DNS servers", "Unknown", true, "Could not read DNS configuration."});
  else
    out.push_back({"dns", "DNS servers", std::to_string(servers.size()), true,
                   "Resolving through: " + join(servers, ", ") + ". Make sure these are servers you trust."});

  // A refusal is an answer here: "requires root" passes profiles_answer and becomes "Check
  // manually", not "Not checked".
  const auto profiles = check_out("profiles", {"list"}, o());
  if (!profiles)
    out.push_back(not_checked_line("profiles", "Configuration profiles", profiles.error()));
  else if (!profiles_answer(*profiles))
    out.push_back(not_checked_line("profiles", "Configuration profiles", unreadable_text("profiles")));
  else
    out.push_back(profiles_line(*profiles));
  return out;
}

}  // namespace kb
