/*
 * Fills a temporary home with files of chosen size and age, puts fake xattr and mdls in place, and
 * compares what the downloads list and the quarantine scan report. xattr tells whether a file
 * carries a mark and which agent set it; mdls tells where the file came from. The scans take the
 * current time as an argument, so a test passes the same clock reading to aged and to the scan.
 * The fakes' call logs show which files were asked about, which proves the caps, the shared
 * deadline and the skipped lookups.
 */
#include "protection/downloads.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/time.h"
#include "services/process.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

constexpr std::uint64_t kDay = 86'400;

// A file of the given size, last modified days_ago days (plus an hour)
// before now.
fs::path aged(const fs::path& p, std::size_t size, std::uint64_t days_ago, std::uint64_t now) {
  // The write has to come before the time is set, since writing would move the modification time
  // back to the present.
  write_file(p, std::string(size, 'x'));
  // The extra hour keeps the age clear of a day boundary. For 10 days it is 10 * 86,400 + 3,600 =
  // 867,600 seconds, still 10 whole days even if the clock moves on a little. The two entries are
  // the access and the modification time.
  const timeval t[2] = {{static_cast<time_t>(now - days_ago * kDay - 3600), 0},
                        {static_cast<time_t>(now - days_ago * kDay - 3600), 0}};
  ::utimes(p.c_str(), t);
  return p;
}

// xattr answers the quarantine mark for names holding "Q" (three fields,
// or two for names holding "Q2"); mdls answers an address for every path.
void quarantine_fakes(FakeTools& tools) {
  tools.add_script("xattr",
                   "for a in \"$@\"; do p=\"$a\"; done\n"
                   "case \"${p##*/}\" in\n"
                   "  *Q2*) printf '0081;5f0c;;\\n';;\n"
                   "  *Q*) [ \"$1\" = -p ] && printf '0081;5f0c;Safari ;ABC\\n' || printf 'com.apple.quarantine\\n';;\n"
                   "  *) if [ \"$1\" = -p ]; then printf 'xattr: %s: No such xattr: com.apple.quarantine\\n' \"$p\" "
                   ">&2; exit 1; fi;;\n"
                   "esac");
  tools.add_script(
      "mdls",
      "for a in \"$@\"; do p=\"$a\"; done\n"
      "printf 'kMDItemWhereFroms = (\\n    \"https://dl.example.com/%s\",\\n    \"https://example.com/\"\\n)\\n' "
      "\"${p##*/}\"");
}

TEST(RecentDownloads, ListingRules) {
  TempHome home;
  FakeTools tools;
  quarantine_fakes(tools);
  const std::uint64_t now = unix_seconds();
  const fs::path d = home / "Downloads";
  aged(d / "Q report.pdf", 10, 10, now);
  // Same mark and size as the report above, but at 31 days it is dropped, while the disk image
  // below stays at 365 days.
  aged(d / "Q old.pdf", 10, 31, now);
  aged(d / "Q old.dmg", 500, 365, now);
  aged(d / "mine.sh", 20, 2, now);
  aged(d / "Q2 two.txt", 30, 2, now);
  aged(d / "Q SETUP.PKG", 40, 2, now);
  aged(d / "Q noext", 5, 0, now);
  // Neither marked nor risky by its extension, so it is asked about and then left out.
  aged(d / "plain.txt", 5, 0, now);
  // A hidden name is passed over before xattr runs, whatever mark it would have.
  aged(d / ".Q hidden.dmg", 5, 0, now);
  // An app bundle is a folder; its expected size of 70 is that of the file inside.
  write_file(d / "Q X.app/Contents/MacOS/x", std::string(70, 'y'));

  auto items = recent_downloads_at(now).value();
  std::vector<std::string> names;
  for (auto& i : items) names.push_back(i.name);
  // Newest day first, and within a day the larger size first: on day 2 the sizes run 40, 30, 20.
  EXPECT_EQ(names, (std::vector<std::string>{"Q X.app", "Q noext", "Q SETUP.PKG", "Q2 two.txt", "mine.sh",
                                             "Q report.pdf", "Q old.dmg"}));
  const std::string dl = d.string();
  EXPECT_EQ(items[0],
            (DownloadItem{"Q X.app", dl + "/Q X.app", "Safari", "https://dl.example.com/Q", 70, "app", true, 0}));
  EXPECT_EQ(items[1].kind, "file");
  EXPECT_EQ(items[2].kind, "pkg");
  EXPECT_TRUE(items[2].risky);
  EXPECT_EQ(items[3].source, "");  // no agent named
  EXPECT_EQ(items[4].source, "");  // no mark, risky by its extension
  EXPECT_EQ(items[4].origin, "https://dl.example.com/mine.sh");
  EXPECT_EQ(items[5], (DownloadItem{"Q report.pdf", dl + "/Q report.pdf", "Safari", "https://dl.example.com/Q", 10,
                                    "pdf", false, 10}));
  EXPECT_EQ(items[6].days, 365u);
  // Ten entries were made and the hidden one is not asked about, which leaves nine.
  EXPECT_EQ(tools.calls("xattr").size(), 9u);  // every visible entry
  // Origins are looked up only for the seven entries that made the list.
  EXPECT_EQ(tools.calls("mdls").size(), 7u);
  EXPECT_EQ(tools.calls("mdls")[0].argv, (std::vector<std::string>{"-name", "kMDItemWhereFroms", dl + "/Q X.app"}));
}

