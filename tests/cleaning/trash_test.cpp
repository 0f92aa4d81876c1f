#include "cleaning/trash.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "services/progress.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

namespace fs = std::filesystem;
using test::call_text;
using test::FakeTools;
using test::ScopedEnv;
using test::sh_quote;
using test::SysRoot;
using test::TempHome;

// What the fake Finder answers to each of the three scripts. An answer is
// the text printed on success, or, for `fail`, an error on standard error
// and exit status 1.
struct Reply {
  std::string out;
  bool fail = false;
  std::string err = "Finder got an error: Application isn't running. (-600)";
  std::string run = "";  // shell text run in place of an answer
};
Reply says(std::string out) { return Reply{std::move(out), false, {}}; }
Reply fails(std::string err = "Finder got an error: Application isn't running. (-600)") {
  return Reply{{}, true, std::move(err)};
}

struct FinderFake {
  Reply count = fails();
  // The count once the empty script has run; the first count when unset.
  std::optional<Reply> count_after;
  Reply empty = says("");
  Reply size = fails();
  // Shell text run by the empty script on success (absolute paths only).
  std::string on_empty;
};

std::string reply_text(const Reply& r) {
  if (!r.run.empty()) return r.run;
  if (r.fail) return "printf '%s\\n' " + sh_quote(r.err) + " >&2; exit 1";
  return "printf '%s\\n' " + sh_quote(r.out) + "; exit 0";
}

// Installs `osascript` answering the Finder scripts; the empty script leaves
// a marker so that later counts give count_after.
void install_finder(FakeTools& tools, const FinderFake& f) {
  const std::string marker = sh_quote((tools.dir() / "emptied").string());
  std::string body = "case \"$2\" in\n";
  body += "*'count items in trash'*)\n";
  body += "  if [ -f " + marker + " ]; then " + reply_text(f.count_after.value_or(f.count)) + "; fi\n";
  body += "  " + reply_text(f.count) + " ;;\n";
  body += "*'empty the trash'*)\n";
  if (!f.empty.fail) body += "  : > " + marker + "\n  " + f.on_empty + "\n";
  body += "  " + reply_text(f.empty) + " ;;\n";
  // The size script spans several lines, which the call log cannot hold:
  // it is kept in a file of its own.
  body += "*) printf '%s' \"$2\" > " + sh_quote((tools.dir() / "size-script").string()) + "\n  " + reply_text(f.size) +
          " ;;\n";
  body += "esac\n";
  tools.add_script("osascript", body);
}

