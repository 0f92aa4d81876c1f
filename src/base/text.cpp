/*
 * Formats sizes and counts, cuts and trims UTF-8 text, lower-cases it for ordering, and parses
 * unsigned numbers. The cutting and trimming functions return views into the caller's text, so
 * that text must outlive them. Ill-formed bytes are tolerated throughout: take_chars steps over
 * them with utf8_sequence, the white-space functions treat them as ordinary text, and lower_utf8
 * replaces them before handing the text to ICU.
 */
#include "base/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/utf8.h"

namespace kb {

std::string fmt_bytes_short(std::uint64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  static constexpr std::array<const char*, 4> kUnits = {"KB", "MB", "GB", "TB"};
  constexpr double kStep = 1.0 / 1024.0;
  double x = static_cast<double>(n) * kStep;
  std::size_t unit = 0;
  // kStep is a power of two, so each scaling step is exact and only the final formatting rounds.
  // For 1572864 bytes x starts at 1536, one step makes it 1.5, and the result is "1.5 MB".
  while (x >= 1024.0 && unit + 1 < kUnits.size()) {
    x *= kStep;
    ++unit;
  }
  // to_chars is correctly rounded from the exact binary value (ties to even)
  // and, unlike printf, never uses the locale's decimal separator.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 1);
  std::string out(buf, r.ptr);
  out += ' ';
  out += kUnits[unit];
  return out;
}

std::string_view take_chars(std::string_view s, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < s.size(); ++count) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    int k = utf8_sequence(p + i, s.size() - i);
    // A negative result is the length of an ill-formed sequence, so i moves forward by at least
    // one byte either way.
    i += static_cast<std::size_t>(k < 0 ? -k : k);
  }
  return s.substr(0, i);
}

std::string truncate_str(std::string_view s) {
  constexpr std::size_t kMax = 160;
  std::string_view head = take_chars(s, kMax);
  // Equal sizes mean take_chars reached the end, so nothing was cut and no ellipsis is due.
  if (head.size() == s.size()) return std::string(s);
  std::string out(head);
  out += "\xE2\x80\xA6";  // U+2026
  return out;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto len = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0, start = -1;
  while (i < len) {
    // U8_NEXT moves i past the character, so its first byte is remembered here; a piece ends at
    // that byte, before the white space.
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    const bool white = c >= 0 && u_isUWhiteSpace(c);
    if (white && start >= 0) {
      out.push_back(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    } else if (!white && start < 0) {
      start = at;
    }
  }
  if (start >= 0) out.push_back(s.substr(static_cast<std::size_t>(start)));
  return out;
}

std::string_view trim_white_space(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto len = static_cast<std::int32_t>(s.size());
  std::int32_t begin = 0;
  while (begin < len) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, len, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = len;
  // Stops at begin, so a text of white space alone, where begin has already reached len, gives an
  // empty view.
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(p, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool printed_text(std::string_view s, bool line_breaks) {
  if (s.contains("\uFFFD")) return false;
  return std::none_of(s.begin(), s.end(), [line_breaks](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\t' || (line_breaks && (c == '\n' || c == '\r'))) return false;
    return u < 0x20 || u == 0x7f;
  });
}

std::string lower_utf8(std::string_view s) {
  // s may be pointed at this repaired copy, so it has to live until the conversion below. It stays
  // empty only when s was already valid, since a repair adds at least one U+FFFD.
  const std::string valid = utf8_valid(s) ? std::string() : utf8_lossy(s);
  if (!valid.empty()) s = valid;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool cmp_lowercase(std::string_view a, std::string_view b) {
  // std::string compares through memcmp: unsigned bytes, shorter prefix first.
  return lower_utf8(a) < lower_utf8(b);
}

namespace {

template <class T>
std::optional<T> parse_unsigned_plus(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  // Checking every character first also turns down a second sign, as in "++1", and leaves overflow
  // as the one error from_chars can still report.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  T v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::uint32_t> parse_u32_plus(std::string_view s) { return parse_unsigned_plus<std::uint32_t>(s); }
std::optional<std::uint64_t> parse_u64_plus(std::string_view s) { return parse_unsigned_plus<std::uint64_t>(s); }

std::string group_thousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes wherever the digits still to come are a multiple of three: in 1312 that is
    // before the 3, giving "1,312".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace kb
