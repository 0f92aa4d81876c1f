/*
 * Checks whether short texts have the form of a number, port, date, version, device identifier,
 * one-line name or PNG header. The checks keep no state and refuse bad input by returning false or
 * none. Dates go through the calendar test first and hand what follows the separator to the time
 * parser, which must consume the text to its end.
 */
#include "base/fields.h"

#include <array>

#include "base/utf8.h"

namespace kb {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool all_hex(std::string_view s) {
  for (char c : s) {
    if (!hex(c)) return false;
  }
  // An empty text has no bad character, so it needs its own refusal.
  return !s.empty();
}

// Two digits at s[i] as a number, or -1.
int two(std::string_view s, std::size_t i) {
  // The length test comes first, so callers may pass an i at or past the end.
  if (i + 2 > s.size() || !digit(s[i]) || !digit(s[i + 1])) return -1;
  return (s[i] - '0') * 10 + (s[i + 1] - '0');
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "HH:MM" with optional ":SS", fractions and a zone, from i to the end.
bool time_part(std::string_view s, std::size_t i) {
  const int h = two(s, i);
  if (h < 0 || h > 23 || i + 2 >= s.size() || s[i + 2] != ':') return false;
  const int m = two(s, i + 3);
  if (m < 0 || m > 59) return false;
  i += 5;
  if (i < s.size() && s[i] == ':') {
    const int sec = two(s, i + 1);
    // 60 admits a leap second.
    if (sec < 0 || sec > 60) return false;
    i += 3;
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
      ++i;
      const std::size_t start = i;
      while (i < s.size() && digit(s[i])) ++i;
      if (i == start) return false;
    }
  }
  if (i == s.size()) return true;
  // A space commits the text to a zone: "12:00 " fails below, while "12:00 Z" passes.
  if (s[i] == ' ') ++i;
  if (i < s.size() && s[i] == 'Z') return i + 1 == s.size();
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
  ++i;
  const int zh = two(s, i);
  if (zh < 0 || zh > 14) return false;
  i += 2;
  // The colon is optional, so "+05:30" and "+0530" both pass.
  if (i < s.size() && s[i] == ':') ++i;
  const int zm = two(s, i);
  return zm >= 0 && zm <= 59 && i + 2 == s.size();
}

}  // namespace

bool is_decimal(std::string_view s) {
  // Nineteen digits at most keep the value within an unsigned 64-bit integer.
  if (s.empty() || s.size() > 19) return false;
  for (char c : s) {
    if (!digit(c)) return false;
  }
  return true;
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
  // Refusing a leading zero leaves one spelling per port: "80" passes, "080" does not. Five digits
  // cannot overflow v.
  if (!is_decimal(s) || s.size() > 5 || s[0] == '0') return std::nullopt;
  unsigned v = 0;
  for (char c : s) v = v * 10 + unsigned(c - '0');
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

bool is_date_text(std::string_view s) {
  // The length test must come first, as it makes the fixed positions below readable.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!digit(s[i])) return false;
  }
  const int y = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  const int mo = two(s, 5);
  const int d = two(s, 8);
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1970 || mo < 1 || mo > 12 || d < 1) return false;
  // February gains a day in leap years: 2024-02-29 passes, 2100-02-29 does not.
  if (d > days[mo - 1] + (mo == 2 && leap(y) ? 1 : 0)) return false;
  if (s.size() == 10) return true;
  if (s[10] != 'T' && s[10] != ' ') return false;
  return time_part(s, 11);
}

bool is_version_text(std::string_view s) {
  if (s.empty() || s.size() > 64 || !digit(s[0])) return false;
  bool part_digit = false;
  for (char c : s) {
    if (c == '.') {
      // Each dot must close a part that held a digit, so "1..2" fails.
      if (!part_digit) return false;
      part_digit = false;
    } else if (digit(c)) {
      part_digit = true;
    } else if (!letter(c) && c != '_' && c != '-' && c != '+' && c != ',') {
      return false;
    }
  }
  // The last part has no closing dot and is judged here: "1.2." and "1.beta" fail, "1.2b" passes.
  return part_digit;
}

bool is_udid(std::string_view s) {
  // Length picks the form: hyphenated groups of 8-4-4-4-12, 40 plain digits, or 8 and 16 digits
  // around a hyphen.
  if (s.size() == 36) {
    for (std::size_t i : {8u, 13u, 18u, 23u}) {
      if (s[i] != '-') return false;
    }
    return all_hex(s.substr(0, 8)) && all_hex(s.substr(9, 4)) && all_hex(s.substr(14, 4)) && all_hex(s.substr(19, 4)) &&
           all_hex(s.substr(24));
  }
  if (s.size() == 40) return all_hex(s);
  if (s.size() == 25) return s[8] == '-' && all_hex(s.substr(0, 8)) && all_hex(s.substr(9));
  return false;
}

bool is_one_line_name(std::string_view s) {
  if (s.empty() || s.size() > 1024 || !utf8_valid(s)) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  // C1 controls (U+0080..U+009F) and the line and paragraph separators.
  return !s.contains("\u2028") && !s.contains("\u2029") && !s.contains("\u0085");
}

bool has_png_signature(std::string_view bytes) {
  static constexpr std::string_view sig("\x89PNG\r\n\x1a\n", 8);
  // After the 8 signature bytes come a 4-byte chunk length and the chunk type, hence offset 12 and
  // at least 16 bytes.
  return bytes.size() >= sig.size() + 8 && bytes.starts_with(sig) && bytes.substr(12, 4) == "IHDR";
}

}  // namespace kb
