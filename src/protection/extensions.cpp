#include "protection/extensions.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "services/process.h"

namespace kb {

namespace {

constexpr std::string_view kSystemExtension = "System Extension", kKernelExtension = "Kernel Extension";

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::vector<std::string_view> tab_pieces(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    const auto tab = line.find('\t');
    const std::string_view piece = trim_white_space(line.substr(0, tab));
    if (!piece.empty()) out.push_back(piece);
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

}  // namespace

std::vector<SysExtItem> parse_sysext_list(std::string_view text) {
  std::vector<SysExtItem> out;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = trim_white_space(raw);
    if (line.empty() || line.starts_with("---") || line.starts_with("enabled") ||
        line.ends_with("extension(s)") || line.contains("com.apple."))
      return;
    const auto pieces = tab_pieces(line);
    if (pieces.size() < 2) return;

    std::string_view name, team, state;
    for (auto p : pieces) {
      if (p.contains('(') || std::count(p.begin(), p.end(), '.') >= 2) {
        const auto cut = p.find(" (");
        name = p.substr(0, cut);
        break;
      }
    }
    for (auto p : pieces) {
      if (p.size() == 10 && std::all_of(p.begin(), p.end(), is_ascii_alnum)) {
        team = p;
        break;
      }
    }
    for (auto p : pieces) {
      if (p.starts_with('[')) {
        const auto b = p.find_first_not_of("[]");
        state = b == std::string_view::npos ? std::string_view{} : p.substr(b, p.find_last_not_of("[]") - b + 1);
        break;
      }
    }
    if (name.empty()) return;
    std::string detail = "System extension";
    if (!team.empty()) detail += " \u00b7 team " + std::string(team);
    if (!state.empty()) detail += " \u00b7 " + std::string(state);
    out.push_back({std::string(name), std::move(detail), std::string(kSystemExtension)});
  });
  return out;
}

std::vector<SysExtItem> parse_kextstat(std::string_view text) {
  std::vector<SysExtItem> out;
  for_each_line(text, [&](std::string_view line) {
    if (line.contains("com.apple")) return;
    const auto pieces = split_white_space(line);
    if (pieces.size() < 6 || !parse_u32_plus(pieces[0]) || !pieces[5].contains('.')) return;
    out.push_back({std::string(pieces[5]), "Loaded kernel extension \u2014 runs with deep system access",
                   std::string(kKernelExtension)});
  });
  return out;
}

std::vector<SysExtItem> system_extensions() {
  std::vector<SysExtItem> out = parse_sysext_list(cmd_out("systemextensionsctl", {"list"}));
  for (auto& k : parse_kextstat(cmd_out("kextstat", {"-l"}))) out.push_back(std::move(k));
  return out;
}

}  // namespace kb