// A mark's agent is its third field trimmed of white space, tabs too; a
// mark holding another control character is no mark.
TEST(RecentDownloads, MarksAreTrimmedAndJunkIsNoMark) {
  TempHome home;
  FakeTools tools;
  // clang-format off
  const struct {
    const char* name;
    std::string mark;
    std::string source;
  } cases[] = {
      {"tab.pdf", "0081;5f0c;\tSafari\t;ABC", "Safari"},
      {"inner.pdf", "0081;5f0c;Safari\tHelper;ABC", "Safari\tHelper"},
      {"bell.pdf", "0081;5f0c;Saf\aari;ABC", couldnt_check(kXattrMarkUnreadable)},
      {"junk.pdf", "\x01\xff garbage {[< no such format", couldnt_check(kXattrMarkUnreadable)},
  };
  // clang-format on
  std::string body = "for a in \"$@\"; do p=\"$a\"; done\ncase \"${p##*/}\" in\n";
  // The fake script gets one case branch for each row, so a single scan covers them all.
  const std::uint64_t now = unix_seconds();
  for (const auto& c : cases) {
    aged(home / "Downloads" / c.name, 10, 1, now);
    // Quoting carries tabs and control bytes through the shell unchanged, and the mark is an
    // argument of printf, not its format, so nothing in it is expanded.
    body += "  " + sh_quote(c.name) + ") printf '%s\\n' " + sh_quote(c.mark) + ";;\n";
  }
  tools.add_script("xattr", body + "esac");
  tools.add("mdls");
  const auto items = recent_downloads_at(now).value();
  // A pdf is not risky by its extension, so bell.pdf and junk.pdf are listed only because an
  // unreadable mark keeps an entry in.
  ASSERT_EQ(items.size(), std::size(cases));
  for (const auto& c : cases) {
    // The files share one size and one age, so rows are matched by name and not by position.
    const auto it = std::find_if(items.begin(), items.end(), [&](const DownloadItem& i) { return i.name == c.name; });
    ASSERT_NE(it, items.end()) << c.name;
    EXPECT_EQ(it->source, c.source) << c.name;
  }
}

// One deadline for the whole call: once a hung xattr has spent it, the
// origins are not asked for at all.
TEST(RecentDownloads, EveryRunSharesOneDeadline) {
  TempHome home;
  FakeTools tools;
  ShortDeadlines limits(std::chrono::milliseconds(200), std::chrono::milliseconds(200), std::chrono::milliseconds(200));
  tools.add_hanging("xattr");
  // This fake would answer at once, so its empty call log below means that it was not asked, not
  // that it was slow.
  tools.add("mdls", "kMDItemWhereFroms = (\n    \"https://dl.example.com/x\"\n)\n");
  const std::uint64_t now = unix_seconds();
  aged(home / "Downloads/setup.dmg", 10, 0, now);
  aged(home / "Downloads/tool.pkg", 10, 0, now);
  const auto items = recent_downloads_at(now).value();
  ASSERT_EQ(items.size(), 2u);
  for (const auto& i : items) {
    // Both files carry xattr's timeout as their source, though the 200 ms are spent once for the
    // two together.
    EXPECT_EQ(i.source, couldnt_check(deadline_text("xattr", std::chrono::milliseconds(200)))) << i.name;
    EXPECT_TRUE(i.origin.starts_with(kCouldntCheck)) << i.origin;
  }
  EXPECT_TRUE(tools.calls("mdls").empty());
}

