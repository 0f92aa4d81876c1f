/*
 * Checks the shape tests applied to text fields of tools, and the reading of port numbers. One
 * table drives six checkers through a shared function pointer type, so a new row needs only a
 * function taking a string_view and returning bool. Ports are apart because their parser yields a
 * value or nothing, not a verdict.
 */
#include "base/fields.h"

#include <gtest/gtest.h>

#include <string>

namespace kb {
namespace {

// Text is held as std::string, not a C string, because the "nul\0x" and PNG rows carry NUL bytes
// that would cut them short. The 20-digit decimal would still fit an unsigned 64-bit integer and
// must be refused all the same. The PNG check wants more than the 8 signature bytes: these alone
// fail, while 16 bytes running on into IHDR pass.
TEST(Fields, ShapesOfToolFields) {
  // clang-format off
  struct Case { bool (*check)(std::string_view); const char* name; std::string text; bool ok; } cases[] = {
      {is_decimal, "decimal", "4711", true},
      {is_decimal, "decimal", "", false},
      {is_decimal, "decimal", "12a", false},
      {is_decimal, "decimal", "-1", false},
      {is_decimal, "decimal", "twelve", false},
      {is_decimal, "decimal", "12345678901234567890", false},  // past 64 bits
      {is_date_text, "date", "2024-02-29", true},
      {is_date_text, "date", "2023-02-29", false},
      {is_date_text, "date", "2024-13-01", false},
      {is_date_text, "date", "2024-06-01 10:30:00 +0000", true},
      {is_date_text, "date", "2024-06-01T10:30:00Z", true},
      {is_date_text, "date", "2024-06-01T10:30:00.123+02:00", true},
      {is_date_text, "date", "2024-06-01T10:3", false},  // cut in the middle
      {is_date_text, "date", "twenty twenty-four", false},
      {is_date_text, "date", "2024-06-01 garbage", false},
      {is_version_text, "version", "14.2.1", true},
      {is_version_text, "version", "1.2.3_1", true},
      {is_version_text, "version", "23C71", true},
      {is_version_text, "version", "2.0b4", true},
      {is_version_text, "version", "fourteen.two", false},
      {is_version_text, "version", "1.x", false},
      {is_version_text, "version", "1.", false},
      {is_version_text, "version", "1 2", false},
      {is_version_text, "version", "", false},
      {is_udid, "udid", "A1B2C3D4-0000-1111-2222-333344445555", true},
      {is_udid, "udid", "00008030-001A2B3C4D5E802E", true},
      {is_udid, "udid", std::string(40, 'f'), true},
      {is_udid, "udid", "A1B2C3D4-0000-1111-2222-33334444555", false},
      {is_udid, "udid", "one-two-three-four-five", false},
      {is_one_line_name, "name", "Slack Helper (Renderer)", true},
      {is_one_line_name, "name", "Caf\xc3\xa9", true},
      {is_one_line_name, "name", "two\nlines", false},
      {is_one_line_name, "name", "tab\there", false},
      {is_one_line_name, "name", std::string("nul\0x", 5), false},
      {is_one_line_name, "name", "bad \xff byte", false},
      {is_one_line_name, "name", "", false},
      {has_png_signature, "png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), true},
      {has_png_signature, "png", std::string("\x89PNG\r\n\x1a\n", 8), false},
      {has_png_signature, "png", "sips: Error 13\n", false},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(c.check(c.text), c.ok) << c.name << ": \"" << c.text << "\"";
}

// Port 0 and 65536 lie just outside the accepted range of 1 to 65535.
TEST(Fields, Ports) {
  EXPECT_EQ(parse_port("22"), 22);
  EXPECT_EQ(parse_port("65535"), 65535);
  // The whole text must be a plain number: a leading zero ("022") or a trailing blank ("22 ")
  // gives no port, not 22.
  for (const char* bad : {"0", "65536", "022", "", "ssh", "22 "}) EXPECT_EQ(parse_port(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kb
