// Reading the JSON that a tool prints (brew, simctl) without letting its
// size or nesting decide how much memory the reader takes: a text over the
// cap, nested deeper than kToolJsonDepth, or not one JSON document is none.
//
//   auto doc = parse_tool_json(r->out);
//   if (!doc || !doc->is_object()) return {};
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kb {

inline constexpr std::size_t kToolJsonCap = 64u << 20;
inline constexpr std::size_t kToolJsonDepth = 64;

std::optional<nlohmann::json> parse_tool_json(std::string_view text, std::size_t cap = kToolJsonCap);

}  // namespace kb
