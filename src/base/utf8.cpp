/*
 * Checks, repairs and counts UTF-8 text. utf8_sequence judges the sequence at one position, and
 * utf8_valid and utf8_lossy walk a text by the lengths it returns, skipping ASCII bytes
 * themselves.
 */
#include "base/utf8.h"

namespace kb {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

// Gives the length of a well-formed sequence, or minus the number of bytes to treat as one error.
// n must be at least 1, as p[0] is read unchecked.
int utf8_sequence(const unsigned char* p, std::size_t n) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  int len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // The narrowed ranges exclude overlong forms here and after F0, and values above U+10FFFF
    // after F4.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;  // C0, C1, F5..FF, or a stray continuation byte
  }
  if (n < 2 || p[1] < lo || p[1] > hi) return -1;
  for (int i = 2; i < len; ++i) {
    // For E2 82 41 this returns -2: the two bytes become one replacement and 41 is read afresh.
    if (static_cast<std::size_t>(i) >= n || !cont(p[i])) return -i;
  }
  return len;
}

bool utf8_valid(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    int k = utf8_sequence(p + i, n - i);
    if (k < 0) return false;
    i += static_cast<std::size_t>(k);
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0, start = 0;
  std::string out;
  bool copied = false;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    int k = utf8_sequence(p + i, n - i);
    if (k > 0) {
      i += static_cast<std::size_t>(k);
      continue;
    }
    // Nothing is copied until the first error.
    if (!copied) {
      out.reserve(n + 8);
      copied = true;
    }
    out.append(s.substr(start, i - start));
    out.append(kReplacement);
    i += static_cast<std::size_t>(-k);
    start = i;
  }
  if (!copied) return std::string(s);
  out.append(s.substr(start));
  return out;
}

std::size_t utf8_length(std::string_view s) {
  std::size_t count = 0;
  for (unsigned char c : s) count += !cont(c);
  return count;
}

}  // namespace kb
