/*
 * Runs codesign on a target and reduces its report to lower-cased lines that the verdict functions
 * search by prefix or phrase. codesign_describe is the full path: it prepares the argument, turns
 * away targets it will not hand on, runs the tool, cuts the report with codesign_lines and accepts
 * the result just when describes_signature finds an answer in it. The verdict functions need lines
 * in that lower-cased form, since the texts they look for are written in small letters.
 */
#include "protection/codesign.h"

#include <algorithm>

#include "base/text.h"
#include "services/process.h"

namespace kb {

namespace {

// Leading white space only: a line's end carries nothing the rules read.
std::string_view trim_leading(std::string_view s) {
  // trim_white_space has to give a view into s, so that the distance between the two starts is the
  // number of leading characters to drop.
  const std::string_view both = trim_white_space(s);
  return s.substr(static_cast<std::size_t>(both.data() - s.data()));
}

bool forges_lines(std::string_view target) { return target.find_first_of("\n\r") != std::string_view::npos; }

}  // namespace

std::string codesign_arg(std::string_view target) {
  if (target.starts_with('-')) return "./" + std::string(target);
  return std::string(target);
}

std::vector<std::string> codesign_lines(std::string_view text, std::string_view target) {
  const std::string echo = std::string(target) + ": ";
  std::vector<std::string> out;
  // A report cut short (codesign ends every line it prints) is no answer.
  if (forges_lines(target) || !text.ends_with('\n')) return out;
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view raw) { lines.push_back(trim_leading(raw)); });
  // "Executable=" and "Identifier=" come first, before codesign's "Format="
  // line; whatever line breaks they hold, the last "Format=" line is
  // codesign's own, and so is everything after it.
  std::size_t first = 0;
  bool format = false, echoes = false;
  // A later "Format=" line replaces an earlier one. For "Executable=", "Identifier=", "Format=",
  // "Authority=" in that order, first ends as 2 and the two lines before it are left out.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("Format=")) {
      first = i;
      format = true;
    }
    if (lines[i].starts_with("Executable=") || lines[i].starts_with("Identifier=")) echoes = true;
  }
  // Echoes without the line that ends them: where they end is unknown.
  if (echoes && !format) return out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Cut before lower-casing, because echo keeps the target's capitals. "/A/X.app: code object is
    // not signed at all" becomes the bare sentence.
    if (!target.empty() && line.starts_with(echo)) line.remove_prefix(echo.size());
    out.push_back(lower_utf8(line));
  }
  return out;
}

bool has_authority(const std::vector<std::string>& lines) {
  for (const auto& l : lines)
    if (l.starts_with("authority=")) return true;
  return false;
}

bool says_not_signed(const std::vector<std::string>& lines) {
  for (const auto& l : lines)
    if (l.contains("code object is not signed") || l.contains("not signed at all")) return true;
  return false;
}

std::string signing_verdict(const std::vector<std::string>& lines) {
  // Goes through the lines in a pass of its own, so a refusal wins over an authority line that
  // stands before it.
  for (const auto& l : lines)
    if (l.contains("permission denied")) return "restricted";
  for (const auto& l : lines)
    if (l.starts_with("authority=apple") || l.starts_with("authority=software signing") ||
        l.starts_with("authority=developer id application"))
      return "ok";
  if (says_not_signed(lines)) return "unsigned";
  return "unknown";
}

bool describes_signature(const std::vector<std::string>& lines) {
  if (says_not_signed(lines)) return true;
  for (const auto& l : lines) {
    if (l.contains("permission denied")) return true;
    const auto eq = l.find('=');
    // In "codedirectory v=1" the part before the first "=" passes; a "/" or ":" there, as in a
    // path, rules the line out.
    if (eq == 0 || eq == std::string::npos) continue;
    const std::string_view key = std::string_view(l).substr(0, eq);
    if (std::all_of(key.begin(), key.end(),
                    [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' '; }))
      return true;
  }
  return false;
}

std::expected<std::vector<std::string>, std::string> codesign_describe(std::string_view target, StallGuard* stalls) {
  const std::string arg = codesign_arg(target);
  if (forges_lines(arg)) return std::unexpected(std::string(kCodesignLineBreak));
  if (!tool_can_open(arg, /*folders_too=*/true)) return std::vector<std::string>{};
  auto text = check_out("codesign", {"-dv", "--verbose=2", arg}, RunOptions{.stalls = stalls});
  if (!text) return std::unexpected(std::move(text.error()));
  if (!printed_text(*text)) return std::unexpected(std::string(kCodesignUnreadable));  // binary bytes
  // Given arg and not target, because the tool echoes the path as it received it: "-x" comes back
  // as "./-x".
  auto lines = codesign_lines(*text, arg);
  if (!describes_signature(lines)) return std::unexpected(std::string(kCodesignUnreadable));
  return lines;
}

}  // namespace kb
