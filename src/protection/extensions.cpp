#include "protection/extensions.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "services/process.h"

namespace kb {

namespace {

constexpr std::string_view kSystemExtension = "System Extension", kKernelExtension = "Kernel Extension";

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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

std::optional<std::vector<SysExtItem>> parse_sysext_list(std::string_view text) {
  std::vector<SysExtItem> out;
  bool counted = false;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = trim_white_space(raw);
    if (line.ends_with("extension(s)")) counted = true;
    if (line.empty() || line.starts_with("---") || line.starts_with("enabled") || line.ends_with("extension(s)") ||
        line.contains("com.apple."))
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
  if (!counted) return std::nullopt;
  return out;
}

std::optional<std::vector<SysExtItem>> parse_kextstat(std::string_view text) {
  std::vector<SysExtItem> out;
  bool listed = false;
  for_each_line(text, [&](std::string_view line) {
    const auto pieces = split_white_space(line);
    if (pieces.size() < 6 || !parse_u32_plus(pieces[0]) || !pieces[5].contains('.')) return;
    listed = true;
    if (line.contains("com.apple")) return;
    out.push_back({std::string(pieces[5]), "Loaded kernel extension \u2014 runs with deep system access",
                   std::string(kKernelExtension)});
  });
  if (!listed) return std::nullopt;
  return out;
}

std::expected<std::vector<SysExtItem>, std::string> system_extensions() {
  const Deadline budget;
  auto sysext = check_out("systemextensionsctl", {"list"}, {.deadline = budget});
  if (!sysext) return std::unexpected(std::move(sysext.error()));
  auto out = parse_sysext_list(*sysext);
  if (!out) return std::unexpected(std::string(kSysextUnreadable));
  auto kext = check_out("kextstat", {"-l"}, {.deadline = budget});
  if (!kext) return std::unexpected(std::move(kext.error()));
  auto kexts = parse_kextstat(*kext);
  if (!kexts) return std::unexpected(std::string(kKextstatUnreadable));
  for (auto& k : *kexts) out->push_back(std::move(k));
  return std::move(*out);
}

}  // namespace kb
