// Checks of a field taken from a tool's output before it is shown or
// judged: a value that does not have its own shape is no answer, and the
// item then reads "Couldn't check" instead of showing junk as a name, a
// date, a version, a state or a path.
//
//   if (!is_date_text(line)) return couldnt_check(unreadable_text("plutil"));
//   if (!is_decimal(pid)) continue;  // a listing line that is not the tool's
//
// Every check is on bytes and takes no locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kb {

// Digits only, at least one, at most 19 (fits 64 bits without overflow).
bool is_decimal(std::string_view s);

// A TCP or UDP port: decimal 1 to 65535, no sign, no leading zero.
std::optional<std::uint16_t> parse_port(std::string_view s);

// A calendar date as tools print one: "YYYY-MM-DD" with a real month and day,
// optionally followed by "T" or " " and "HH:MM" (":SS", fractions, a "Z" or
// a "+hh:mm"/"-hhmm" offset, or " +0000"). "2024-02-30" is not a date.
bool is_date_text(std::string_view s);

// A version as tools print one: a digit first, then digits, letters and
// ". _ - + ," only ("14.2.1", "1.2.3_1", "2.0b4", "23C71"), at most 64
// bytes, and at least one digit in every dot-separated part ("fourteen.two"
// and "1.x" are none).
bool is_version_text(std::string_view s);

// A device or simulator identifier: the hyphenated 8-4-4-4-12 hexadecimal
// form, 40 hexadecimal digits (older devices), or 8 and 16 hexadecimal
// digits joined by a hyphen (newer devices).
bool is_udid(std::string_view s);

// A name fit to be shown on one line: not empty, valid UTF-8, no control
// character (no line break, no tab, no NUL), at most 1024 bytes.
bool is_one_line_name(std::string_view s);

// Whether the bytes start with the PNG signature (89 50 4E 47 0D 0A 1A 0A)
// and hold at least the header chunk after it.
bool has_png_signature(std::string_view bytes);

}  // namespace kb