TEST(RecentDownloads, CapsAtFortyAndQueriesOnlyThose) {
  TempHome home;
  FakeTools tools;
  quarantine_fakes(tools);
  const std::uint64_t now = unix_seconds();
  // i % 25 puts two files on each day from 0 to 24, and 100 + i makes the later one larger. Day 0
  // holds Q0 with 100 bytes and Q25 with 125, so Q25 leads.
  for (int i = 0; i < 50; ++i) aged(home / ("Downloads/Q" + std::to_string(i) + ".zip"), 100 + i, i % 25, now);
  auto items = recent_downloads_at(now).value();
  ASSERT_EQ(items.size(), 40u);
  EXPECT_EQ(items[0].name, "Q25.zip");  // day 0, larger first
  EXPECT_EQ(items[1].name, "Q0.zip");
  EXPECT_EQ(tools.calls("mdls").size(), 40u);
  // The mark decides whether a file belongs in the list, so xattr has to run on all 50 before the
  // cut to 40; mdls runs after it.
  EXPECT_EQ(tools.calls("xattr").size(), 50u);
}

TEST(RecentDownloads, NoHomeOrFolderIsEmpty) {
  TempHome home;
  FakeTools tools;
  // The home exists but no Downloads or Desktop was made in it, and that is an empty answer, not
  // an error.
  EXPECT_EQ(call_text("recent_downloads"), "ok []");
  EXPECT_EQ(call_text("quarantine_scan"), "ok []");
  ScopedEnv env;
  // The same calls again with no HOME at all.
  env.unset("HOME");
  EXPECT_EQ(call_text("recent_downloads"), "ok []");
  EXPECT_EQ(call_text("quarantine_scan"), "ok []");
}

// xattr's answers are read by their shape; junk with exit 0 keeps the entry
// as not checked, never as clean.
TEST(RecentDownloads, XattrJunkIsNotChecked) {
  TempHome home;
  FakeTools tools;
  const std::uint64_t now = unix_seconds();
  // The downloads list sees only this file, while the quarantine scan also reads Desktop, hence
  // one item in the first loop and two in the second.
  aged(home / "Downloads/a.zip", 10, 1, now);
  aged(home / "Desktop/b.zip", 10, 1, now);
  // clang-format off
  const char* junk[] = {
      "",                                // nothing
      "garbage {[< no such format\n",    // not xattr's text
      "0081;5f0c;Saf",                   // cut in the middle of a line
      "zero;five;Safari;x\n",            // numbers in words
      "0081;5f0c\n",                     // fields missing
  };
  // clang-format on
  for (const char* j : junk) {
    // The junk sits between single quotes in the script, so a new row must not hold one. Printing
    // it with %s adds no line break, which keeps the cut answers cut.
    tools.add_script("xattr", std::string("printf '%s' '") + j + "'");
    const auto items = recent_downloads_at(now).value();
    ASSERT_EQ(items.size(), 1u) << j;
    EXPECT_EQ(items[0].source, couldnt_check(kXattrMarkUnreadable)) << j;
  }
  // The scan asks for attribute names and not for a value, so its junk differs: foreign text, a
  // name cut short, and a stray blank line after a good name.
  for (const char* j : {"garbage {[< no such format\n", "com.apple.quaran", "com.apple.quarantine\n\n"}) {
    tools.add_script("xattr", std::string("printf '%s' '") + j + "'");
    const auto items = quarantine_scan_at(now).value();
    ASSERT_EQ(items.size(), 2u) << j;
    for (const auto& i : items) EXPECT_EQ(i.from, couldnt_check(kXattrListUnreadable)) << j;
  }
  // "No such xattr" is none only as xattr says it: exit 1, nothing printed.
  tools.add("xattr", "", 1, "xattr: a.zip: No such xattr: com.apple.quarantine\n");
  EXPECT_TRUE(recent_downloads_at(now).value().empty());
  // The same message with exit 0 contradicts itself, so the entry is kept as not checked.
  tools.add("xattr", "", 0, "xattr: a.zip: No such xattr: com.apple.quarantine\n");
  EXPECT_EQ(recent_downloads_at(now).value().at(0).source, couldnt_check(kXattrMarkUnreadable));
}

