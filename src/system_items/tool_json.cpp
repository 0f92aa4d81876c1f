/*
 * Checks size, then nesting, in one flat pass before the recursive structure is built, so the
 * parser only sees text within both limits.
 */
#include "system_items/tool_json.h"

namespace kb {
namespace {

// The deepest nesting of objects and arrays, strings skipped.
std::size_t nesting_depth(std::string_view text) {
  // Brackets inside strings don't count: [{"a":"]"}] is 2 deep. Bracket kinds aren't matched here;
  // the parser rejects a mismatch.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '{' || c == '[')
      deepest = std::max(deepest, ++depth);
    else if ((c == '}' || c == ']') && depth > 0)
      --depth;
  }
  return deepest;
}

}  // namespace

std::optional<nlohmann::json> parse_tool_json(std::string_view text, std::size_t cap) {
  if (text.size() > cap || nesting_depth(text) > kToolJsonDepth) return std::nullopt;
  auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // Without exceptions, a syntax error arrives as a discarded value; the text null is still a
  // document.
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

}  // namespace kb
