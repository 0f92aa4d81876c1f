/*
 * Checks the readers that turn JSON text into lists of stored records, mostly through tables of
 * input text paired with the expected outcome. Each row goes through one reader call, which yields
 * either the complete list or an error message. Accepted rows compare the list as a whole, and
 * refused rows look for a fragment of the message. Further tests feed in extreme nesting, pass
 * lists through to_json and back, and use a record made up for the purpose to reach field types
 * that the two real records lack. The tests share no changing state, so they can run in any order.
 */
#include "cleaning/stored_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "cleaning/record_readers.h"

namespace kb {
namespace {

// This is 18446744073709551615, the largest number a u64 field can hold. The accepted table reads
// exactly this value, and the refused table tries the next one up, 18446744073709551616, so
// together they pin the upper limit from both sides.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

using Events = std::vector<CleanupEvent>;
using Entries = std::vector<RemovalEntry>;

// The rows differ in layout, key order, extra keys and escapes, yet most must give the same record
// {1, 2}. What varies in the text must therefore leave no trace in the result.
TEST(ReadCleanupEvents, Accepted) {
  // clang-format off
  struct Case {
    std::string text;
    // Records are written here with the time first, then the byte count, the same order as the
    // array form. The object {"bytes":4,"ts":3} is thus expected as {3, 4}, and records must come
    // back in the order they have in the text.
    Events want;
  } cases[] = {
      {"[]", {}},
      {" \t\r\n[ \t\r\n] \t\r\n", {}},
      {R"([{"ts":1,"bytes":2}])", {{1, 2}}},
      {" [ { \"ts\" : 1 ,\n\"bytes\"\t: 2 } ] ", {{1, 2}}},
      {R"([{"bytes":2,"ts":1}])", {{1, 2}}},
      {R"([{"ts":0,"bytes":18446744073709551615}])", {{0, kMax}}},
      // Unknown keys are dropped with their values, whatever those hold.
      {R"([{"ts":1,"note":"kept aside","bytes":2}])", {{1, 2}}},
      {R"([{"note":{"a":[1,{"b":null,"ts":"x"}],"c":"}]"},"ts":1,"bytes":2}])", {{1, 2}}},
      {R"([{"extra":[],"ts":1,"more":{},"bytes":2,"last":-1.5e3}])", {{1, 2}}},
      {R"([{"x":1,"x":true,"ts":1,"bytes":2}])", {{1, 2}}},
      // Keys are compared after their escapes are decoded.
      {R"([{"\u0074s":1,"byt\u0065s":2}])", {{1, 2}}},
      // Array form: exactly the two values, time first.
      {R"([[1,2]])", {{1, 2}}},
      {R"([[1,2],{"bytes":4,"ts":3},[5,6]])", {{1, 2}, {3, 4}, {5, 6}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto got = read_cleanup_events(c.text);
    // A fatal check, because the next line dereferences the result and that is undefined when it
    // holds an error. It also ends the test at the first bad row, so later rows don't run. The
    // streamed text, with its call to error(), is evaluated only on failure, when there is an
    // error to read.
    ASSERT_TRUE(got.has_value()) << c.text << " -> " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// The reader must give an error for every row, with no partial list: a bad record refuses the good
// ones before it too. Element numbers in the messages count from 0, so a fault in the second
// record is reported as "element 1".
TEST(ReadCleanupEvents, Refused) {
  // clang-format off
  struct Case {
    std::string text;
    // An empty string asks only for a refusal with some message, since searching for "" succeeds
    // in any text. Give a fragment where the reason matters, as with "1.0", where the message must
    // quote the number as it was written.
    std::string want;  // a part of the message, when it matters
  } cases[] = {
      // Not a list, or not only a list.
      {"", ""},
      {" \t\r\n", ""},
      {"\xEF\xBB\xBF[]", "byte-order mark"},
      {"{}", "expected a sequence of struct CleanupEvent"},
      {R"({"events":[]})", "expected a sequence of struct CleanupEvent"},
      {"null", "expected a sequence"},
      {"\"[]\"", "expected a sequence"},
      {"7", "expected a sequence"},
      {"[] x", ""},
      {"[][]", ""},
      {"[]]", ""},
      {"[", ""},
      {R"([{"ts":1,"bytes":2})", ""},
      // Only space, tab, line feed and carriage return are white space.
      {"\f[]", ""},
      {"[]\f", ""},
      {"[\f]", ""},
      {"\xC2\xA0[]", ""},
      {"[\xC2\xA0]", ""},
      {"[\v]", ""},
      // Standard JSON only.
      {"[]//note", ""},
      {"/*note*/[]", ""},
      {R"([{'ts':1,'bytes':2}])", ""},
      // Commas.
      {R"([{"ts":1,"bytes":2},])", ""},
      {R"([{"ts":1,"bytes":2}{"ts":3,"bytes":4}])", ""},
      {R"([{"ts":1,"bytes":2,}])", ""},
      {R"([{"ts":1 "bytes":2}])", ""},
      {R"([[1,2,]])", ""},
      {R"([,])", ""},
      // Something other than a record in a record's place.
      {"[null]", "expected struct CleanupEvent"},
      {"[1]", "expected struct CleanupEvent"},
      {R"(["ts"])", "expected struct CleanupEvent"},
      {"[true]", "expected struct CleanupEvent"},
      // Unsigned fields: a plain non-negative integer within range.
      {R"([{"ts":-0,"bytes":1}])", "-0"},
      {R"([{"ts":-1,"bytes":1}])", "-1"},
      {R"([{"ts":1.0,"bytes":1}])", "1.0"},
      {R"([{"ts":1e3,"bytes":1}])", "1e3"},
      {R"([{"ts":1E3,"bytes":1}])", ""},
      {R"([{"ts":0.5,"bytes":1}])", ""},
      {R"([{"ts":"12","bytes":1}])", "string \"12\""},
      {R"([{"ts":18446744073709551616,"bytes":1}])", "18446744073709551616"},
      {R"([{"ts":99999999999999999999999,"bytes":1}])", ""},
      {R"([{"ts":true,"bytes":1}])", ""},
      {R"([{"ts":null,"bytes":1}])", ""},
      {R"([{"ts":[1],"bytes":1}])", ""},
      {R"([{"ts":{},"bytes":1}])", ""},
      {R"([{"ts":01,"bytes":1}])", ""},
      {R"([{"ts":+1,"bytes":1}])", ""},
      {R"([{"ts":NaN,"bytes":1}])", ""},
      // Keys: each field once, every field present, matched exactly.
      {R"([{"ts":1,"ts":1,"bytes":2}])", "duplicate field `ts`"},
      {R"([{"ts":1,"bytes":2,"bytes":2}])", "duplicate field `bytes`"},
      {R"([{"bytes":2}])", "missing field `ts`"},
      {R"([{"ts":1}])", "missing field `bytes`"},
      {R"([{}])", "missing field `ts`"},
      {R"([{"TS":1,"bytes":2}])", "missing field `ts`"},
      {R"([{"Ts":1,"Bytes":2}])", "missing field `ts`"},
      {R"([{"ts ":1,"bytes":2}])", "missing field `ts`"},
      // Array form: exactly two values.
      {"[[]]", "invalid length 0, expected struct CleanupEvent with 2 elements"},
      {"[[1]]", "invalid length 1, expected struct CleanupEvent with 2 elements"},
      {"[[1,2,3]]", "trailing characters"},
      {"[[1,2,[]]]", "trailing characters"},
      {R"([[1,"2"]])", ""},
      {"[[1,[2]]]", ""},
      // One bad element refuses the whole list, wherever it stands.
      {R"([{"ts":1,"bytes":2},{"ts":3}])", "element 1: missing field `bytes`"},
      {R"([[1,2],[3,4],[5,-6]])", "element 2"},
      // A skipped value must still be well-formed.
      {R"([{"note":[1,2},"ts":1,"bytes":2}])", ""},
      {R"([{"note":,"ts":1,"bytes":2}])", ""},
      {R"([{"note":tru,"ts":1,"bytes":2}])", ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto got = read_cleanup_events(c.text);
    ASSERT_FALSE(got.has_value()) << c.text << " was accepted";
    // Needed beside the search below: find("") returns 0 even on an empty message, so rows without
    // a fragment would pass with no explanation at all.
    EXPECT_FALSE(got.error().empty()) << c.text;
    EXPECT_NE(got.error().find(c.want), std::string::npos) << c.text << " -> " << got.error();
  }
}

TEST(ReadRemovalEntries, Accepted) {
  // The one record that four rows must produce: from an object, from the same object with its keys
  // reversed, from the array form, and from an object with an unknown key whose value holds quotes
  // and brackets inside a string.
  const RemovalEntry plain{"/Users/me/a.txt", "/Users/me/.Trash/a.txt", "a.txt", 10, 1700000000};
  // clang-format off
  struct Case {
    std::string text;
    Entries want;
  } cases[] = {
      {"[]", {}},
      {R"([{"original":"/Users/me/a.txt","trashed":"/Users/me/.Trash/a.txt","name":"a.txt","size":10,"ts":1700000000}])",
       {plain}},
      {R"([{"ts":1700000000,"size":10,"name":"a.txt","trashed":"/Users/me/.Trash/a.txt","original":"/Users/me/a.txt"}])",
       {plain}},
      {R"([["/Users/me/a.txt","/Users/me/.Trash/a.txt","a.txt",10,1700000000]])", {plain}},
      {R"([{"why":{"k":["\"]}"]},"original":"/Users/me/a.txt","trashed":"/Users/me/.Trash/a.txt","name":"a.txt","size":10,"ts":1700000000}])",
       {plain}},
      // Escapes are decoded: the short ones, \u escapes and surrogate pairs.
      {R"([["a\"b\\c\/d","\b\f\n\r\t\u0000\u001f","\u00e9\u65e5\ud83d\ude00",0,0]])",
       {{"a\"b\\c/d", std::string("\b\f\n\r\t\0\x1f", 7), "é日😀", 0, 0}}},
      {R"([["","","",0,0]])", {{"", "", "", 0, 0}}},
      // Characters beyond ASCII are taken as they are.
      {"[[\"/Users/me/caf\xC3\xA9\",\"\x7f\",\"\xF0\x9F\x98\x80\",1,2]]",
       {{"/Users/me/café", "\x7f", "😀", 1, 2}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto got = read_removal_entries(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << " -> " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// Adds what the text fields bring: control characters must be escaped inside a string, surrogates
// must come in pairs, and the bytes must be valid UTF-8. C0 AF is an overlong form and ED A0 80 an
// encoded surrogate, neither of which UTF-8 permits. Types aren't converted either way, so "1" is
// no size and 1 is no path.
TEST(ReadRemovalEntries, Refused) {
  // clang-format off
  struct Case {
    // The row with a NUL is joined from pieces because a literal converted to std::string stops at
    // the first NUL. It would shrink to an unclosed list, be refused for that, and pass without
    // testing the NUL.
    std::string text;
    std::string want;
  } cases[] = {
      {"\xEF\xBB\xBF[]", "byte-order mark"},
      {R"({"original":"a","trashed":"b","name":"c","size":1,"ts":2})",
       "expected a sequence of struct RemovalEntry"},
      {R"(["a"])", "expected struct RemovalEntry"},
      // Texts: only JSON strings, well-formed.
      {R"([[1,"b","c",1,2]])", "expected a string for `original`"},
      {R"([["a",null,"c",1,2]])", "expected a string for `trashed`"},
      {R"([["a","b",["c"],1,2]])", "expected a string for `name`"},
      {R"([["a","b","c","1",2]])", "expected u64 for `size`"},
      {"[[\"a\x01\",\"b\",\"c\",1,2]]", ""},
      {"[[\"a\tb\",\"b\",\"c\",1,2]]", ""},
      {"[[\"a\nb\",\"b\",\"c\",1,2]]", ""},
      {std::string("[[\"a") + '\0' + "b\",\"b\",\"c\",1,2]]", ""},
      {R"([["a\x","b","c",1,2]])", ""},
      {R"([["a\u12","b","c",1,2]])", ""},
      {R"([["a\ud800","b","c",1,2]])", ""},
      {R"([["a\udc00","b","c",1,2]])", ""},
      {R"([["a\ud800\u0041","b","c",1,2]])", ""},
      {"[[\"\xFF\",\"b\",\"c\",1,2]]", ""},
      {"[[\"\xC3\",\"b\",\"c\",1,2]]", ""},
      {"[[\"\xC0\xAF\",\"b\",\"c\",1,2]]", ""},
      {"[[\"\xED\xA0\x80\",\"b\",\"c\",1,2]]", ""},
      {R"([["a","b","c",1,2)", ""},
      // Array form: exactly five values.
      {R"([["a","b","c",1]])", "invalid length 4, expected struct RemovalEntry with 5 elements"},
      {R"([["a","b","c",1,2,3]])", "trailing characters"},
      // Object form: every field.
      {R"([{"original":"a","trashed":"b","size":1,"ts":2}])", "missing field `name`"},
      {R"([{"ts":2,"size":1}])", "missing field `original`"},
      {R"([{"original":"a","trashed":"b","name":"c","name":"c","size":1,"ts":2}])",
       "duplicate field `name`"},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto got = read_removal_entries(c.text);
    ASSERT_FALSE(got.has_value()) << c.text << " was accepted";
    EXPECT_NE(got.error().find(c.want), std::string::npos) << c.text << " -> " << got.error();
  }
}

// Nesting far deeper than any real file: skipped where the value does not
// matter, refused where a field or a record is due, and never a crash.
TEST(RecordReaders, DeepNesting) {
  // Deep enough that a reader making a nested call for each level would be likely to run out of
  // stack.
  constexpr std::size_t kDepth = 100000;
  const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  // Each level opens an object whose only key needs a value, so the innermost one gets 0. Without
  // it the text would be malformed and the skipping check below would fail for the wrong reason.
  std::string objects;
  for (std::size_t i = 0; i < kDepth; ++i) objects += R"({"a":)";
  objects += "0";
  objects += std::string(kDepth, '}');

  for (const auto& deep : {arrays, objects}) {
    // The deep value stands between the two fields, so the reader must find exactly where it ends
    // to reach "bytes".
    auto skipped = read_cleanup_events(R"([{"ts":1,"note":)" + deep + R"(,"bytes":2}])");
    ASSERT_TRUE(skipped.has_value()) << skipped.error();
    EXPECT_EQ(*skipped, (Events{{1, 2}}));
  }

  // Unclosed: the skipped value is not well-formed.
  EXPECT_FALSE(read_cleanup_events(R"([{"ts":1,"bytes":2,"note":)" + std::string(kDepth, '[') + "}]").has_value());
  // Here the text simply stops inside the skipped value. Both fields have been read by then, but
  // that doesn't excuse an unfinished list.
  EXPECT_FALSE(read_cleanup_events(R"([{"ts":1,"bytes":2,"note":)" + std::string(kDepth, '[')).has_value());
  // Where a field's value is due.
  EXPECT_FALSE(read_cleanup_events(R"([{"ts":)" + arrays + R"(,"bytes":2}])").has_value());
  EXPECT_FALSE(read_removal_entries(R"([{"name":)" + objects + "}]").has_value());
  // Where a record or a value of the array form is due.
  EXPECT_FALSE(read_cleanup_events("[" + arrays + "]").has_value());
  // The outermost bracket serves as the list and the next as a record in array form, so a third
  // bracket stands where the time is due.
  EXPECT_FALSE(read_cleanup_events(arrays).has_value());
  // The key "a" is no field of the record, so its deep value is skipped first and the refusal then
  // comes from the missing fields.
  EXPECT_FALSE(read_removal_entries("[" + objects + "]").has_value());
}

// Ties the readers to to_json: a change to the format on one side alone fails here.
TEST(RecordReaders, ReadBackWhatTheWriterWrote) {
  // Holds both ends of the range, and times that are out of order, so a reader or writer that
  // sorted the list would be noticed.
  const Events events{{0, 0}, {1700000000, 4096}, {kMax, kMax}, {1, 0}};
  auto got_events = read_cleanup_events(to_json(events));
  ASSERT_TRUE(got_events.has_value()) << got_events.error();
  EXPECT_EQ(*got_events, events);

  std::string controls;
  // Collects the 32 characters from 0 to 31, which JSON allows in a string only as escapes.
  // Appending one at a time keeps the leading NUL, since std::string tracks its own length.
  for (char c = 0; c < 0x20; ++c) controls += c;
  const Entries entries{
      {"/Users/me/Library/Caches/com.example", "/Users/me/.Trash/com.example", "com.example", 123456, 1700000001},
      {"/Users/me/q\"uote\\back/slash", "/Users/me/.Trash/tab\there\nline", controls, 0, 0},
      {"/Users/me/Résumé 日本語 😀", "/Users/me/.Trash/Résumé 日本語 😀 2", "Résumé 日本語 😀\x7f", kMax, kMax},
      {"", "", "", 1, 2},
  };
  const std::string written = to_json(entries);
  auto got_entries = read_removal_entries(written);
  ASSERT_TRUE(got_entries.has_value()) << got_entries.error();
  EXPECT_EQ(*got_entries, entries);
  // What is read back writes the same text again.
  EXPECT_EQ(to_json(*got_entries), written);

  // The type is spelled out so that to_json gets an empty list of this record. The result must be
  // a list with nothing in it, not an error.
  auto empty = read_removal_entries(to_json(Entries{}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// One field of each type the stored records may hold.
using Texts = std::vector<std::string>;
using MaybeU32 = std::optional<std::uint32_t>;
using MaybeText = std::optional<std::string>;
// The two optional fields are the only ones that may be missing or null. The list of names is
// required even when it has no items: [] is accepted, but leaving the key out is an error.
struct Every {
  // The order here is also the order of values in the array form, so moving a field means changing
  // the array row in the test below.
  KB_FIELDS(Every, (bool, on), (std::uint8_t, level), (std::uint32_t, pid), (std::int64_t, delta), (double, ratio),
            (float, load), (Texts, names), (MaybeU32, limit), (MaybeText, note))
};

TEST(RecordReaders, EveryFieldType) {
  // The integers sit at the edge of their types: 2^8-1, 2^32-1 and -2^63. Refused rows go just
  // past a limit with 256, 4294967296 and 9223372036854775808. The load is written as the integer
  // 2 to show that a floating-point field takes one, and both fractions are exact in binary, so
  // they can be compared with plain equality.
  const std::string base = R"("on":true,"level":255,"pid":4294967295,"delta":-9223372036854775808,)"
                           R"("ratio":0.5,"load":2,"names":["a","b"],"limit":7,"note":null)";
  // clang-format off
  struct Case {
    std::string element;  // what goes into the list
    // Unlike in the tables above, "" here means that the element must be accepted. The messages
    // separate two cases: "invalid type" for the wrong kind of value, such as 1.5 for an integer,
    // and "invalid value" for an integer out of range, such as 256 for u8.
    std::string want;     // a part of the error; "" when accepted
  } cases[] = {
      {"{" + base + "}", ""},
      {R"([true,255,4294967295,-9223372036854775808,0.5,2,["a","b"],7,null])", ""},
      // Optional fields may be left out.
      {R"({"on":true,"level":255,"pid":4294967295,"delta":-9223372036854775808,"ratio":0.5,"load":2,"names":["a","b"],"limit":7})", ""},
      {R"({"on":1,"level":0,"pid":0,"delta":0,"ratio":0,"load":0,"names":[]})", "invalid type: integer 1, expected a boolean for `on`"},
      {R"({"on":true,"level":256,"pid":0,"delta":0,"ratio":0,"load":0,"names":[]})", "invalid value: integer 256, expected u8 for `level`"},
      {R"({"on":true,"level":0,"pid":4294967296,"delta":0,"ratio":0,"load":0,"names":[]})", "invalid value: integer 4294967296, expected u32 for `pid`"},
      {R"({"on":true,"level":0,"pid":-1,"delta":0,"ratio":0,"load":0,"names":[]})", "invalid value: integer -1, expected u32 for `pid`"},
      {R"({"on":true,"level":0,"pid":0,"delta":9223372036854775808,"ratio":0,"load":0,"names":[]})", "invalid value: integer 9223372036854775808, expected i64 for `delta`"},
      {R"({"on":true,"level":0,"pid":0,"delta":1.5,"ratio":0,"load":0,"names":[]})", "invalid type: floating point `1.5`, expected i64 for `delta`"},
      {R"({"on":true,"level":0,"pid":0,"delta":0,"ratio":"1","load":0,"names":[]})", "invalid type: string \"1\", expected f64 for `ratio`"},
      {R"({"on":true,"level":0,"pid":0,"delta":0,"ratio":0,"load":null,"names":[]})", "invalid type: null, expected f32 for `load`"},
      {R"({"on":true,"level":0,"pid":0,"delta":0,"ratio":0,"load":0,"names":"a"})", "invalid type: string \"a\", expected a sequence for `names`"},
      {R"({"on":true,"level":0,"pid":0,"delta":0,"ratio":0,"load":0,"names":["a",1]})", "invalid type: integer 1, expected a string for `names`"},
      {R"({"on":true,"level":0,"pid":0,"delta":0,"ratio":0,"load":0,"names":[["a"]]})", "invalid type: sequence, expected a string for `names`"},
      {R"({"on":true,"level":0,"pid":0,"delta":0,"ratio":0,"load":0,"names":[],"limit":-2})", "invalid value: integer -2, expected u32 for `limit`"},
      {R"({"on":true,"level":0,"pid":0,"delta":0,"ratio":0,"load":0,"names":[],"note":3})", "invalid type: integer 3, expected a string for `note`"},
      {R"({"on":true,"level":0,"pid":0,"delta":0,"ratio":0,"load":0})", "missing field `names`"},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto got = read_record_list<Every>("[" + c.element + "]", "struct Every");
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << c.element << " -> " << got.error();
      // Fatal because front() on an empty vector is undefined.
      ASSERT_EQ(got->size(), 1u);
      // The checks that follow are fixed, so each accepted row must describe this same record,
      // however it is written.
      const Every& e = got->front();
      EXPECT_TRUE(e.on);
      EXPECT_EQ(e.level, 255);
      EXPECT_EQ(e.pid, 4294967295u);
      EXPECT_EQ(e.delta, std::numeric_limits<std::int64_t>::min());
      EXPECT_EQ(e.ratio, 0.5);
      EXPECT_EQ(e.load, 2.0f);
      EXPECT_EQ(e.names, (Texts{"a", "b"}));
      EXPECT_EQ(e.limit, MaybeU32(7));
      // Covers both ways to have no note: null in the first two accepted rows, and no key at all
      // in the third.
      EXPECT_EQ(e.note, std::nullopt);
    } else {
      ASSERT_FALSE(got.has_value()) << c.element;
      EXPECT_NE(got.error().find(c.want), std::string::npos) << c.element << " -> " << got.error();
    }
  }
}

}  // namespace
}  // namespace kb
