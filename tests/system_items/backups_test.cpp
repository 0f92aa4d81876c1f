/*
 * Tests how one value is read from a property list and how the iOS backup listing builds its
 * entries from such values. The reading tests fix the order of sources: plutil's answer when it
 * has the right shape, then the text of an XML list, then an empty value or an error. The listing
 * tests lay out backup folders below a temporary home and check device, date, encryption, size and
 * order. What plutil answers is set through FakeTools in each test, and with no fake added it
 * cannot be started.
 */
#include "system_items/backups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "services/process.h"
#include "services/progress.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

namespace fs = std::filesystem;
using test::FakeTools;
using test::TempHome;

// Pastes the body in as it stands, without escaping, so a row can hold raw references such as
// &bogus; or a key nested in another element.
std::string xml(std::string_view body) {
  return std::string("<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n") + std::string(body) +
         "\n</dict>\n</plist>\n";
}

// A value counts only when its element comes right after the key: true and false give the tag's
// name, while string, date, integer and real give their text, trimmed. A dict after the key, or a
// key inside a string, gives an empty result.
TEST(PlistRaw, XmlTextReading) {
  TempHome home;
  FakeTools tools;  // no plutil: the text reading answers
  // clang-format off
  const struct {
    const char* name;
    std::string body;
    const char* key;
    const char* verdict;
  } rows[] = {
      {"string", "<key>Device Name</key>\n\t<string> Anna's iPhone </string>", "Device Name", "Anna's iPhone"},
      {"true after white space", "<key>IsEncrypted</key>\n  \t<true/>", "IsEncrypted", "true"},
      {"false", "<key>IsEncrypted</key><false/>", "IsEncrypted", "false"},
      {"date then a later string", "<key>Last Backup Date</key><date>2024-05-01T10:00:00Z</date><key>X</key><string>s</string>",
       "Last Backup Date", "2024-05-01T10:00:00Z"},
      {"integer", "<key>N</key><integer>7</integer>", "N", "7"},
      {"real", "<key>N</key><real>1.5</real>", "N", "1.5"},
      {"another element after the key", "<key>K</key><dict><key>Y</key><string>s</string></dict>", "K", ""},
      {"key only inside another element", "<string><key>K</key></string>", "K", ""},
      {"key text elsewhere", "<key>Other</key><string>K</string>", "K", ""},
      {"references decoded", "<key>K</key><string>a &amp; b &#38; &#x26; &lt;&#233;&gt; &quot;&apos;</string>", "K",
       "a & b & & <\u00e9> \"'"},
      {"other references kept", "<key>K</key><string>&bogus; &#0; &#xD800; &#12a; &amp</string>", "K",
       "&bogus; &#0; &#xD800; &#12a; &amp"},
  };
  // clang-format on
  for (const auto& r : rows) {
    // The same path is rewritten for each row, so a value remembered by path would fail the next
    // row.
    const auto p = home.file("p.plist", xml(r.body));
    // In the reference rows &#38; and &#x26; both become &, while &#0;, the surrogate &#xD800;,
    // the malformed &#12a; and an &amp without its semicolon stay as written.
    EXPECT_EQ(plist_raw(p.string(), r.key), r.verdict) << r.name;
  }
  // A string whose closing tag is missing is no value, not "abc". A missing file and a folder also
  // read as empty here, without an error.
  EXPECT_EQ(plist_raw(home.file("cut.plist", "<key>K</key><string>abc").string(), "K"), "");
  EXPECT_EQ(plist_raw((home / "missing.plist").string(), "K"), "");
  EXPECT_EQ(plist_raw(home.dir("folder.plist").string(), "K"), "");
  const auto binary = home.file("bin.plist", std::string("bplist00\xff\xfe<key>K</key><string>v</string>", 37));
  EXPECT_EQ(plist_raw(binary.string(), "K"), "");
}

