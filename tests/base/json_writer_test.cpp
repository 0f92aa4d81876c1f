/*
 * Pins the exact JSON text written for numbers, strings and records. Scalars and strings are
 * compared through tables of value and expected output; two small record types then show how
 * declared fields nest. Strings with broken UTF-8 must still come out as valid UTF-8, and the
 * separate lossy decoder is held to the same replacements.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/utf8.h"

namespace kb {
namespace {

struct Inner {
  KB_FIELDS(Inner, (std::string, name), (std::uint64_t, size))
};
using U64Pair = std::pair<std::uint64_t, std::uint64_t>;
struct Outer {
  // The pair goes in under its alias because the preprocessor would take the comma inside
  // std::pair<...> for a separator between macro arguments.
  KB_FIELDS(Outer, (std::optional<std::string>, parent), (std::vector<Inner>, items), (U64Pair, pair), (float, load),
            (std::int64_t, age), (std::uint8_t, pct), (bool, ok))
  std::vector<int> kept_aside;  // outside the declared fields: never written
};

// Plain notation holds from 1e-6 up to 1e12, with an exponent at 1e-7 and 1e13. Digits are the
// fewest that name the same float: 123456789.0f is stored as 123456792 and written 123456790.0.
// JSON has no NaN or infinity, so these become null.
TEST(JsonWriter, Floats) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // clang-format off
  struct Case {
    float v;
    const char* want;
  } cases[] = {
      {12.0f, "12.0"},          {0.0f, "0.0"},          {-0.0f, "-0.0"},
      {3.5f, "3.5"},            {0.1f, "0.1"},          {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},          {1e12f, "1000000000000.0"}, {1e13f, "1e+13"},
      {123456789.0f, "123456790.0"}, {2.5e13f, "2.5e+13"}, {nan, "null"},
      {inf, "null"},            {-inf, "null"},         {100.0f, "100.0"},
      {0.25f, "0.25"},          {5e-6f, "0.000005"},    {-12.75f, "-12.75"},
      {999999.9f, "999999.9"},  {1.5e-9f, "1.5e-9"},    {3.4028235e38f, "3.4028235e+38"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(to_json(c.v), c.want) << c.want;
}

TEST(JsonWriter, IntegersAndWords) {
  EXPECT_EQ(to_json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(to_json(std::int64_t{-2}), "-2");
  EXPECT_EQ(to_json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  // std::uint8_t is a character type on common platforms, yet it must come out as a number.
  EXPECT_EQ(to_json(std::uint8_t{255}), "255");
  EXPECT_EQ(to_json(std::uint32_t{0}), "0");
  EXPECT_EQ(to_json(true), "true");
  EXPECT_EQ(to_json(Nothing{}), "null");
  EXPECT_EQ(to_json(std::optional<std::uint32_t>{}), "null");
  EXPECT_EQ(to_json(U64Pair{3, 4096}), "[3,4096]");
  EXPECT_EQ(to_json(std::vector<Inner>{}), "[]");
}

// Each maximal broken piece becomes one U+FFFD. F0 9F 98 is the start of a valid sequence, so its
// three bytes give one mark; F4 cannot be followed by 90, so F4 90 80 80 gives four.
TEST(JsonWriter, Text) {
  // clang-format off
  struct Case {
    // A std::string, so that the row starting with a NUL byte keeps all three of its bytes.
    std::string in;
    std::string want;
  } cases[] = {
      {"a\nb\tc\"d", R"("a\nb\tc\"d")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\r", R"("\b\f\r")"},
      {std::string("\x00\x1b\x1f", 3), R"("\u0000\u001b\u001f")"},
      {"caf\xC3\xA9/x\x7f", "\"caf\xC3\xA9/x\x7f\""},   // accents, solidus, DEL as they are
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},      // 4-byte sequence kept
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},                   // truncated sequence: one U+FFFD
      {"a\xE2\x82z", "\"a\xEF\xBF\xBDz\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},       // overlong: two maximal subparts
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.in), c.want) << c.want;
    EXPECT_TRUE(utf8_valid(to_json(c.in)));
  }
}

TEST(JsonWriter, LossyDecodingMatchesTheWriter) {
  EXPECT_EQ(utf8_lossy("a\xE2\x82z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // Five bytes, four characters: the accented letter takes two bytes.
  EXPECT_EQ(utf8_length("caf\xC3\xA9"), 4u);
}

TEST(JsonWriter, RecordsInDeclaredOrder) {
  Outer o;
  // A fresh record must already have zero, false or empty fields, since nothing is assigned before
  // this line.
  EXPECT_EQ(to_json(o), R"({"parent":null,"items":[],"pair":[0,0],"load":0.0,"age":0,"pct":0,"ok":false})");
  o.parent = "/";
  o.items = {{"a", 1}, {"b", 2}};
  o.load = std::nanf("");
  o.age = -3;
  o.kept_aside = {1, 2};
  // The filled kept_aside leaves no trace in the output.
  EXPECT_EQ(to_json(o), R"({"parent":"/","items":[{"name":"a","size":1},{"name":"b","size":2}],)"
                        R"("pair":[0,0],"load":null,"age":-3,"pct":0,"ok":false})");
}

}  // namespace
}  // namespace kb
