/*
 * Appends numbers and texts in JSON form to the writer's one buffer. Integers and floats are
 * formatted in small stack arrays first, while a text is copied in runs of bytes that need no
 * change, broken only where something must be escaped or replaced. Commas, brackets and keys are
 * left to the caller, so the calls must come in document order.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "base/utf8.h"

namespace kb {

void JsonWriter::u64(std::uint64_t v) {
  // The longest 64-bit value has 20 characters, so the conversion always fits and its error code
  // needs no test.
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  buf_.append(tmp, r.ptr);
}

void JsonWriter::i64(std::int64_t v) {
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  buf_.append(tmp, r.ptr);
}

std::string format_f32(float v) {
  std::string out;
  // signbit also catches -0.0, which compares equal to zero and would lose its sign in a test with
  // "<".
  if (std::signbit(v)) out += '-';
  if (v == 0.0f) {
    out += "0.0";
    return out;
  }
  // The float overload gives the shortest digits that read back as the same
  // single-precision value, as d.ddde±XX.
  char tmp[32];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, std::fabs(v), std::chars_format::scientific);
  std::string_view sci(tmp, static_cast<std::size_t>(r.ptr - tmp));
  auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits += c;
  }
  int e = 0;
  std::string_view exp = sci.substr(epos + 1);
  bool eneg = exp.front() == '-';
  // The sign is cut off by hand because from_chars accepts no leading plus.
  exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), e);
  if (eneg) e = -e;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  const int n = static_cast<int>(digits.size());
  // Exponents from -6 to 12 are written plainly: 1e-6 gets five zeros after "0." and reads
  // 0.000001, while 1e-7 keeps its exponent.
  if (e >= -6 && e <= 12) {
    if (e < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out += digits;
    } else if (e + 1 >= n) {
      // For 1200 the digits are "12" and e is 3, so two zeros are added, giving 1200.0.
      out += digits;
      out.append(static_cast<std::size_t>(e + 1 - n), '0');
      out += ".0";
    } else {
      // For 12.5 the digits are "125" and e is 1, so the point goes after two digits.
      out.append(digits, 0, static_cast<std::size_t>(e + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(e + 1));
    }
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += e < 0 ? '-' : '+';
    out += std::to_string(e < 0 ? -e : e);
  }
  return out;
}

void JsonWriter::f32(float v) {
  // JSON has no form for infinity or NaN.
  if (!std::isfinite(v)) {
    null();
    return;
  }
  buf_ += format_f32(v);
}

void JsonWriter::text(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  buf_.reserve(buf_.size() + n + 2);
  buf_ += '"';
  std::size_t i = 0, run = 0;  // [run, i) is copied unchanged
  auto flush = [&] { buf_.append(s.data() + run, i - run); };
  while (i < n) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // A positive result is the length of a valid sequence, which stays in the run; otherwise its
      // negation is the number of bytes that one U+FFFD replaces.
      int k = utf8_sequence(p + i, n - i);
      if (k > 0) {
        i += static_cast<std::size_t>(k);
        continue;
      }
      flush();
      buf_ += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-k);
      run = i;
      continue;
    }
    flush();
    switch (c) {
      case '"': buf_ += "\\\""; break;
      case '\\': buf_ += "\\\\"; break;
      case '\b': buf_ += "\\b"; break;
      case '\t': buf_ += "\\t"; break;
      case '\n': buf_ += "\\n"; break;
      case '\f': buf_ += "\\f"; break;
      case '\r': buf_ += "\\r"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        buf_.append(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  flush();
  buf_ += '"';
}

}  // namespace kb