std::vector<std::string> scripts_run(const FakeTools& tools) {
  std::vector<std::string> out;
  for (const auto& c : tools.calls("osascript")) {
    EXPECT_EQ(c.argv.size(), 2u);
    if (c.argv.size() == 2) {
      EXPECT_EQ(c.argv[0], "-e");
      out.push_back(c.argv[1]);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reading Finder's numbers

TEST(FinderNumbers, CountAndSizeTexts) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> count;
    std::optional<std::uint64_t> size;
  };
  // clang-format off
  const Case cases[] = {
      {"12345", 12345, 12345},
      {"+7", 7, 7},
      {"0", 0, 0},
      {"18446744073709551615", 18446744073709551615ull, 18446744073709551615ull},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-3", std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt},
      {" 12", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      // AppleScript writes sums past its integer range as reals: a size
      // still reads as the whole bytes, a count never does.
      {"1.5E+9", std::nullopt, 1500000000},
      {"2.147483648E+9", std::nullopt, 2147483648},
      {"1234.5", std::nullopt, 1235},
      {"1.0e3", std::nullopt, 1000},
      {"1.5E-3", std::nullopt, 0},
      {"1.", std::nullopt, std::nullopt},
      {".5", std::nullopt, std::nullopt},
      {"1E", std::nullopt, std::nullopt},
      {"-1.5E+9", std::nullopt, std::nullopt},
      {"1.9E+19", std::nullopt, std::nullopt},
      {"missing value", std::nullopt, std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(parse_finder_count(c.text), c.count) << c.text;
    EXPECT_EQ(parse_finder_size(c.text), c.size) << c.text;
  }
}

TEST(TrashSize, AsFinderReportsIt) {
  TempHome home;
  FakeTools tools;
  // clang-format off
  const std::pair<Reply, const char*> cases[] = {
      {says("12345"), "ok 12345"},
      {says("+7"), "ok 7"},
      {says("1.5E+9"), "ok 1500000000"},
      // No number is no answer, never a 0 that reads as an empty Trash.
      {says("oops"), "err Couldn't check \u2014 Finder did not say how large the Trash is."},
      {fails(), "err Couldn't check \u2014 Finder got an error: Application isn't running. (-600)"},
      {fails(""), "err Couldn't check \u2014 Finder did not say how large the Trash is."},
      // osascript ends its result with a line break: without it the number was cut.
      {Reply{.out = "", .fail = false, .err = "", .run = "printf 120; exit 0"}, "err Couldn't check \u2014 `osascript` gave an answer that could not be read."},
      {Reply{.out = "", .fail = false, .err = "", .run = "printf '\\n'; exit 0"}, "err Couldn't check \u2014 Finder did not say how large the Trash is."},
  };
  // clang-format on
  for (const auto& [reply, want] : cases) {
    FinderFake f;
    f.size = reply;
    install_finder(tools, f);
    EXPECT_EQ(call_text("trash_size"), want) << reply.out;
  }
  EXPECT_EQ(test::read_file(tools.dir() / "size-script"),
            "tell application \"Finder\"\nset s to 0\nrepeat with i in (get items of trash)\ntry\n"
            "set s to s + (size of i)\nend try\nend repeat\nreturn s\nend tell");
}

// ---------------------------------------------------------------------------
// trash_info

TEST(TrashInfo, FinderCountWithMeasuredSize) {
  TempHome home;
  FakeTools tools;
  home.file(".Trash/.DS_Store", std::string(321, 'x'));
  FinderFake f;
  f.count = says("0");
  install_finder(tools, f);
  EXPECT_EQ(call_text("trash_info"), R"(ok {"available":true,"size":321,"count":0})");
  EXPECT_EQ(scripts_run(tools), std::vector<std::string>{"tell application \"Finder\" to count items in trash"});
}

TEST(TrashInfo, FinderCountWithoutTrashFolder) {
  TempHome home;
  FakeTools tools;
  FinderFake f;
  f.count = says("5");
  install_finder(tools, f);
  EXPECT_EQ(call_text("trash_info"), R"(ok {"available":true,"size":0,"count":5})");
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_EQ(call_text("trash_info"), R"(ok {"available":true,"size":0,"count":5})");
}

TEST(TrashInfo, WalksTheFolderWhenFinderCannotBeAsked) {
  TempHome home;
  FakeTools tools;
  install_finder(tools, FinderFake{});
  home.file(".Trash/.hidden", "12");
  home.file(".Trash/report.pdf", "12345");
  home.file(".Trash/Old Project/a/b.txt", "1234567");
  // The fallback walk is not the measuring walk: cloud folders count too,
  // and a link inside adds nothing.
  home.file(".Trash/Old Project/CloudStorage/c", "123");
  fs::create_symlink(home / ".Trash/report.pdf", home / ".Trash/link");
  EXPECT_EQ(call_text("trash_info"), R"(ok {"available":true,"size":17,"count":4})");
}

// Without Finder's count a walk that finds nothing cannot tell an empty
// Trash from one kept private: the answer says why it could not be checked,
// and the summaries read the Trash as unavailable.
TEST(TrashInfo, CouldNotCheckWithoutFinderAndItems) {
  TempHome home;
  FakeTools tools;
  install_finder(tools, FinderFake{});
  const std::string why = "err Couldn't check \u2014 Finder got an error: Application isn't running. (-600)";
  EXPECT_EQ(call_text("trash_info"), why);
  home.dir(".Trash");
  EXPECT_EQ(call_text("trash_info"), why);
  const TrashInfo summary = trash_info_impl();
  EXPECT_FALSE(summary.available);
  EXPECT_EQ(summary.count, 0u);
  tools.remove("osascript");
  EXPECT_EQ(call_text("trash_info"), "err Couldn't check \u2014 `osascript` could not be started.");
  home.file(".Trash/x", "1");
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_EQ(call_text("trash_info"), "err Couldn't check \u2014 `osascript` could not be started.");
}

// ---------------------------------------------------------------------------
// trash_items

std::vector<std::string> listing_order(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

TEST(TrashItems, LargestHundredVisibleItems) {
  TempHome home;
  SysRoot root;
  for (int i = 1; i <= 150; ++i) home.file(".Trash/f" + std::to_string(i), std::string(i * 10, 'x'));
  home.file(".Trash/.hidden", std::string(100000, 'x'));
  auto items = *trash_items_impl();
  ASSERT_EQ(items.size(), 100u);
  EXPECT_EQ(items.front().name, "f150");
  EXPECT_EQ(items.front().path, (home / ".Trash/f150").string());
  EXPECT_EQ(items.front().size, 1500u);
  EXPECT_EQ(items.front().location, "This Mac");
  EXPECT_EQ(items.back().name, "f51");
  for (const auto& it : items) EXPECT_NE(it.name, ".hidden");
}

TEST(TrashItems, VolumesFoldersAndEqualSizes) {
  TempHome home;
  SysRoot root;
  const std::string uid = std::to_string(::getuid());
  home.file(".Trash/Photos/a.jpg", "1234");
  home.file(".Trash/Photos/sub/b.jpg", "123456");
  for (const char* n : {"e1", "e2", "e3"}) home.file(std::string(".Trash/") + n, "12345");
  root.file("/Volumes/Backup/.Trashes/" + uid + "/disk.img", "12345");
  root.file("/Volumes/Backup/.Trashes/" + uid + "/.hidden", "123456789012");
  root.file("/Volumes/Backup/.Trashes/999999/other-user", "123456789012345");
  root.file("/Volumes/NoTrash/file", "123456789012345");
  root.dir("/Volumes/Empty/.Trashes/" + uid);

  std::string want = "ok [";
  want += R"({"name":"Photos","path":")" + (home / ".Trash/Photos").string() + R"(","size":10,"location":"This Mac"})";
  for (const auto& n : listing_order(home / ".Trash")) {
    if (n == "Photos") continue;
    want +=
        R"(,{"name":")" + n + R"(","path":")" + (home / ".Trash" / n).string() + R"(","size":5,"location":"This Mac"})";
  }
  want += R"(,{"name":"disk.img","path":")" + root.at("/Volumes/Backup/.Trashes/" + uid + "/disk.img").string() +
          R"(","size":5,"location":"Backup"}])";
  EXPECT_EQ(call_text("trash_items"), want);
}

