// Small text routines shared across the back end: lines, the short size
// text, text cuts by characters, white-space trimming and the
// case-insensitive order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kb {

// Calls f(line) for each line of text, in order, without its "\n". A final
// "\n" ends the last line (no empty line after it); the empty text has no
// line. "\r" is kept as part of the line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    f(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// for_each_line, with a "\r" at the end of each line dropped (CRLF text).
template <class F>
void for_each_line_crlf(std::string_view text, F&& f) {
  for_each_line(text, [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    f(line);
  });
}

// "0 B", "1023 B", "1.0 KB" ... "TB" (1024-based, one decimal correctly
// rounded from the double value, an exact tie going to the even digit).
// Sizes of 1024 TB and more stay in TB.
std::string fmt_bytes_short(std::uint64_t n);

// A count with its thousands grouped by commas: "1,312".
std::string group_thousands(std::uint64_t n);

// The first n characters (code points) of a text. An ill-formed byte
// sequence counts as one character and is kept as it is.
std::string_view take_chars(std::string_view s, std::size_t n);

// The text unchanged when it has at most 160 characters; otherwise its first
// 160 characters followed by "…".
std::string truncate_str(std::string_view s);

// The text without leading and trailing Unicode White_Space characters.
std::string_view trim_white_space(std::string_view s);

// Whether a tool's output could be words it printed: no control character
// but tabs (and line breaks, "\n" and "\r", when line_breaks), no DEL, and
// no U+FFFD, which the process runner puts for bytes that were not UTF-8.
bool printed_text(std::string_view s, bool line_breaks = true);

// The pieces of a text between runs of Unicode White_Space characters (no
// empty pieces); an ill-formed byte counts as part of a piece.
std::vector<std::string_view> split_white_space(std::string_view s);

// Full Unicode lower-casing in the root locale (no language rules); bytes
// that are not valid UTF-8 become U+FFFD first.
std::string lower_utf8(std::string_view s);

// Case-insensitive order: both texts fully lower-cased (root locale, the
// length may change), then compared as UTF-8 bytes, i.e. by code point. True
// only when a's lower-cased form is strictly smaller than b's; equal forms
// compare equal, so stable sorts keep such entries in their order.
bool cmp_lowercase(std::string_view a, std::string_view b);

// An unsigned 32-bit decimal number written with digits only, after an
// optional "+": "+12" is 12; "", "+", "-1", " 1", "1x" and values above
// 4294967295 are none.
std::optional<std::uint32_t> parse_u32_plus(std::string_view s);
// The same for unsigned 64-bit numbers (none above 18446744073709551615).
std::optional<std::uint64_t> parse_u64_plus(std::string_view s);

}  // namespace kb
