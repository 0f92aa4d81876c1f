/*
 * Builds small binary property lists byte by byte and checks that binary_plist_string returns the
 * wanted text or the exact fault. Plist encodes the objects and lays out the file, one_pair makes
 * the usual file with one entry, and patched overwrites a field of a finished file. The first test
 * collects its cases, then runs them in one loop; the second cuts a good file at every length.
 */
#include "base/binary_plist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kb {
namespace {

using Fault = BinaryPlistFault;
using Result = std::expected<std::string, Fault>;

// Fills from the last byte backwards. 300 in two bytes is 01 2C; in one byte it is 2C, the high
// part dropped without an error, so the width must be large enough for the value.
std::string big_endian(std::uint64_t v, unsigned w) {
  std::string out(w, '\0');
  for (unsigned i = w; i-- > 0; v >>= 8) out[i] = static_cast<char>(v & 0xFF);
  return out;
}

// A small encoder of the format: objects are added in order and named by
// their index; file() lays out the magic, the objects, the offset table and
// the trailer.
struct Plist {
  // Set both widths before adding a dictionary or an array: references are encoded when the object
  // is added, offsets only in file().
  unsigned offset_width = 1, ref_width = 1;
  std::vector<std::string> objects;

  static std::string marker(unsigned kind, std::uint64_t count) {
    // The low four bits hold counts up to 14. The value 15 is the escape for a count that follows,
    // here always as an eight-byte integer (13), so a count of 15 needs the long form too.
    if (count < 15) return std::string(1, static_cast<char>(kind << 4 | count));
    return std::string(1, static_cast<char>(kind << 4 | 0xF)) + "\x13" + big_endian(count, 8);
  }
  std::uint64_t add(std::string encoded) {
    objects.push_back(std::move(encoded));
    return objects.size() - 1;
  }
  std::uint64_t ascii(std::string_view s) { return add(marker(0x5, s.size()) + std::string(s)); }
  // The count is in 16-bit units, not bytes or characters: a character outside the basic plane
  // adds 2 to the count and four bytes to the body.
  std::uint64_t utf16(std::u16string_view s) {
    std::string body;
    for (char16_t c : s) body += big_endian(c, 2);
    return add(marker(0x6, s.size()) + body);
  }
  std::uint64_t integer(std::uint8_t v) { return add(std::string("\x10") + static_cast<char>(v)); }
  std::uint64_t array(const std::vector<std::uint64_t>& refs) {
    std::string body;
    for (auto r : refs) body += big_endian(r, ref_width);
    return add(marker(0xA, refs.size()) + body);
  }
  // All key references come before all value references, so {1, 2}, {3, 4} is stored as 1 3 2 4.
  // References may name objects not yet added, or never added, which the cases below use.
  std::uint64_t dict(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs) {
    std::string keys, values;
    for (auto [k, v] : pairs) keys += big_endian(k, ref_width), values += big_endian(v, ref_width);
    return add(marker(0xD, pairs.size()) + keys + values);
  }
  std::string file(std::uint64_t top) const {
    std::string out = "bplist00", table;
    // The offset is taken before the object is appended, so it names the object's first byte; the
    // first is 8, just after the magic.
    for (const auto& o : objects) table += big_endian(out.size(), offset_width), out += o;
    const std::size_t table_at = out.size();
    // The trailer is 32 bytes: six zeros, the two widths, then the object count, the top object
    // and the table offset in eight bytes each.
    out += table + std::string(6, '\0') + static_cast<char>(offset_width) + static_cast<char>(ref_width) +
           big_endian(objects.size(), 8) + big_endian(top, 8) + big_endian(table_at, 8);
    return out;
  }
};

constexpr std::string_view kKey = "CFBundleIdentifier";

// { CFBundleIdentifier: value } with the dictionary as object 0.
std::string one_pair(std::string_view value, unsigned offset_width = 1, unsigned ref_width = 1) {
  // The value goes last, so its length moves no object's offset. With one-byte widths the objects
  // start at 8, 11 and 39, and even a value of 300 characters leaves every offset within one byte.
  Plist p{offset_width, ref_width, {}};
  p.dict({{1, 2}});
  p.ascii(kKey);
  p.ascii(value);
  return p.file(0);
}

// Trailer fields counted from the end of the file.
constexpr std::size_t kRefWidthAt = 25, kCountAt = 24, kTopAt = 16, kTableAt = 8;

// Overwrites in place and keeps the length, as long as from_end is at least the number of bytes
// given; otherwise the file would grow and later fields would no longer be where they are counted
// from.
std::string patched(std::string file, std::size_t from_end, std::string_view bytes) {
  file.replace(file.size() - from_end, bytes.size(), bytes);
  return file;
}

TEST(BinaryPlist, Table) {
  const std::string good = one_pair("com.quillworks.QuillnoteMac");
  // The good file has 111 bytes, so the table starts at 76, which still fits the one-byte offset
  // patched in below. Counted from the end, 32 + 3 is the first table entry, the offset of the
  // dictionary.
  const std::size_t table_at = good.size() - 32 - 3;  // three one-byte offsets
  struct Case {
    const char* name;
    std::string file;
    Result want;
  };
  // clang-format off
  std::vector<Case> cases = {
      {"ASCII value", good, "com.quillworks.QuillnoteMac"},
      {"2-byte refs, 4-byte offsets", one_pair("a.b.c", 4, 2), "a.b.c"},
      {"8-byte refs and offsets", one_pair("a.b.c", 8, 8), "a.b.c"},
      {"value kept exactly", one_pair(" a "), " a "},
      {"empty value", one_pair(""), ""},
      {"long value: count as a following integer", one_pair(std::string(300, 'z')), std::string(300, 'z')},
      {"not the magic", "bplist01" + good.substr(8), std::unexpected(Fault::malformed)},
      {"empty file", "", std::unexpected(Fault::malformed)},
      {"reference width 3", patched(good, kRefWidthAt, "\x03"), std::unexpected(Fault::malformed)},
      {"no objects", patched(good, kCountAt, big_endian(0, 8)), std::unexpected(Fault::malformed)},
      {"more objects than the table holds", patched(good, kCountAt, big_endian(4, 8)),
       std::unexpected(Fault::malformed)},
      {"object count that wraps", patched(good, kCountAt, big_endian(~0ull, 8)), std::unexpected(Fault::malformed)},
      {"top object past the count", patched(good, kTopAt, big_endian(3, 8)), std::unexpected(Fault::malformed)},
      {"table offset past the file", patched(good, kTableAt, big_endian(good.size() + 100, 8)),
       std::unexpected(Fault::malformed)},
      {"table offset inside the magic", patched(good, kTableAt, big_endian(2, 8)),
       std::unexpected(Fault::malformed)},
      {"table offset that wraps", patched(good, kTableAt, big_endian(~0ull, 8)), std::unexpected(Fault::malformed)},
      {"object offset at the table", patched(good, 32 + 3, std::string(1, static_cast<char>(table_at))),
       std::unexpected(Fault::malformed)},
      {"object offset inside the magic", patched(good, 32 + 3, "\x02"), std::unexpected(Fault::malformed)},
  };
  // clang-format on
  {
    Plist p;
    p.dict({{1, 2}});
    p.ascii(kKey);
    p.utf16(u"com.\u00e9t\u00e9.\U0001F600");
    cases.push_back({"UTF-16 value with a surrogate pair", p.file(0), "com.\u00e9t\u00e9.\U0001F600"});
  }
  {
    Plist p;
    p.dict({{1, 2}});
    p.utf16(u"CFBundleIdentifier");
    p.ascii("k.e.y");
    cases.push_back({"UTF-16 key", p.file(0), "k.e.y"});
  }
  {
    Plist p;
    p.dict({{1, 2}});
    p.ascii(kKey);
    // The high surrogate is the last unit, so no unit follows that could complete the pair.
    p.utf16(u"a\xD800");
    cases.push_back({"lone high surrogate", p.file(0), std::unexpected(Fault::malformed)});
  }
  {
    Plist p;
    p.dict({{1, 2}});
    p.ascii(kKey);
    p.utf16(u"\xDC00");
    cases.push_back({"lone low surrogate", p.file(0), std::unexpected(Fault::malformed)});
  }
  {
    Plist p;
    p.dict({{1, 2}});
    p.ascii(kKey);
    // The literal is split because a hex escape takes every hex digit after it: joined, the a
    // would become part of \x53. The marker 53 announces three ASCII characters.
    p.add(
        "\x53"
        "a\xE9z");
    cases.push_back({"high byte in an ASCII string", p.file(0), std::unexpected(Fault::malformed)});
  }
  {
    Plist p;
    // The value refers back to object 0. The wanted fault is the one for a value of the wrong
    // type, not malformed.
    p.dict({{1, 0}});
    p.ascii(kKey);
    cases.push_back({"cycle: the value is the dictionary", p.file(0), std::unexpected(Fault::not_a_string)});
  }
  {
    Plist p;
    p.dict({{0, 1}});
    p.ascii("v");
    cases.push_back({"cycle: a key is the dictionary", p.file(0), std::unexpected(Fault::malformed)});
  }
  {
    Plist p;
    // Only objects 0 and 1 exist, so reference 7 has no entry in the offset table.
    p.dict({{1, 7}});
    p.ascii(kKey);
    cases.push_back({"reference past the objects", p.file(0), std::unexpected(Fault::malformed)});
  }
  {
    Plist p;
    p.add("\xDF\x13" + big_endian(1ull << 60, 8));  // a dictionary claiming 2^60 pairs
    cases.push_back({"dictionary count past the file", p.file(0), std::unexpected(Fault::malformed)});
  }
  {
    Plist p;
    // The characters would start at byte 18, and 18 plus 2^64 - 1 wraps to 17 in 64 bits, so a
    // bounds check that adds the two would pass. The string is object 0 here, which makes the
    // dictionary object 1 and the top.
    p.add("\x5F\x13" + big_endian(~0ull, 8));  // a string claiming 2^64 - 1 characters
    p.dict({{1, 0}});
    p.ascii(kKey);
    cases.push_back({"string count past the file", p.file(1), std::unexpected(Fault::malformed)});
  }
  {
    Plist p;
    // The two equal keys share object 1 and have another key between them, so comparing neighbours
    // wouldn't find the repeat. Neither value is picked.
    p.dict({{1, 2}, {3, 4}, {1, 4}});
    p.ascii(kKey);
    p.ascii("first");
    p.ascii("other");
    p.ascii("second");
    cases.push_back({"the key twice", p.file(0), std::unexpected(Fault::malformed)});
  }
  {
    Plist p;
    // The wanted key comes first with a good string value, yet the integer key after it still
    // makes the file malformed: a match must not end the check of the keys.
    p.dict({{1, 2}, {3, 2}});
    p.ascii(kKey);
    p.ascii("v");
    p.integer(5);
    cases.push_back({"a key that is not a string", p.file(0), std::unexpected(Fault::malformed)});
  }
  {
    Plist p;
    p.dict({{1, 2}});
    p.ascii("CFBundleName");
    p.ascii("Quillnote");
    cases.push_back({"no such key", p.file(0), std::unexpected(Fault::no_such_key)});
  }
  {
    Plist p;
    p.dict({{1, 2}});
    p.ascii(kKey);
    p.integer(7);
    cases.push_back({"value not a string", p.file(0), std::unexpected(Fault::not_a_string)});
  }
  {
    Plist p;
    p.array({1});
    p.ascii(kKey);
    cases.push_back({"top object an array", p.file(0), std::unexpected(Fault::not_a_dictionary)});
  }
  {
    Plist p;
    p.ascii(kKey);
    cases.push_back({"top object a string", p.file(0), std::unexpected(Fault::not_a_dictionary)});
  }
  // The trace names the case in a failure, since every case fails on the same line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(binary_plist_string(c.file, kKey), c.want);
  }
}

TEST(BinaryPlist, EveryTruncationIsMalformed) {
  const std::string good = one_pair("com.quillworks.QuillnoteMac", 2, 2);
  // Stops the test if the whole file isn't read; otherwise a reader that refuses everything would
  // pass the loop.
  ASSERT_EQ(binary_plist_string(good, kKey), Result("com.quillworks.QuillnoteMac"));
  // The file has 116 bytes, so n runs from 0, the empty file, to 115, with only the last byte
  // gone. A cut shifts which bytes stand where the trailer belongs.
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_EQ(binary_plist_string(std::string_view(good).substr(0, n), kKey), std::unexpected(Fault::malformed)) << n;
  }
}

}  // namespace
}  // namespace kb