TEST(TrashItems, OnlyVolumesWithoutHome) {
  SysRoot root;
  ScopedEnv env;
  env.unset("HOME");
  const std::string uid = std::to_string(::getuid());
  root.file("/Volumes/Backup/.Trashes/" + uid + "/old", "123");
  auto items = *trash_items_impl();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].location, "Backup");
  EXPECT_EQ(items[0].size, 3u);
}

TEST(TrashItems, NamesThatAreNotUtf8) {
  TempHome home;
  SysRoot root;
  home.file(".Trash/bad\xff.txt", "12");
  auto items = *trash_items_impl();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "bad\xEF\xBF\xBD.txt");
  EXPECT_EQ(items[0].path, (home / ".Trash").string() + "/bad\xEF\xBF\xBD.txt");
}

// A shut ~/.Trash is never an empty Trash: with nothing else to list the
// answer is the error; a folder shut inside an item, or a Trash of a volume,
// is a row of its own after the items, and the item's short size stands.
TEST(TrashItems, ShutFoldersAreNamed) {
  if (test::running_as_root()) GTEST_SKIP() << "root reads shut folders";
  TempHome home;
  SysRoot root;
  const std::string uid = std::to_string(::getuid());
  home.file(".Trash/Project/a.txt", "1234");
  home.file(".Trash/Project/locked/b.txt", "123456");
  root.file("/Volumes/Backup/.Trashes/" + uid + "/disk.img", "12345");
  const fs::path locked = home / ".Trash/Project/locked";
  const std::string shut = " can't be read. Keelbrix isn't allowed to look inside it.";
  fs::permissions(locked, fs::perms::none);
  std::string want = "ok [";
  want += R"({"name":"disk.img","path":")" + root.at("/Volumes/Backup/.Trashes/" + uid + "/disk.img").string() +
          R"(","size":5,"location":"Backup"})";
  want +=
      R"(,{"name":"Project","path":")" + (home / ".Trash/Project").string() + R"(","size":4,"location":"This Mac"})";
  want += R"(,{"name":"Couldn't check — ~/.Trash/Project/locked)" + shut + R"(","path":")" + locked.string() +
          R"(","size":0,"location":"This Mac"}])";
  EXPECT_EQ(call_text("trash_items"), want);
  fs::permissions(locked, fs::perms::owner_all);

  fs::permissions(home / ".Trash", fs::perms::none);
  want = "ok [";
  want += R"({"name":"disk.img","path":")" + root.at("/Volumes/Backup/.Trashes/" + uid + "/disk.img").string() +
          R"(","size":5,"location":"Backup"})";
  want += R"(,{"name":"Couldn't check — ~/.Trash)" + shut + R"(","path":")" + (home / ".Trash").string() +
          R"(","size":0,"location":"This Mac"}])";
  EXPECT_EQ(call_text("trash_items"), want);
  fs::remove_all(root.at("/Volumes/Backup"));
  EXPECT_EQ(call_text("trash_items"), "err Couldn't read ~/.Trash \u2014 Keelbrix isn't allowed to look inside it.");
  fs::permissions(home / ".Trash", fs::perms::owner_all);
}