// mdls's answers are read by their shape: junk with exit 0 is no origin and
// says so, never "none recorded". A quarantined script whose origin could
// not be read stays a quarantined one (from not in "Couldn't check — ").
TEST(RecentDownloads, MdlsJunkIsNoOrigin) {
  TempHome home;
  FakeTools tools;
  const std::uint64_t now = unix_seconds();
  aged(home / "Downloads/a.sh", 10, 1, now);
  tools.add_script("xattr", "[ \"$1\" = -p ] && echo '0081;5f0c;Safari;ABC' || echo com.apple.quarantine");
  const std::string list = "(\n    \"https://dl.example.com/a\",\n    \"https://example.com/\"\n)";
  const std::string unreadable = unreadable_text("mdls");
  const std::string failed = "`mdls` failed: a.sh: could not find a.sh.";
  // clang-format off
  struct Case {
    // The name also steers the loop below: a row ending in "raw" is tried on quarantine_scan
    // alone.
    const char* name;
    std::string out;
    int status;
    std::string origin;  // recent_downloads, without -raw
    std::string from;    // quarantine_scan, with -raw
  } cases[] = {
      {"a list", "kMDItemWhereFroms = " + list + "\n", 0, "https://dl.example.com/a", ""},
      {"a list, raw", list, 0, "", "https://dl.example.com/a"},
      {"none recorded", "kMDItemWhereFroms = (null)\n", 0, "", ""},
      {"none recorded, raw", "(null)", 0, "", ""},
      {"nothing", "", 0, couldnt_check(unreadable), origin_not_checked(unreadable)},
      {"text", "garbage https://evil.example/x\n", 0, couldnt_check(unreadable), origin_not_checked(unreadable)},
      {"binary", "(\n \"https://x\x01\xff\"\n)\n", 0, couldnt_check(unreadable),
       origin_not_checked(unreadable)},
      {"cut", "kMDItemWhereFroms = (\n    \"https://dl.exa", 0, couldnt_check(unreadable), ""},
      {"cut, raw", "(\n    \"https://dl.exa", 0, "", origin_not_checked(unreadable)},
      {"an unquoted line", "kMDItemWhereFroms = (\n    https://x\n)\n", 0, couldnt_check(unreadable), ""},
      {"failed", "", 1, couldnt_check(failed), origin_not_checked(failed)},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Only a failing row writes to stderr; the expected text quotes that line without its line
    // break.
    tools.add("mdls", c.out, c.status, c.status ? "a.sh: could not find a.sh.\n" : "");
    const bool raw = std::string_view(c.name).ends_with("raw");
    if (!raw) {
      EXPECT_EQ(recent_downloads_at(now).value().at(0).origin, c.origin) << c.name;
    }
    // In a row not named raw, an empty from means that the scan is not tried, not that an empty
    // origin is expected.
    if (raw || !c.from.empty()) {
      const auto items = quarantine_scan_at(now).value();
      ASSERT_EQ(items.size(), 1u) << c.name;
      EXPECT_EQ(items[0].from, c.from) << c.name;
      // The risk comes from the .sh name, so it has to hold whether or not the origin could be
      // read.
      EXPECT_TRUE(items[0].risky) << c.name;
    }
  }
}

// A shut Downloads or Desktop is never an empty one.
TEST(RecentDownloads, ShutFoldersAreNamed) {
  TempHome home;
  FakeTools tools;
  quarantine_fakes(tools);
  const std::uint64_t now = unix_seconds();
  aged(home / "Downloads/Q a.sh", 10, 1, now);
  aged(home / "Desktop/Q b.sh", 10, 1, now);
  fs::permissions(home / "Desktop", fs::perms::none);
  // Permission bits do not stop root, so the expectations below would not hold for it.
  if (geteuid() == 0) GTEST_SKIP() << "root reads a shut folder";
  const auto items = quarantine_scan_at(now).value();
  ASSERT_EQ(items.size(), 2u);
  // With one folder shut the scan still succeeds. The folder itself becomes the first entry, with
  // the reason in from, and the other folder's finds follow.
  EXPECT_EQ(items[0], (QuarantineItem{"~/Desktop", (home / "Desktop").string(), "file", false,
                                      "Couldn't check \u2014 ~/Desktop can't be read. Keelbrix isn't allowed to look "
                                      "inside it.",
                                      0}));
  EXPECT_EQ(items[1].name, "Q a.sh");

  // With both shut there is nothing left to list, so the scan turns into an error that names the
  // two. The downloads list reads only Downloads and names only that.
  fs::permissions(home / "Downloads", fs::perms::none);
  const std::string shut = "Keelbrix isn't allowed to look inside it.";
  EXPECT_EQ(call_text("recent_downloads"), "err Couldn't read ~/Downloads \u2014 " + shut);
  EXPECT_EQ(call_text("quarantine_scan"),
            "err Couldn't read ~/Downloads and ~/Desktop \u2014 Keelbrix isn't allowed to look inside them.");
  // Files cannot be removed from a folder without permissions, so both are opened before the
  // temporary home goes away.
  fs::permissions(home / "Downloads", fs::perms::owner_all);
  fs::permissions(home / "Desktop", fs::perms::owner_all);
}

