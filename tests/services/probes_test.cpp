/*
 * Checks the probes behind the shell commands: disk figures, access to protected folders and the
 * identifier read from an app bundle. Pure arithmetic is tested from tables of numbers, and the
 * file probes run against a temporary home or bundle built afresh for each row. The commands are
 * then called by name to check the JSON they answer. Permission tests depend on the order of their
 * steps, since each one changes what the next probe finds.
 */
#include "services/probes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "commands/table.h"
#include "services/records.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

TEST(ShellCommands, RowsOfTheTable) {
  // clang-format off
  struct Case {
    const char* name;
    Mode mode;
    std::vector<ArgSpec> args;
  } cases[] = {
      {"access_status", Mode::quick, {}},
      {"app_info", Mode::quick, {}},
      {"common_dirs", Mode::quick, {}},
      {"disk_usage", Mode::long_running, {}},
      {"log_error", Mode::quick,
       {{"context", ArgType::text, std::nullopt}, {"message", ArgType::text, std::nullopt}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // A missing row has to end the test here, because the lines below read through the pointer.
    const Command* row = command_table().find(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->mode, c.mode) << c.name;
    EXPECT_EQ(row->args, c.args) << c.name;
  }
}

TEST(DiskUsage, Arithmetic) {
  // The largest 64-bit value, at which an overflowing product is expected to stop instead of
  // wrapping round.
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  // clang-format off
  struct Case {
    // Total is frsize × blocks and free is frsize × bavail, while used is their difference, never
    // below 0. In the last row 2^32 × 2^33 = 2^65 doesn't fit, so total becomes kMax, and used is
    // taken from that.
    std::uint64_t frsize, blocks, bavail;
    std::uint64_t total, free, used;
    // Used as a share of total, rounded to a whole number with halves going up: 1 of 8 is 12.5 and
    // gives 13, while 1249 of 10000 is 12.49 and gives 12. A total of 0 gives 0 instead of
    // dividing by it.
    unsigned percent;
  } cases[] = {
      {4096, 0, 0, 0, 0, 0, 0},                      // no blocks at all
      {4096, 0, 10, 0, 40960, 0, 0},                 // free beyond total: used 0
      {1, 10, 20, 10, 20, 0, 0},
      {512, 100, 50, 51200, 25600, 25600, 50},       // exactly half
      {1, 8, 7, 8, 7, 1, 13},                        // 12.5 % rounds away from zero
      {1, 10000, 8751, 10000, 8751, 1249, 12},       // 12.49 %
      {1, 200, 199, 200, 199, 1, 1},                 // 0.5 %
      {1, 1000, 996, 1000, 996, 4, 0},               // 0.4 %
      {4096, 1000, 0, 4096000, 0, 4096000, 100},
      {4096, 244190646, 61047661, 1000204886016, 250051219456, 750153666560, 75},
      {1ull << 32, 1ull << 33, 1, kMax, 1ull << 32, kMax - (1ull << 32), 100},  // saturates
  };
  // clang-format on
  for (const auto& c : cases) {
    DiskUsage d = disk_usage_from(c.frsize, c.blocks, c.bavail);
    SCOPED_TRACE(testing::Message() << c.frsize << " x " << c.blocks << " / " << c.bavail);
    EXPECT_EQ(d.total, c.total);
    EXPECT_EQ(d.free, c.free);
    EXPECT_EQ(d.used, c.used);
    EXPECT_EQ(d.percent, c.percent);
  }
}

TEST(DiskUsage, CommandAnswersTheRootVolume) {
  Answer a = call_command("disk_usage");
  ASSERT_TRUE(a.ok) << a.body;
  // The order of the keys is checked on the raw text, because the parsed object sorts its keys and
  // would hide it.
  EXPECT_TRUE(a.body.starts_with("{\"total\":")) << a.body;
  auto j = nlohmann::json::parse(a.body);
  ASSERT_EQ(j.size(), 4u);
  auto total = j["total"].get<std::uint64_t>(), free = j["free"].get<std::uint64_t>(),
       used = j["used"].get<std::uint64_t>();
  // The figures belong to the machine running the test, so only relations between them can be
  // checked.
  EXPECT_GT(total, 0u);
  EXPECT_EQ(used, total - free);
  EXPECT_LE(j["percent"].get<unsigned>(), 100u);
}

TEST(FullDiskAccess, DatabaseOrMailFolder) {
  // clang-format off
  struct Case {
    const char* name;
    // mail_dir and mail_file put different things at the same path, so a row may set at most one
    // of them.
    bool tcc_db, mail_dir, mail_file;
    bool want;
  } cases[] = {
      {"neither", false, false, false, false},
      {"database readable", true, false, false, true},
      {"empty Mail folder", false, true, false, true},
      {"both", true, true, false, true},
      {"Mail is a file", false, false, true, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    if (c.tcc_db) home.file("Library/Application Support/com.apple.TCC/TCC.db", "SQLite format 3");
    if (c.mail_dir) home.dir("Library/Mail");
    if (c.mail_file) home.file("Library/Mail", "not a folder");
    // Either sign is enough: a database that can be read or a Mail folder that can be listed, even
    // an empty one. A plain file called Mail is no sign.
    EXPECT_EQ(full_disk_access(), c.want);
  }
}

TEST(FullDiskAccess, NoHomeMeansNoAccess) {
  TempHome home;
  // This folder alone would grant access, so the two refusals below can come only from HOME.
  home.dir("Library/Mail");
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_FALSE(full_disk_access());
  // A 0xFF byte never occurs in valid UTF-8, and no folder was created under this name either.
  env.set("HOME", home.path().string() + "\xFF");
  EXPECT_FALSE(full_disk_access());
}

TEST(FullDiskAccess, UnreadableDatabaseFallsBackToMail) {
  if (running_as_root()) GTEST_SKIP() << "permission bits do not bind root";
  TempHome home;
  auto db = home.file("Library/Application Support/com.apple.TCC/TCC.db", "x");
  ::chmod(db.c_str(), 0);
  // The database exists but can't be opened, so its presence alone doesn't count. Adding a Mail
  // folder then turns the answer to true, and locking that folder turns it back.
  EXPECT_FALSE(full_disk_access());
  auto mail = home.dir("Library/Mail");
  EXPECT_TRUE(full_disk_access());
  ::chmod(mail.c_str(), 0);
  EXPECT_FALSE(full_disk_access());
}

TEST(FullDiskAccess, AccessStatusCommand) {
  TempHome home;
  EXPECT_EQ(call_command("access_status").body, R"({"full_disk":false,"relevant":true})");
  home.dir("Library/Mail");
  // An argument the command doesn't know is passed over and doesn't make the call fail.
  Answer a = call_command("access_status", R"({"ignored":1})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, R"({"full_disk":true,"relevant":true})");
}

// { CFBundleIdentifier: " com.example.Binary\t" } in the binary format: the
// magic, a one-pair dictionary (object 0), its key and value strings, three
// one-byte offsets, then the trailer (widths 1 and 1, 3 objects, top 0,
// table at 0x37).
const std::string kBinaryInfoPlist = std::string(
                                         "bplist00"
                                         "\xD1\x01\x02"
                                         "\x5F\x10\x12"
                                         "CFBundleIdentifier"
                                         "\x5F\x10\x14"
                                         " com.example.Binary\t"
                                         "\x08\x0B\x20") +
                                     std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x03" +
                                     std::string(15, '\0') + "\x37";

// For text files the rows describe a plain search: find the first CFBundleIdentifier, even inside
// a comment, take the next closed string element and trim it. Nothing is decoded, so a&amp;b stays
// as written. The binary magic rules this search out altogether, and bytes that aren't UTF-8 give
// an empty result.
TEST(ReadBundleId, FromInfoPlistText) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  // clang-format off
  struct Case {
    const char* name;
    // A std::string and not a C string, because the binary rows contain zero bytes that would cut
    // the content short.
    std::string plist;
    std::string want;
  } cases[] = {
      {"plain", head + "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.App</string>\n</dict>",
       "com.example.App"},
      {"spaces inside the element",
       head + "<key>CFBundleIdentifier</key><string>\n   com.example.Spaced \t</string>",
       "com.example.Spaced"},
      {"Unicode white space", head + "<key>CFBundleIdentifier</key><string>\u3000\u00A0id\u2029</string>",
       "id"},
      {"value not a string: the next string element is taken",
       head + "<key>CFBundleIdentifier</key><true/>\n<key>CFBundleName</key><string>Name</string>",
       "Name"},
      {"character reference kept", head + "<key>CFBundleIdentifier</key><string>a&amp;b</string>",
       "a&amp;b"},
      {"first occurrence of the key wins",
       head + "<!-- CFBundleIdentifier --><string>first</string>"
              "<key>CFBundleIdentifier</key><string>second</string>",
       "first"},
      {"non-ASCII value", head + "<key>CFBundleIdentifier</key><string>com.\xC3\xA9t\xC3\xA9</string>",
       "com.\xC3\xA9t\xC3\xA9"},
      {"empty element", head + "<key>CFBundleIdentifier</key><string></string>", ""},
      {"no key", head + "<key>CFBundleName</key><string>Name</string>", ""},
      {"string before the key only", head + "<string>x</string><key>CFBundleIdentifier</key>", ""},
      {"element not closed", head + "<key>CFBundleIdentifier</key><string>com.example", ""},
      {"malformed binary property list: no text search",
       std::string("bplist00\xD3\x01\x02\x03", 12) + std::string(2, '\0') +
           "_\x10\x12" "CFBundleIdentifier<string>x</string>\xFF",
       ""},
      {"binary property list: its string, trimmed", kBinaryInfoPlist, "com.example.Binary"},
      {"binary magic before text: no text search",
       "bplist00" + head + "<key>CFBundleIdentifier</key><string>x</string>", ""},
      {"not UTF-8", head + "<key>CFBundleIdentifier</key><string>com.\xE9</string>", ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path() / "X.app/Contents/Info.plist", c.plist);
    EXPECT_EQ(read_bundle_id((dir.path() / "X.app").string()), c.want);
  }
}

TEST(ReadBundleId, NoReadableFile) {
  TempDir dir;
  // No bundle, a folder in place of the file and a pipe all give the same empty string, so callers
  // can't tell these apart.
  EXPECT_EQ(read_bundle_id((dir.path() / "Missing.app").string()), "");
  make_dir(dir.path() / "Dir.app/Contents/Info.plist");
  EXPECT_EQ(read_bundle_id((dir.path() / "Dir.app").string()), "");
  // A pipe in place of the file must not block the reader.
  make_dir(dir.path() / "Fifo.app/Contents");
  // Opening a pipe for reading normally waits until someone opens it for writing, and nobody does
  // here, so a plain blocking open would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "Fifo.app/Contents/Info.plist").c_str(), 0644), 0);
  EXPECT_EQ(read_bundle_id((dir.path() / "Fifo.app").string()), "");
}

}  // namespace
}  // namespace kb