TEST(PlistRaw, PlutilLineFirstThenTextFallback) {
  TempHome home;
  FakeTools tools;
  // No fake answer below equals "From text", so that verdict shows plutil's output was turned down
  // and the list itself was read.
  const auto p = home.file("Info.plist", xml("<key>Device Name</key><string>From text</string>"));
  // clang-format off
  const struct {
    const char* out;
    int status;
    const char* verdict;
  } rows[] = {
      {"From plutil\n", 0, "From plutil"},
      {"  padded  \n", 0, "padded"},
      {"terror phone\n", 0, "terror phone"},
      // Not plutil's shape: more than the value's one line, or cut before
      // its line break.
      {"From plutil\r\nsecond line\n", 0, "From text"},
      {"From plut", 0, "From text"},
      {"Could not extract value\n", 1, "From text"},
      {"could not is fine\n", 0, "could not is fine"},
      {"\n", 0, "From text"},
      {"\x01\xff garbage {[< no such format\n", 0, "From text"},  // nothing a value holds
      {"usage: plutil <command> [options] <files>\n", 64, "From text"},  // refused
  };
  // clang-format on
  for (const auto& r : rows) {
    // The exit status marks a refusal, not the wording: "could not is fine" with status 0 is kept,
    // while "Could not extract value" with status 1 falls back to the text. A kept answer is
    // trimmed, and a blank line falls back as well.
    tools.add("plutil", r.out, r.status);
    EXPECT_EQ(plist_raw(p.string(), "Device Name"), r.verdict) << r.out;
  }
  EXPECT_EQ(tools.calls("plutil").back().argv,
            (std::vector<std::string>{"-extract", "Device Name", "raw", "-o", "-", p.string()}));
}

// A name is asked in plutil's json format: one JSON string, decoded, which
// junk on one line cannot pass for.
TEST(PlistRaw, ANameIsPlutilsJsonString) {
  TempHome home;
  FakeTools tools;
  const auto p = home.file("Info.plist", xml("<key>Device Name</key><string>From text</string>"));
  // It starts with the mark of a binary list and holds no XML, so the text reading has nothing to
  // offer and plutil's own outcome shows through.
  const auto binary = home.file("bin.plist", std::string("bplist00\xd1\x01\x02", 11) + std::string(40, '\0'));
  const std::string junk = "Couldn't check \u2014 `plutil` gave an answer that could not be read.";
  // clang-format off
  const struct {
    const char* out;
    int status;
    // Falls back to the list's text for every answer that is not a non-empty JSON string, refusals
    // included.
    const char* from_xml;
    std::string from_binary;  // what a binary list, which has no text to fall back on, reads
  } rows[] = {
      {"\"Ann\\u2019s \\\"Phone\\\"\"\n", 0, "Ann\u2019s \"Phone\"", "Ann\u2019s \"Phone\""},
      {"\"Phone\"", 0, "Phone", "Phone"},                       // without a line break
      {"Phone\n", 0, "From text", junk},                         // raw, or junk on one line
      {"kbjunk: not the answer you asked for {[<\n", 0, "From text", junk},
      {"\"Pho", 0, "From text", junk},                           // cut
      {"\"Phone\"\n\n", 0, "From text", junk},                   // more than one line break
      {"\"Pho\\nne\"\n", 0, "From text", junk},                  // a line break inside
      {"[\"Phone\"]\n", 0, "From text", junk},                   // not a string
      {"\"\"\n", 0, "From text", ""},                            // an empty value: the text
      {"Could not extract value, error: No value at that key path\n", 1, "From text", ""},
  };
  // clang-format on
  for (const auto& r : rows) {
    tools.add("plutil", r.out, r.status);
    // The "?" appears only if an error comes back, and no row expects it, so an error for the XML
    // list fails the test.
    EXPECT_EQ(plist_text_value(p.string(), "Device Name").value_or("?"), r.from_xml) << r.out;
    const auto b = plist_text_value(binary.string(), "Device Name");
    // Keeps two outcomes apart: an empty value when plutil refuses with status 1 for want of the
    // key, and an error, spelled out as a sentence, when its answer cannot be read.
    EXPECT_EQ(b ? *b : couldnt_check(b.error()), r.from_binary) << r.out;
  }
  // The "-o -" pair sends the result to standard output; without it plutil would write the
  // extracted json over the list itself.
  EXPECT_EQ(tools.calls("plutil").back().argv,
            (std::vector<std::string>{"-extract", "Device Name", "json", "-o", "-", binary.string()}));
}