// A size over folders that could not all be read is 0 (the page then asks
// Finder), with the places named for the summaries, never a short size.
TEST(TrashInfo, ShutFoldersMeasureNoShortSize) {
  if (test::running_as_root()) GTEST_SKIP() << "root reads shut folders";
  TempHome home;
  FakeTools tools;
  home.file(".Trash/a.txt", "1234");
  home.file(".Trash/locked/b.txt", "123456");
  const fs::path locked = home / ".Trash/locked";
  fs::permissions(locked, fs::perms::none);
  FinderFake f;
  f.count = says("2");
  install_finder(tools, f);
  EXPECT_EQ(call_text("trash_info"), R"(ok {"available":true,"size":0,"count":2})");
  const TrashInfo counted = trash_info_impl();
  EXPECT_EQ(counted.unmeasured,
            "Couldn't check \u2014 ~/.Trash/locked can't be read. Keelbrix isn't allowed to look inside it.");
  install_finder(tools, FinderFake{});
  EXPECT_EQ(call_text("trash_info"), R"(ok {"available":true,"size":0,"count":2})");
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(call_text("trash_info"), R"(ok {"available":true,"size":10,"count":2})");
  EXPECT_EQ(trash_info_impl().unmeasured, std::nullopt);
}

// A ~/.Trash that cannot be listed beside a Finder count of none is no empty
// Trash: the answer is the error. A count of items stands, its size 0 (the
// page then asks Finder), the place named for the summaries.
TEST(TrashInfo, AShutTrashIsNoEmptyTrash) {
  if (test::running_as_root()) GTEST_SKIP() << "root reads shut folders";
  TempHome home;
  FakeTools tools;
  home.file(".Trash/a.txt", "1234");
  fs::permissions(home / ".Trash", fs::perms::none);
  FinderFake f;
  f.count = says("0");
  install_finder(tools, f);
  EXPECT_EQ(call_text("trash_info"), "err Couldn't read ~/.Trash \u2014 Keelbrix isn't allowed to look inside it.");
  f.count = says("3");
  install_finder(tools, f);
  EXPECT_EQ(call_text("trash_info"), R"(ok {"available":true,"size":0,"count":3})");
  EXPECT_EQ(trash_info_impl().unmeasured,
            "Couldn't check \u2014 ~/.Trash can't be read. Keelbrix isn't allowed to look inside it.");
  // A count cut in the middle is no count: the walk cannot see in either.
  f.count = Reply{.out = "", .fail = false, .err = "", .run = "printf 3; exit 0"};
  install_finder(tools, f);
  EXPECT_EQ(call_text("trash_info"), "err Couldn't check \u2014 `osascript` gave an answer that could not be read.");
  fs::permissions(home / ".Trash", fs::perms::owner_all);
}

// ---------------------------------------------------------------------------
// empty_trash

