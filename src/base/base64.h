// Standard Base64 (RFC 4648 alphabet "A-Z a-z 0-9 + /", padded with "=").
//
//   std::string b64 = base64_encode(bytes);     "TWFu" for "Man"
//   auto raw = base64_decode(b64);              none on a bad character or length
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kb {

std::string base64_encode(const void* data, std::size_t n);
inline std::string base64_encode(std::string_view s) { return base64_encode(s.data(), s.size()); }

// Strict: the length must be a multiple of 4, padding only at the end, no
// white space. None otherwise.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kb