TEST(IosBackups, ListsFoldersLargestFirst) {
  TempHome home;
  FakeTools tools;
  test::ProgressGuard guard;
  const std::string root = "Library/Application Support/MobileSync/Backup/";
  // A plain file beside the backup folders must not become an entry, which the count of three
  // below checks.
  home.file(root + "plain-file", "x");
  home.file(
      root + "one/Info.plist",
      xml("<key>Device Name</key><string>Phone</string><key>Last Backup Date</key><date>2024-01-01T00:00:00Z</date>"));
  home.file(root + "one/Manifest.plist", xml("<key>IsEncrypted</key><true/>"));
  home.file(root + "one/data", std::string(3000, 'd'));
  // This folder has no Info.plist, so it shows the defaults: device "iOS device" and an empty
  // date. The string "True" still counts as encrypted despite its capital letter.
  home.file(root + "two/Manifest.plist", xml("<key>IsEncrypted</key><string>True</string>"));
  home.file(root + "two/data", std::string(5000, 'd'));
  test::TempDir elsewhere("elsewhere");
  test::write_file(elsewhere.path() / "Manifest.plist", xml("<key>IsEncrypted</key><string>yes</string>"));
  // A link to a folder is listed as a backup under the link's own path, not its target's. It holds
  // only a short Manifest.plist, so it sorts last, and its "yes" does not count as encrypted.
  fs::create_symlink(elsewhere.path(), home / (root + "linked"));
  kb::SCAN_CANCEL.store(true);  // a stop request left over from another scan
  // The listing must ignore the stop request: the full sizes checked below would come out short if
  // it cut the walk.
  auto v = list_ios_backups_impl().value();
  kb::SCAN_CANCEL.store(false);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].path, (home / (root + "two")).string());
  EXPECT_EQ(v[0].device, "iOS device");
  EXPECT_EQ(v[0].last_backup, "");
  EXPECT_TRUE(v[0].encrypted);
  // A lower bound, since the folder's Manifest.plist adds to the 5000 bytes of data.
  EXPECT_GE(v[0].size, 5000u);
  EXPECT_EQ(v[1].device, "Phone");
  EXPECT_EQ(v[1].last_backup, "2024-01-01T00:00:00Z");
  EXPECT_TRUE(v[1].encrypted);
  EXPECT_GE(v[1].size, 3000u);
  // The 3000 bytes of data plus two short lists stay under 5000, which keeps this backup second.
  EXPECT_LT(v[1].size, 5000u);
  EXPECT_EQ(v[2].path, (home / (root + "linked")).string());
  EXPECT_FALSE(v[2].encrypted);
}

// A value plutil gave no answer for is never its output: the text reading
// gives it from an XML list; from a binary one it is unknown, the device
// "iOS device" and the date the reason.
TEST(IosBackups, NoAnswerFromPlutilIsNoNameAndNoDate) {
  using namespace std::chrono_literals;
  TempHome home;
  FakeTools tools;
  // The second length, 200 ms, is the one that ends the hanging plutil, hence "0.2 s" in that
  // row's sentence.
  test::ShortDeadlines limits(100ms, 200ms, 300ms);
  const std::string info = "Library/Application Support/MobileSync/Backup/b/Info.plist";
  const std::string binary = std::string("bplist00\xd1\x01\x02", 11) + std::string(40, '\0');
  const std::string junk = "\x01\xff garbage {[< no such format\n";
  // clang-format off
  const struct {
    const char* what;
    std::function<void()> plutil;
    std::string plist, device, date;
  } rows[] = {
      {"junk, XML list", [&] { tools.add("plutil", junk); },
       xml("<key>Device Name</key><string>Phone</string><key>Last Backup Date</key><date>2024-01-01T00:00:00Z</date>"),
       "Phone", "2024-01-01T00:00:00Z"},
      {"junk, binary list", [&] { tools.add("plutil", junk); }, binary,
       "iOS device", "Couldn't check \u2014 `plutil` gave an answer that could not be read."},
      {"missing, binary list", [&] { tools.remove("plutil"); }, binary,
       "iOS device", "Couldn't check \u2014 `plutil` could not be started."},
      {"hangs, binary list", [&] { tools.add_hanging("plutil"); }, binary,
       "iOS device", "Couldn't check \u2014 `plutil` did not answer within 0.2 s."},
      // Any printable line is not the date: a name in its place is junk.
      {"a name where the date goes", [&] { tools.add("plutil", "Phone\n"); }, binary,
       "iOS device", "Couldn't check \u2014 `plutil` gave an answer that could not be read."},
      {"a date in words", [&] { tools.add("plutil", "the first of May\n"); }, binary,
       "iOS device", "Couldn't check \u2014 `plutil` gave an answer that could not be read."},
      {"each key its own answer", [&] {
         // The second argument is the key. The name is asked for as json and so comes quoted,
         // while the date is asked for raw and comes bare.
         tools.add_script("plutil", "case \"$2\" in\n  Device*) echo '\"Phone\"';;\n  *) echo 2024-01-01T00:00:00Z;;\nesac");
       }, binary, "Phone", "2024-01-01T00:00:00Z"},
      // plutil read the list and found no such key: there is none.
      {"no such key, binary list", [&] { tools.add("plutil", "", 1, "Could not extract value, error: No value\n"); },
       binary, "iOS device", ""},
  };
  // clang-format on
  for (const auto& r : rows) {
    r.plutil();
    // Every row rewrites the list of the same folder, so the listing holds one backup each time.
    home.file(info, r.plist);
    const auto v = list_ios_backups_impl().value();
    ASSERT_EQ(v.size(), 1u) << r.what;
    EXPECT_EQ(v[0].device, r.device) << r.what;
    EXPECT_EQ(v[0].last_backup, r.date) << r.what;
  }
}