// With ~/.Trash shut the bytes freed are Finder's totals; without them the
// emptied Trash says that its space could not be measured, never "0 B".
TEST(EmptyTrash, AShutTrashIsMeasuredByFinder) {
  if (test::running_as_root()) GTEST_SKIP() << "root reads shut folders";
  TempHome home;
  FakeTools tools;
  home.file(".Trash/a.txt", "1234");
  fs::permissions(home / ".Trash", fs::perms::none);
  FinderFake f;
  f.count = says("0");
  install_finder(tools, f);
  EXPECT_EQ(call_text("empty_trash"), "err Couldn't read ~/.Trash \u2014 Keelbrix isn't allowed to look inside it.");

  f.count = says("2");
  f.count_after = says("0");
  f.size = says("5000");
  install_finder(tools, f);
  EXPECT_EQ(call_text("empty_trash"), "ok 5000");
  fs::remove(tools.dir() / "emptied");

  f.size = fails();
  install_finder(tools, f);
  EXPECT_EQ(call_text("empty_trash"), "err " + std::string(kCouldntCheckFreed) +
                                          "~/.Trash can't be read. Keelbrix isn't allowed to look inside it.");
  EXPECT_TRUE(fs::exists(tools.dir() / "emptied"));
  fs::remove(tools.dir() / "emptied");
  fs::permissions(home / ".Trash", fs::perms::owner_all);

  // A folder shut inside ~/.Trash would make the figure short: Finder's
  // totals again, before and after (one item stayed).
  home.file(".Trash/locked/b", std::string(50, 'x'));
  fs::permissions(home / ".Trash/locked", fs::perms::none);
  f.count_after = says("1");
  f.size = Reply{.out = "",
                 .fail = false,
                 .err = "",
                 .run = "if [ -f " + sh_quote((tools.dir() / "emptied").string()) +
                        " ]; then echo 700; else echo 5000; fi; exit 0"};
  install_finder(tools, f);
  EXPECT_EQ(call_text("empty_trash"), "ok 4300");
  fs::permissions(home / ".Trash/locked", fs::perms::owner_all);
}

TEST(EmptyTrash, NothingToEmptyAsksFinderNothingMore) {
  TempHome home;
  FakeTools tools;
  home.file(".Trash/x", "12345");
  FinderFake f;
  f.count = says("0");
  install_finder(tools, f);
  EXPECT_EQ(call_text("empty_trash"), "ok 0");
  for (const auto& s : scripts_run(tools)) EXPECT_EQ(s, kFinderCountScript);
  EXPECT_TRUE(fs::exists(home / ".Trash/x"));
}

// A count Finder refuses or leaves out is an error, never "0 bytes freed":
// the items are all still there.
TEST(EmptyTrash, ARefusedCountIsAnError) {
  TempHome home;
  FakeTools tools;
  home.file(".Trash/x", "12345");
  const std::string silent = "err Couldn't empty the Trash: " + std::string(kFinderSilentMessage);
  // clang-format off
  const std::pair<Reply, std::string> cases[] = {
      {fails("execution error: Not authorized to send Apple events to Finder. (-1743)"),
       "err " + std::string(kFinderPermissionMessage)},
      {fails(), "err Couldn't empty the Trash: Finder got an error: Application isn't running. (-600)"},
      {fails(""), silent},
      {says("many"), silent},
      {says(""), silent},
  };
  // clang-format on
  for (const auto& [count, want] : cases) {
    FinderFake f;
    f.count = count;
    install_finder(tools, f);
    EXPECT_EQ(call_text("empty_trash"), want) << count.out << count.err;
  }
  for (const auto& s : scripts_run(tools)) EXPECT_EQ(s, kFinderCountScript);
  EXPECT_TRUE(fs::exists(home / ".Trash/x"));

  // No osascript at all: named, not the system's error text.
  tools.remove("osascript");
  EXPECT_EQ(call_text("empty_trash"), "err Couldn't empty the Trash: `osascript` could not be started.");
}

TEST(EmptyTrash, FailuresOfTheEmptyScript) {
  TempHome home;
  FakeTools tools;
  // clang-format off
  const std::pair<std::string, std::string> cases[] = {
      {"execution error: Not authorized to send Apple events to Finder. (-1743)",
       std::string(kFinderPermissionMessage)},
      {"Finder got an error: nOT aLLoWeD", std::string(kFinderPermissionMessage)},
      {"error -1743", std::string(kFinderPermissionMessage)},
      {"Finder got an error: The operation can't be completed. (-8003)",
       "Couldn't empty the Trash: Finder got an error: The operation can't be completed. (-8003)"},
      // Its own words, not the count's.
      {"", "Couldn't empty the Trash: Finder gave no reason."},
  };
  // clang-format on
  for (const auto& [err, want] : cases) {
    FinderFake f;
    f.count = says("3");
    f.empty = fails(err);
    install_finder(tools, f);
    EXPECT_EQ(call_text("empty_trash"), "err " + want) << err;
  }
}

