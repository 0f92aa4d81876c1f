/*
 * Checks that JSON is parsed only within a size cap and a nesting limit, and that a pointer lookup
 * yields text or nothing. Parsing is tested on strings in memory, then file reading and lookups on
 * one small document in a temporary home.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

// Valid JSON at every depth above zero: nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The 100000-deep row is 200000 bytes, well under its cap of 1048576, so depth alone must refuse
// it.
TEST(JsonRead, AcceptsWhatFitsTheCaps) {
  // clang-format off
  struct Case {
    const char* name;
    std::string text;
    // Counted in bytes and inclusive: "[1]" passes with 3, while "[1] ", valid JSON but 4 bytes,
    // does not.
    std::size_t cap;
    bool parses;
  } cases[] = {
      {"object", R"({"a":[1,{"b":"c"}]})", 100, true},
      {"64 deep", nested(64), 1000, true},
      {"65 deep", nested(65), 1000, false},
      {"100000 deep", nested(100000), 1 << 20, false},
      {"deep objects", std::string(70, '{') + "", 1000, false},
      {"at the cap", "[1]", 3, true},
      {"over the cap", "[1] ", 3, false},
      {"truncated", R"({"a":[1,2)", 100, false},
      {"empty", "", 100, false},
      {"trailing text", "[1] x", 100, false},
      {"invalid utf-8", "[\"\xff\"]", 100, false},
      {"invalid utf-8 outside strings", "[1]\xc3", 100, false},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(parse_json_capped(c.text, c.cap).has_value(), c.parses) << c.name;
}

TEST(JsonRead, FilesAndPointers) {
  TempHome home;
  const auto p = home.file("prefs.json", R"({"a":{"b":{"c":"Bing","n":3}},"l":["x"]})");
  const auto doc = read_json_file(p.string(), 1 << 20);
  ASSERT_TRUE(doc);
  EXPECT_EQ(json_text_at(*doc, "/a/b/c"), "Bing");
  EXPECT_EQ(json_text_at(*doc, "/l/0"), "x");
  EXPECT_FALSE(json_text_at(*doc, "/a/b/n"));    // not a string
  EXPECT_FALSE(json_text_at(*doc, "/a/x/c"));    // missing
  EXPECT_FALSE(json_text_at(*doc, "/l/one"));    // not an index
  EXPECT_FALSE(json_text_at(*doc, "a/b"));       // malformed pointer
  EXPECT_FALSE(json_text_at(*doc, "/a/b/c/d"));  // through a string
  EXPECT_FALSE(read_json_file(p.string(), 10));  // over the cap
  EXPECT_FALSE(read_json_file((home / "missing.json").string(), 100));
  // A path that exists but is no file gives an empty result too.
  EXPECT_FALSE(read_json_file(home.path().string(), 100));  // a folder
}

}  // namespace
}  // namespace kb