// A backup folder that cannot be read is never read as none: the Backup
// folder shut fails the listing, one backup shut says so in its date.
TEST(IosBackups, ShutFoldersAreNamed) {
  if (test::running_as_root()) GTEST_SKIP() << "root reads a shut folder";
  TempHome home;
  FakeTools tools;
  const fs::path root = home / "Library/Application Support/MobileSync/Backup";
  home.file("Library/Application Support/MobileSync/Backup/b/Info.plist",
            xml("<key>Device Name</key><string>P</string>"));
  // The folder's name can still be listed through its parent, but nothing inside it can be
  // reached, so the entry stays and its date carries the reason.
  fs::permissions(root / "b", fs::perms::none);
  const auto v = list_ios_backups_impl().value();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].device, "iOS device");
  EXPECT_EQ(v[0].last_backup,
            "Couldn't check \u2014 ~/Library/Application Support/MobileSync/Backup/b/Info.plist can't be read. "
            "Keelbrix isn't allowed to look inside it.");
  // Must come before the parent is shut, because changing this folder's mode needs access through
  // the parent.
  fs::permissions(root / "b", fs::perms::owner_all);
  fs::permissions(root, fs::perms::none);
  EXPECT_EQ(test::call_text("list_ios_backups"),
            "err Couldn't read ~/Library/Application Support/MobileSync/Backup \u2014 Keelbrix isn't allowed to look "
            "inside it.");
  // Opened again because a shut folder could not be emptied when the temporary home is cleared
  // away.
  fs::permissions(root, fs::perms::owner_all);
}

TEST(IosBackups, EncryptedValues) {
  TempHome home;
  FakeTools tools;
  const std::string root = "Library/Application Support/MobileSync/Backup/";
  // Only true, in either spelling here, and 1 count as encrypted. The last row prints "true"
  // without a line break, which is taken as a cut answer and reads as not encrypted.
  const std::pair<const char*, bool> rows[] = {{"true\n", true}, {"True\n", true}, {"1\n", true},  {"yes\n", false},
                                               {"0\n", false},   {"", false},      {"true", false}};
  for (auto [value, verdict] : rows) {
    tools.add("plutil", value);
    // The file holds no XML, so the fallback finds nothing and the verdict rests on plutil's
    // answer alone.
    home.file(root + "b/Manifest.plist", "x");
    auto v = list_ios_backups_impl().value();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].encrypted, verdict) << value;
  }
  test::ScopedEnv env;
  env.unset("HOME");
  // Without HOME there is no Backup folder to look in, and the listing succeeds with no entries
  // instead of failing.
  EXPECT_TRUE(list_ios_backups_impl().value().empty());
}

}  // namespace
}  // namespace kb