TEST(EmptyTrash, ItemsThatStayAreReported) {
  TempHome home;
  FakeTools tools;
  for (const char* after : {"3", "4"}) {
    FinderFake f;
    f.count = says("3");
    f.count_after = says(after);
    install_finder(tools, f);
    EXPECT_EQ(call_text("empty_trash"), "err " + std::string(kTrashNotEmptiedMessage)) << after;
    fs::remove(tools.dir() / "emptied");
  }
}

TEST(EmptyTrash, AnswersTheBytesThatLeft) {
  TempHome home;
  FakeTools tools;
  const std::string trash = (home / ".Trash").string();
  for (const Reply& after : {says("0"), says("+1")}) {
    home.file(".Trash/a", std::string(1000, 'x'));
    home.file(".Trash/dir/b", std::string(234, 'x'));
    FinderFake f;
    f.count = says("2");
    f.count_after = after;
    f.on_empty = "/bin/rm -rf " + sh_quote(trash) + "/*";
    install_finder(tools, f);
    const auto ticks = SCAN_COUNT.load();
    EXPECT_EQ(call_text("empty_trash"), "ok 1234");
    // The measurement before emptying is the page's progress.
    EXPECT_EQ(SCAN_COUNT.load() - ticks, 2u);
    fs::remove(tools.dir() / "emptied");
  }
  auto run = scripts_run(tools);
  ASSERT_EQ(run.size(), 6u);
  EXPECT_EQ(run[1], "tell application \"Finder\" to empty the trash");
}

// Only a smaller count shows that the Trash emptied: an empty script that
// returned without emptying and a count after it that gives no answer is an
// error, never "0 B freed".
TEST(EmptyTrash, ACountAfterwardsThatGivesNoAnswerIsAnError) {
  TempHome home;
  FakeTools tools;
  test::ShortDeadlines limits(std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::seconds(2));
  home.file(".Trash/a", "12345");
  home.file(".Trash/b", "678");
  tools.add_hanging("finder-hangs");
  const std::string hang = "exec " + sh_quote((tools.dir() / "finder-hangs").string());
  const std::string cant = "err " + std::string(kCouldntCheckEmptied);
  // clang-format off
  const std::pair<Reply, std::string> cases[] = {
      {Reply{.out = "", .fail = false, .err = "", .run = hang}, cant + "`osascript` did not answer within 1 s."},
      {says("many"), cant + std::string(kFinderSilentMessage)},
      {fails(), cant + "Finder got an error: Application isn't running. (-600)"},
  };
  // clang-format on
  for (const auto& [after, want] : cases) {
    FinderFake f;
    f.count = says("2");
    f.count_after = after;
    install_finder(tools, f);
    EXPECT_EQ(call_text("empty_trash"), want);
    fs::remove(tools.dir() / "emptied");
  }
  EXPECT_TRUE(fs::exists(home / ".Trash/a"));
}

TEST(EmptyTrash, LockedLeftoversAreNotCountedAsFreed) {
  TempHome home;
  FakeTools tools;
  const std::string trash = (home / ".Trash").string();
  home.file(".Trash/gone", std::string(1000, 'x'));
  home.file(".Trash/locked", std::string(300, 'x'));
  FinderFake f;
  f.count = says("2");
  f.count_after = says("1");
  f.on_empty = "/bin/rm -f " + sh_quote(trash + "/gone");
  install_finder(tools, f);
  EXPECT_EQ(call_text("empty_trash"), "ok 1000");
}

TEST(EmptyTrash, WithoutHomeEmptiesThroughFinder) {
  TempHome home;
  FakeTools tools;
  FinderFake f;
  f.count = says("4");
  f.count_after = says("0");
  install_finder(tools, f);
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_EQ(call_text("empty_trash"), "ok 0");
  EXPECT_EQ(scripts_run(tools).size(), 3u);
}

// ---------------------------------------------------------------------------
// Finder's automatic emptying

