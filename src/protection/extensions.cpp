/*
 * Turns the text of two macOS listing tools into one list of third-party system and kernel
 * extensions. system_extensions runs the tools one after the other and gives each answer to its
 * parser, which checks every line with the small shape tests above it. One unfit line makes a
 * parser return none, which the command reports as an unreadable answer; an empty list instead
 * means that the listing was read and held nothing but Apple's rows, or no rows.
 */
#include "protection/extensions.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/fields.h"
#include "base/text.h"
#include "services/process.h"
#include "services/tool_answers.h"

namespace kb {

namespace {

constexpr std::string_view kSystemExtension = "System Extension", kKernelExtension = "Kernel Extension";

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Cuts at each tab and keeps the trimmed pieces that are not empty, so a blank column shifts the
// later ones: "*\t\tABCDE12345" gives two pieces. Callers must find a piece by its shape, not its
// position. The views point into the line.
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

// "<n> extension(s)": n.
std::optional<std::uint64_t> extension_count(std::string_view line) {
  constexpr std::string_view kTail = " extension(s)";
  if (!line.ends_with(kTail)) return std::nullopt;
  line.remove_suffix(kTail.size());
  if (!is_decimal(line)) return std::nullopt;
  return std::stoull(std::string(line));
}

// A version as a listing gives it: "1.2" or "1.2/3" (version and build).
bool version_pair(std::string_view v) {
  const auto slash = v.find('/');
  if (slash == std::string_view::npos) return is_version_text(v);
  return is_version_text(v.substr(0, slash)) && is_version_text(v.substr(slash + 1));
}

// "com.example.net (1.2/3)": a dotted identifier and its version.
bool identifier_piece(std::string_view p) {
  const auto open = p.find(" (");
  if (open == std::string_view::npos || open == 0 || !p.ends_with(')')) return false;
  const std::string_view id = p.substr(0, open);
  if (!id.contains('.') || id.find_first_of(" \t") != std::string_view::npos) return false;
  // For "com.example.net (1.2/3)" open is 15 and the size 23, so 5 characters from 17 on are
  // taken: "1.2/3". The closing parenthesis checked above keeps the length from going below zero.
  return version_pair(p.substr(open + 2, p.size() - open - 3));
}

bool bracketed(std::string_view p) { return p.size() >= 2 && p.starts_with('[') && p.ends_with(']'); }

bool is_hex_number(std::string_view s) {
  if (s.starts_with("0x")) s.remove_prefix(2);
  // A bare "0x" is refused, as nothing is left after the prefix.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Index, references, address, size, wired size, identifier, "(version)".
bool kext_row(const std::vector<std::string_view>& p) {
  // The size test comes first because the tests below index up to p[6]; further fields are allowed
  // and ignored.
  if (p.size() < 7 || !parse_u32_plus(p[0]) || !is_decimal(p[1])) return false;
  if (!is_hex_number(p[2]) || !is_hex_number(p[3]) || !is_hex_number(p[4])) return false;
  if (!p[5].contains('.')) return false;
  const std::string_view v = p[6];
  return v.size() > 2 && v.starts_with('(') && v.ends_with(')') && is_version_text(v.substr(1, v.size() - 2));
}

}  // namespace

std::optional<std::vector<SysExtItem>> parse_sysext_list(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;  // cut short
  std::vector<SysExtItem> out;
  std::optional<std::uint64_t> count;  // of the count line, which comes first
  std::uint64_t rows = 0;
  // A return inside the lambda leaves only the current line, so this flag makes the remaining
  // lines pass unread once one is unfit.
  bool readable = true;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = trim_white_space(raw);
    if (!readable || line.empty()) return;
    if (!count) {
      count = extension_count(line);
      readable = count.has_value();
      return;
    }
    // Headings may stand anywhere after the count line and are not counted as rows.
    if (line.starts_with("---") || line.starts_with("enabled")) return;
    const auto pieces = tab_pieces(line);
    std::string_view name, team;
    for (auto p : pieces) {
      // The first piece that fits wins, for the name as for the team.
      if (name.empty() && identifier_piece(p)) name = p.substr(0, p.find(" ("));
      if (team.empty() && p.size() == 10 && std::all_of(p.begin(), p.end(), is_ascii_alnum)) team = p;
    }
    if (pieces.size() < 2 || name.empty() || !bracketed(pieces.back())) {
      readable = false;
      return;
    }
    // Counted before Apple's rows are dropped, since the count line covers those too: "2
    // extension(s)" with one Apple row gives rows 2 and one item.
    ++rows;
    if (line.contains("com.apple.")) return;
    const std::string_view last = pieces.back();
    // Strips the brackets at both ends: "[activated enabled]" has its first other character at 1
    // and its last at 17, so 17 characters are kept. For "[]" the length comes to 0, and the state
    // is left out of the detail.
    const std::string_view state = trim_white_space(
        last.substr(last.find_first_not_of('['), last.find_last_not_of(']') + 1 - last.find_first_not_of('[')));
    std::string detail = "System extension";
    if (!team.empty()) detail += " \u00b7 team " + std::string(team);
    if (!state.empty()) detail += " \u00b7 " + std::string(state);
    out.push_back({std::string(name), std::move(detail), std::string(kSystemExtension)});
  });
  // A count of 0 with no rows passes and gives an empty list; a missing or extra row gives none.
  if (!readable || !count || rows != *count) return std::nullopt;
  return out;
}

std::optional<std::vector<SysExtItem>> parse_kextstat(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;  // cut short
  std::vector<SysExtItem> out;
  bool listed = false, readable = true;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = trim_white_space(line);
    if (!readable || t.empty()) return;
    // Before the rows: the notes of the newer kmutil behind kextstat, the
    // column heading.
    if (!listed && (t.starts_with("Executing: ") || t.starts_with("No variant specified") || t.starts_with("Index ")))
      return;
    if (!kext_row(split_white_space(line))) {
      readable = false;
      return;
    }
    // Set before Apple's rows are dropped, so a listing of Apple's extensions alone is an empty
    // list and not an unreadable one. From here on a heading or note is refused as well.
    listed = true;
    if (line.contains("com.apple")) return;
    // Index 5 is within range because kext_row has already required seven fields.
    out.push_back({std::string(split_white_space(line)[5]),
                   "Loaded kernel extension \u2014 runs with deep system access", std::string(kKernelExtension)});
  });
  if (!readable || !listed) return std::nullopt;
  return out;
}

std::expected<std::vector<SysExtItem>, std::string> system_extensions() {
  const Deadline budget;
  auto sysext = tool_answer("systemextensionsctl", {"list"}, {.run = {.deadline = budget}});
  if (!sysext) return std::unexpected(std::move(sysext.error()));
  // Checked before kextstat is started, so an unreadable first listing ends the command without a
  // second run.
  auto out = parse_sysext_list(*sysext);
  if (!out) return std::unexpected(unreadable_text("systemextensionsctl"));
  auto kext = tool_answer("kextstat", {"-l"}, {.run = {.deadline = budget}});
  if (!kext) return std::unexpected(std::move(kext.error()));
  auto kexts = parse_kextstat(*kext);
  if (!kexts) return std::unexpected(unreadable_text("kextstat"));
  for (auto& k : *kexts) out->push_back(std::move(k));
  return std::move(*out);
}

}  // namespace kb