TEST(Quarantine, Kinds) {
  // clang-format off
  struct Case {
    const char* name;
    bool exec;
    const char* kind;
    bool risky;
  } cases[] = {
      {"a.sh", false, "script", true},       {"a.PY", false, "script", true},
      {"x.App.Zip", false, "script", true},  {"x.zip", false, "archive", false},
      {"tool", true, "executable", true},    {"tool", false, "file", false},
      {"X.app", false, "app", false},        {"i.DMG", false, "installer", false},
      {"a.tar", false, "archive", false},    {"n.pdf", true, "file", false},
      {".profile", true, "executable", true},
  };
  // clang-format on
  for (const auto& c : cases) {
    const auto k = quarantine_kind(c.name, c.exec);
    EXPECT_EQ(k.kind, c.kind) << c.name;
    EXPECT_EQ(k.risky, c.risky) << c.name;
  }
}

TEST(Quarantine, ScanOrderAndOrigins) {
  TempHome home;
  FakeTools tools;
  quarantine_fakes(tools);
  // Replaces the shared mdls fake. The empty entry and the ftp address are passed over, so the
  // third becomes the origin, and the trailing comma is tolerated.
  tools.add_script("mdls", "printf '(\\n    \"\",\\n  \"ftp://x\",\\n  \"https://evil.example/p\",\\n)\\n'");
  const std::uint64_t now = unix_seconds();
  aged(home / "Downloads/Q run.sh", 1, 5, now);
  aged(home / "Downloads/Q disk.dmg", 1, 0, now);
  aged(home / "Downloads/Q tool", 1, 1, now);
  aged(home / "Downloads/Q notes", 1, 3, now);
  // Risky by its name but unmarked, so the scan leaves it out.
  aged(home / "Downloads/clean.sh", 1, 0, now);
  aged(home / "Desktop/Q a.app.zip", 1, 2, now);
  ::chmod((home / "Downloads/Q tool").c_str(), 0755);
  ::chmod((home / "Downloads/Q notes").c_str(), 0644);

  auto items = quarantine_scan_at(now).value();
  std::vector<std::string> names;
  for (auto& i : items) names.push_back(i.name + "|" + i.kind + "|" + i.from);
  // Risky entries come first, then the rest, newest first in both groups: 1, 2 and 5 days, then 0
  // and 3. The last two have no origin because mdls is run only for the three risky ones.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Q tool|executable|https://evil.example/p", "Q a.app.zip|script|https://evil.example/p",
                       "Q run.sh|script|https://evil.example/p", "Q disk.dmg|installer|", "Q notes|file|"}));
  EXPECT_EQ(items[2].age_days, 5);
  EXPECT_EQ(tools.calls("mdls").size(), 3u);
  EXPECT_EQ(tools.calls("mdls")[0].argv.size(), 4u);
  EXPECT_EQ(tools.calls("mdls")[0].argv[2], "-raw");
}

TEST(Quarantine, ReadsAtMostThreeHundredPerFolder) {
  TempHome home;
  FakeTools tools;
  quarantine_fakes(tools);
  for (int i = 0; i < 305; ++i) write_file(home / ("Downloads/f" + std::to_string(i)), "");
  for (int i = 0; i < 3; ++i) write_file(home / ("Desktop/f" + std::to_string(i)), "");
  EXPECT_TRUE(quarantine_scan().value().empty());
  // 300 of the 305 in Downloads plus the 3 on the Desktop. A cap shared by both folders would have
  // stopped at 300.
  EXPECT_EQ(tools.calls("xattr").size(), 303u);
}

// A relative HOME counts as none: the tools are never handed "-x/..." paths,
// which they would read as options.
TEST(RecentDownloads, RelativeHomeIsNoHome) {
  TempHome home;
  FakeTools tools;
  quarantine_fakes(tools);
  TempDir cwd;
  // Real files stand where the relative HOME would lead, so following it would find them and the
  // test would fail.
  write_file(cwd.path() / "-x/Downloads/Q setup.dmg", "x");
  write_file(cwd.path() / "-x/Desktop/Q tool.pkg", "x");
  const fs::path before = fs::current_path();
  fs::current_path(cwd.path());
  ScopedEnv env;
  env.set("HOME", "-x");
  const std::string downloads = call_text("recent_downloads");
  const std::string quarantine = call_text("quarantine_scan");
  // The answers are held in strings so that the working directory is restored before they are
  // compared and before its temporary folder goes away.
  fs::current_path(before);
  EXPECT_EQ(downloads, "ok []");
  EXPECT_EQ(quarantine, "ok []");
  EXPECT_TRUE(tools.calls("xattr").empty());
  EXPECT_TRUE(tools.calls("mdls").empty());
}

}  // namespace
}  // namespace kb