TEST(AutoEmptyTrash, Status) {
  TempHome home;
  FakeTools tools;
  struct Case {
    const char* out;
    int status;
    const char* err;
    const char* want;
  };
  // clang-format off
  const Case cases[] = {
      {"1\n", 0, "", "ok true"},
      {"  1 ", 0, "", "ok true"},
      {"0\n", 0, "", "ok false"},
      {"", 1,
       "The domain/default pair of (com.apple.finder, FXRemoveOldTrashItems) does not exist\n",
       "ok false"},
      // Neither on, off nor "not set": no reading, never a plain off.
      {"true\n", 0, "", "err Couldn't check \u2014 `defaults` did not say whether it is on."},
      {"", 0, "", "err Couldn't check \u2014 `defaults` did not say whether it is on."},
      {"", 1, "Segmentation fault\n", "err Couldn't check \u2014 `defaults` did not say whether it is on."},
  };
  // clang-format on
  for (const auto& c : cases) {
    tools.add("defaults", c.out, c.status, c.err);
    EXPECT_EQ(call_text("auto_empty_trash_status"), c.want) << c.out;
  }
  const auto calls = tools.calls("defaults");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"read", "com.apple.finder", "FXRemoveOldTrashItems"}));
  tools.remove("defaults");
  EXPECT_EQ(call_text("auto_empty_trash_status"), "err Couldn't check \u2014 `defaults` could not be started.");
}

// A defaults stand-in keeping Finder's preference in a file: a write that
// takes effect, or (writes false) one that exits 0 and changes nothing.
void fake_defaults(FakeTools& tools, const fs::path& store, bool writes = true) {
  const std::string file = sh_quote(store.string());
  tools.add_script("defaults",
                   std::string("case \"$1\" in\n") +
                       (writes ? "  write) if [ \"$5\" = true ]; then echo 1; else echo 0; fi > " + file + " ;;\n"
                               : "  write) printf 'noise' >&2 ;;\n") +
                       "  read) if [ -f " + file + " ]; then read -r v < " + file +
                       "; echo \"$v\"; else\n"
                       "    echo 'The domain/default pair of (com.apple.finder, FXRemoveOldTrashItems) does not exist'"
                       " >&2; exit 1; fi ;;\n"
                       "esac");
}

TEST(AutoEmptyTrash, Set) {
  TempHome home;
  FakeTools tools;
  const fs::path store = home.tmp() / "FXRemoveOldTrashItems";
  fake_defaults(tools, store);
  EXPECT_EQ(call_text("set_auto_empty_trash", R"({"enable":true})"),
            "ok \"macOS will now remove items from the Trash after 30 days.\"");
  EXPECT_EQ(call_text("auto_empty_trash_status"), "ok true");
  EXPECT_EQ(call_text("set_auto_empty_trash", R"({"enable":false})"), "ok \"Auto-empty Trash turned off.\"");
  // Each write is read back.
  const auto calls = tools.calls("defaults");
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].argv,
            (std::vector<std::string>{"write", "com.apple.finder", "FXRemoveOldTrashItems", "-bool", "true"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"read", "com.apple.finder", "FXRemoveOldTrashItems"}));
  EXPECT_EQ(calls[3].argv.back(), "false");
  EXPECT_EQ(calls[4].argv[0], "read");

  // A write that exits 0 and changes nothing is no update, either way.
  fake_defaults(tools, store, false);
  EXPECT_EQ(call_text("set_auto_empty_trash", R"({"enable":true})"), "err Could not update the Finder setting.");
  fs::remove(store);  // never written: off
  EXPECT_EQ(call_text("set_auto_empty_trash", R"({"enable":true})"), "err Could not update the Finder setting.");
  EXPECT_EQ(call_text("set_auto_empty_trash", R"({"enable":false})"), "ok \"Auto-empty Trash turned off.\"");
  // A write whose value cannot be read back is not taken at its word.
  tools.add("defaults");
  EXPECT_EQ(call_text("set_auto_empty_trash", R"({"enable":true})"),
            "err Couldn't check whether the Finder setting changed \u2014 `defaults` did not say whether it is on.");

  tools.add("defaults", "", 1);
  EXPECT_EQ(call_text("set_auto_empty_trash", R"({"enable":true})"), "err Could not update the Finder setting.");
  tools.remove("defaults");
  EXPECT_EQ(call_text("set_auto_empty_trash", R"({"enable":false})"), "err Could not update the Finder setting.");

  tools.add("defaults");
  const auto before = tools.calls("defaults").size();
  EXPECT_TRUE(call_text("set_auto_empty_trash", R"({"enable":"yes"})")
                  .starts_with("err invalid args `enable` for command `set_auto_empty_trash`"));
  EXPECT_TRUE(call_text("set_auto_empty_trash").starts_with("err invalid args `enable`"));
  EXPECT_EQ(tools.calls("defaults").size(), before);
}

}  // namespace
}  // namespace kb
