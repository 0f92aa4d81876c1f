/*
 * Checks base64 against fixed pairs in both directions, then checks that malformed text decodes to
 * nothing.
 */
#include <gtest/gtest.h>

#include "base/base64.h"

namespace kb {
namespace {

// The explicit length 3 keeps the leading zero byte, where a view made from the bare literal would
// be empty.
TEST(Base64, Rfc4648VectorsBothWays) {
  // clang-format off
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"}, {std::string_view("\0\x3e\x3f", 3), "AD4/"},
  };
  // clang-format on
  for (auto [raw, text] : rows) {
    EXPECT_EQ(base64_encode(raw), text);
    EXPECT_EQ(base64_decode(text), std::string(raw)) << text;
  }
}

TEST(Base64, DecodeRefusesMalformedText) {
  // Covers short, misplaced and excess padding, a line break, and a character of the URL alphabet.
  for (std::string_view bad : {"Zg=", "Zg=a", "Z===", "Zm9v\n", "Zm-v", "=Zm9"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace kb
