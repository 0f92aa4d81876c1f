// Stand-in for parse_u32_plus until it joins base/'s text routines.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kb {

inline std::optional<std::uint32_t> parse_u32_plus(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace kb
