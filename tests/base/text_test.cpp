/*
 * Pins down the text helpers: sizes and numbers turned into text, cutting and trimming by Unicode
 * character, case-blind ordering, strict number parsing, and splitting into words or lines. The
 * tests share no state and can run in any order. Where several inputs follow one rule, a table
 * pairs input with expected result and the failure message prints the input. Non-ASCII text is
 * often spelled as UTF-8 bytes, so that byte counts and character counts visibly differ.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/utf8.h"

namespace kb {
namespace {

// The unit is picked from the exact count before rounding, so GB - 1 still prints in MB. Below
// 1024 the count is printed whole, without a decimal. 3 GB plus a quarter is another exact tie:
// 3.25 goes to 3.2.
TEST(FmtBytesShort, Table) {
  constexpr std::uint64_t KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
  // clang-format off
  struct Case {
    std::uint64_t n;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1280, "1.2 KB"},            // 1.25 exactly: the tie goes to the even digit
      {1792, "1.8 KB"},            // 1.75 exactly
      {1126, "1.1 KB"},            // 1.099...
      {1075, "1.0 KB"},            // 1.0498...
      {1048575, "1024.0 KB"},      // stays below 1024 KB, then rounds up
      {1048576, "1.0 MB"},
      {5 * MB + MB / 2, "5.5 MB"},
      {GB - 1, "1024.0 MB"},
      {3 * GB + GB / 4, "3.2 GB"},
      {TB, "1.0 TB"},
      {1024 * TB, "1024.0 TB"},    // no unit beyond TB
      {~std::uint64_t{0}, "16777216.0 TB"},  // 2^64 bytes
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(fmt_bytes_short(c.n), c.want) << c.n;
}

// Groups are counted from the right, so six digits take one comma and none in front. The largest
// 64-bit value has 20 digits, which leaves a first group of two.
TEST(GroupThousands, PutsACommaEveryThreeDigits) {
  // clang-format off
  const struct { std::uint64_t n; const char* want; } cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1312, "1,312"}, {999999, "999,999"},
      {1000000, "1,000,000"}, {~std::uint64_t{0}, "18,446,744,073,709,551,615"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(group_thousands(c.n), c.want) << c.n;
}

TEST(TruncateStr, CutsAt160Characters) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  const std::string ellipsis = "\xE2\x80\xA6";
  // std::string's fill constructor repeats a single byte only; this repeats a whole multi-byte
  // character.
  auto rep = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  EXPECT_EQ(truncate_str(""), "");
  EXPECT_EQ(truncate_str(rep("a", 160)), rep("a", 160));
  // The ellipsis comes on top of the limit: a cut string is 161 characters long, not 160.
  EXPECT_EQ(truncate_str(rep("a", 161)), rep("a", 160) + ellipsis);
  // These 320 bytes come back unchanged; a limit counted in bytes would fail here.
  EXPECT_EQ(truncate_str(rep(e, 160)), rep(e, 160));
  EXPECT_EQ(truncate_str(rep(e, 161)), rep(e, 160) + ellipsis);
  // A four-byte character counts as one and is never split.
  const std::string face = "\xF0\x9F\x98\x80";
  // 159 letters and the face make 160 characters in 163 bytes, so only the b gives way to the
  // ellipsis.
  EXPECT_EQ(truncate_str(rep("a", 159) + face + "b"), rep("a", 159) + face + ellipsis);
  EXPECT_EQ(utf8_length(truncate_str(rep(face, 500))), 161u);
}

TEST(TakeChars, CountsCharactersNotBytes) {
  EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars("abc", 10), "abc");
  EXPECT_EQ(take_chars("abc", 0), "");
  // An ill-formed byte counts as one character.
  EXPECT_EQ(take_chars("\xFF\xFEz", 2), "\xFF\xFE");
}

TEST(TrimWhiteSpace, UnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t\n\r\v\f x y \n"), "x y");
  EXPECT_EQ(trim_white_space("\u00A0\u2003\u3000id\u2028\u0085"), "id");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(""), "");
  // U+200B ZERO WIDTH SPACE is not White_Space.
  EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");
}

// Names are compared by their lower-cased text: Á becomes á, whose first byte 0xC3 sorts after any
// ASCII letter. Its literal is split in two because b and c are hex digits and would otherwise
// join the escape.
TEST(CmpLowercase, Order) {
  // clang-format off
  struct Case {
    const char *a, *b;
    bool less, greater;
  } cases[] = {
      {"Zoom", "zoom", false, false},            // equal
      {"apple", "Banana", true, false},
      {"\xC3\x81" "bc", "abd", false, true},     // Ábc after abd: no locale rules
      {"z", "\xC3\xA9", true, false},            // é after z
      {"ab", "abc", true, false},                // a prefix first
      {"", "a", true, false},
      // Full lower-casing: İ becomes i + combining dot, longer than "i".
      {"i", "\xC4\xB0", true, false},
      {"i\xCC\x87", "\xC4\xB0", false, false},
      {"STRASSE", "strasse", false, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Both directions are checked, since false both ways is what marks two names as equal for a
    // sort.
    EXPECT_EQ(cmp_lowercase(c.a, c.b), c.less) << c.a << " < " << c.b;
    EXPECT_EQ(cmp_lowercase(c.b, c.a), c.greater) << c.b << " < " << c.a;
  }
}

TEST(CmpLowercase, StableSortKeepsEqualNames) {
  std::vector<std::string> names = {"zoom", "Apple", "Zoom", "banana", "ZOOM", "apple"};
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return cmp_lowercase(a, b); });
  // The three spellings of zoom compare equal, so they keep their input order: zoom, Zoom, ZOOM.
  EXPECT_EQ(names, (std::vector<std::string>{"Apple", "apple", "banana", "zoom", "Zoom", "ZOOM"}));
}

TEST(ParseU32Plus, DigitsWithAnOptionalPlus) {
  // clang-format off
  struct Case {
    const char* text;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"0", 0u},          {"12", 12u},        {"+12", 12u},     {"007", 7u},
      {"4294967295", 4294967295u},            {"4294967296", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"-1", std::nullopt},
      {"++1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1x", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(parse_u32_plus(c.text), c.want) << c.text;
  // An optional equals a plain number only when it holds one, so this also checks that parsing
  // succeeded.
  EXPECT_EQ(parse_u64_plus("+18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(parse_u64_plus("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_u64_plus("4294967296"), 4294967296ull);
  EXPECT_EQ(parse_u64_plus("-0"), std::nullopt);
}

TEST(SplitWhiteSpace, RunsOfUnicodeWhiteSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space("  a\tb \u00a0 c\u2003d\n"), (V{"a", "b", "c", "d"}));
  // The ill-formed byte is no separator and stays in its word.
  EXPECT_EQ(split_white_space("x\xff y"), (V{"x\xff", "y"}));
  EXPECT_TRUE(split_white_space(" \t ").empty());
}

TEST(ForEachLineCrlf, DropsTheCarriageReturnOfEachLine) {
  std::vector<std::string> lines;
  // Splitting at \n gives "a\r", "b\r\r", "" and "c\r"; one \r is then dropped from the end, also
  // on the last line, which has no \n.
  for_each_line_crlf("a\r\nb\r\r\n\nc\r", [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b\r", "", "c"}));
}

}  // namespace
}  // namespace kb
