#include "cleaning/dev_junk.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/json_writer.h"
#include "services/progress.h"
#include "services/records.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

// A du stand-in: each folder's size in KiB is the number in its file "KB"
// (0 for a folder without one). Keeps fixtures small and exact.
void fake_du(FakeTools& tools) {
  tools.add_script("du",
                   "for p in \"$@\"; do\n"
                   "  case \"$p\" in -sk|--) continue ;; esac\n"
                   "  k=0; if [ -f \"$p/KB\" ]; then read -r k < \"$p/KB\"; fi; printf '%s\\t%s\\n' \"$k\" \"$p\"\n"
                   "done");
}

struct DevFixture {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  DevFixture() {
    root.dir("/Volumes");
    fake_du(tools);
  }
  // A folder of the given name and KiB size below the home folder.
  fs::path junk(const std::string& rel, int kib) const {
    write_file(home / rel / "KB", std::to_string(kib));
    return home / rel;
  }
};

// The scan's list; a failure fails the test.
std::vector<DevJunk> scan() {
  auto r = dev_junk_impl();
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(std::vector<DevJunk>{});
}

std::vector<std::string> paths_of(const std::vector<DevJunk>& v) {
  std::vector<std::string> out;
  for (const auto& d : v) out.push_back(d.path);
  return out;
}

TEST(DevJunkKind, NamesAndMarkers) {
  TempDir d;
  const fs::path p = d.path();
  write_file(p / "web/package.json", "{}");
  write_file(p / "gradle/build.gradle.kts", "");
  make_dir(p / "cm/CMakeLists.txt");  // a folder counts as a marker too
  write_file(p / "go/go.mod", "");
  write_file(p / "php/composer.json", "");
  write_file(p / "rs/Cargo.toml", "");
  write_file(p / "ios/Podfile", "");
  // clang-format off
  const std::pair<fs::path, const char*> cases[] = {
      {p / "any/node_modules", "node_modules (JS deps)"},
      {p / "any/__pycache__", "__pycache__ (Python)"},
      {p / "any/DerivedData", "DerivedData (Xcode)"},
      {p / "web/dist", "dist (JS build)"},
      {p / "any/dist", nullptr},
      {p / "gradle/build", "build (Flutter/Gradle/CMake)"},
      {p / "cm/build", "build (Flutter/Gradle/CMake)"},
      {p / "web/build", nullptr},
      {p / "go/vendor", "vendor (deps)"},
      {p / "php/vendor", "vendor (deps)"},
      {p / "rs/vendor", nullptr},
      {p / "rs/target", "target (Rust build)"},
      {p / "ios/Pods", "Pods (CocoaPods)"},
      {p / "any/Node_modules", nullptr},  // names are compared with case
      {p / "any/src", nullptr},
  };
  // clang-format on
  for (const auto& [path, want] : cases) {
    auto got = dev_junk_kind(path.string());
    if (want) {
      EXPECT_EQ(got, std::optional<std::string_view>(want)) << path;
    } else {
      EXPECT_EQ(got, std::nullopt) << path;
    }
  }
  EXPECT_EQ(dev_junk_kind(""), std::nullopt);
}

TEST(ParseDuSizes, Lines) {
  std::size_t unparsed = 0;
  auto m = parse_du_sizes(
      "12\t/a\n"
      " +3 \t /b \n"  // trimmed, leading plus accepted
      "x1\t/c\n"      // not a number
      "-1\t/d\n"
      "4 /e\n"  // no tab
      "1.5\t/f\n"
      "7\t/a\n"  // a later line replaces an earlier one
      "\n",
      &unparsed);
  EXPECT_EQ(m, (std::map<std::string, std::uint64_t>{{"/a", 7 * 1024}, {"/b", 3 * 1024}}));
  EXPECT_EQ(unparsed, 4u);  // the blank line aside
}

TEST(ScanDevJunk, FindsQualifiedFoldersLargestFirst) {
  DevFixture f;
  f.home.file("web/package.json", "{}");
  auto dist = f.junk("web/dist", 20000);
  f.junk("loose/dist", 50000);                     // no package.json: dropped
  f.junk("loose/dist/inner/node_modules", 50000);  // inside a printed folder: never searched
  f.home.file("cm/CMakeLists.txt", "");
  auto build = f.junk("cm/build", 30000);
  f.junk("plain/build", 30000);
  auto small = f.junk("a/node_modules", 10241);   // just above 10 MiB
  f.junk("b/node_modules", 10240);                // exactly 10 MiB: dropped
  auto nested = f.junk("c/node_modules", 30000);  // same size as build: search order kept
  f.junk("c/node_modules/pkg/node_modules", 99999);
  f.junk(".config/x/node_modules", 99999);  // hidden folders are pruned
  f.junk("Library/x/node_modules", 99999);
  f.junk("work/Music/node_modules", 99999);
  f.junk("1/2/3/4/5/6/7/node_modules", 12000);    // depth 8: found
  f.junk("1/2/3/4/5/6/7/8/node_modules", 99999);  // depth 9: not
  f.home.dir("nokb/node_modules");                // measures 0

  auto got = scan();
  ASSERT_EQ(got.size(), 5u) << to_json(got);
  std::set<std::string> tie = {got[0].path, got[1].path};
  EXPECT_EQ(tie, (std::set<std::string>{build.string(), nested.string()}));
  EXPECT_EQ(got[2].path, dist.string());
  EXPECT_EQ(got[2].kind, "dist (JS build)");
  EXPECT_EQ(got[2].size, 20000u * 1024);
  EXPECT_EQ(got[3].path, (f.home / "1/2/3/4/5/6/7/node_modules").string());
  EXPECT_EQ(got[4].path, small.string());
  EXPECT_EQ(got[4].size, 10241u * 1024);

  // One du for all candidates, in the order of the search.
  auto calls = f.tools.calls("du");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv[0], "-sk");
  EXPECT_EQ(calls[0].argv[1], "--");
  EXPECT_EQ(calls[0].argv.size(), 2u + 7u);  // seven candidates passed the name and marker tests
  // The two of 30000 KiB keep the order in which the search met them.
  const auto& argv = calls[0].argv;
  auto pos = [&](const std::string& p) { return std::find(argv.begin(), argv.end(), p) - argv.begin(); };
  EXPECT_LT(pos(got[0].path), pos(got[1].path));
}

TEST(ScanDevJunk, SearchesMountedVolumesButNotLinksThere) {
  DevFixture f;
  write_file(f.root.at("/Volumes/Data/proj/node_modules/KB"), "20000");
  TempDir elsewhere;
  write_file(elsewhere.path() / "node_modules/KB", "20000");
  fs::create_directory_symlink(elsewhere.path(), f.root.at("/Volumes/Linked"));
  auto got = scan();
  EXPECT_EQ(paths_of(got), (std::vector<std::string>{f.root.at("/Volumes/Data/proj/node_modules").string()}));
}

TEST(ScanDevJunk, KeepsTheTwoHundredLargest) {
  DevFixture f;
  for (int i = 0; i < 300; ++i) f.junk("p" + std::to_string(i) + "/node_modules", 20000 + i);
  auto got = scan();
  ASSERT_EQ(got.size(), 200u);
  EXPECT_EQ(got.front().size, (20000u + 299) * 1024);
  EXPECT_EQ(got.back().size, (20000u + 100) * 1024);
}

// The cap of 400 falls on folders above 10 MiB, in search order: small
// folders met first never keep a big one from being measured. The search is
// a fake find, so that its order is the fixture's.
TEST(ScanDevJunk, TheCapCountsOnlyFoldersAboveTenMebibytes) {
  DevFixture f;
  std::string listing;
  auto listed = [&](const std::string& rel, int kib) { listing += f.junk(rel, kib).string() + "\n"; };
  for (int i = 0; i < 450; ++i) listed("small" + std::to_string(i) + "/__pycache__", 100);
  listed("late/node_modules", 30000);
  for (int i = 0; i < 399; ++i) listed("big" + std::to_string(i) + "/node_modules", 20000);
  listed("past-the-cap/node_modules", 99999);
  const fs::path list = write_file(f.home / "listing.txt", listing);
  f.tools.add_script("find", "while IFS= read -r l; do printf '%s\\n' \"$l\"; done < " + sh_quote(list.string()));

  auto got = scan();
  ASSERT_EQ(got.size(), 200u);
  EXPECT_EQ(got.front().path, (f.home / "late/node_modules").string());
  EXPECT_EQ(got.front().size, 30000u * 1024);
  for (const auto& d : got) EXPECT_NE(d.path, (f.home / "past-the-cap/node_modules").string());
  // 851 candidates, 400 to a du: the third du's folders fill the cap, and
  // the one after the 400th above the filter is not kept.
  EXPECT_EQ(f.tools.calls("du").size(), 3u);
}

TEST(ScanDevJunk, RealDuMeasuresDiskUsage) {
  DevFixture f;
  f.tools.link_real("du");
  write_file(f.home / "big/node_modules/blob", std::string(11 * 1024 * 1024, 'x'));
  write_file(f.home / "tiny/node_modules/blob", "x");
  auto got = scan();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, (f.home / "big/node_modules").string());
  EXPECT_GT(got[0].size, 10u * 1024 * 1024);
  EXPECT_EQ(got[0].size % 1024, 0u);
}

// Folder names holding a line feed split their path over two lines of the
// search. The tail is relative: read against the working folder it named a
// folder outside the home, and read by du as an option it hid every
// candidate. Measured by the real du, logged on the way.
TEST(ScanDevJunk, NamesHoldingALineFeed) {
  struct Case {
    const char* name;
    const char* folder;  // below the home folder, holding a node_modules
  };
  // clang-format off
  const Case cases[] = {
      {"relative tail", "a\nrel"},
      {"option tail", "a\n--exclude=*"},
      {"option tail, no value", "a\n-L"},
  };
  // clang-format on
  const std::string big(11 * 1024 * 1024, 'x');
  TempDir cwd;
  write_file(cwd.path() / "rel/node_modules/blob", big);
  const fs::path before = fs::current_path();
  fs::current_path(cwd.path());
  for (const auto& c : cases) {
    DevFixture f;
    f.tools.add_script("du", "exec /usr/bin/du \"$@\"");
    write_file(f.home / c.folder / "node_modules/blob", big);
    const fs::path real = f.home / "proj/node_modules";
    write_file(real / "blob", big);
    auto got = scan();
    EXPECT_EQ(paths_of(got), (std::vector<std::string>{real.string()})) << c.name;
    for (const auto& call : f.tools.calls("du")) {
      ASSERT_GE(call.argv.size(), 2u) << c.name;
      EXPECT_EQ(call.argv[1], "--") << c.name;
      for (std::size_t i = 2; i < call.argv.size(); ++i)
        EXPECT_TRUE(call.argv[i].starts_with('/')) << c.name << ": " << call.argv[i];
    }
  }
  fs::current_path(before);
}

// A relative home folder counts as none: nothing below the working folder
// is searched, and find is never handed a root that reads as an option.
TEST(ScanDevJunk, RelativeHomeCountsAsNone) {
  DevFixture f;
  TempDir cwd;
  write_file(cwd.path() / "-home/p/node_modules/KB", "20000");
  write_file(f.root.at("/Volumes/Data/node_modules/KB"), "20000");
  const fs::path before = fs::current_path();
  fs::current_path(cwd.path());
  ScopedEnv env;
  env.set("HOME", "-home");
  auto got = scan();
  fs::current_path(before);
  EXPECT_TRUE(got.empty());
}

// du and find are read by their own shape: with exit 0, an answer that is
// not theirs is no answer, never a list without build junk.
TEST(ScanDevJunk, JunkFromDuOrFindIsNoAnswer) {
  const std::string du_junk = "Couldn't check \u2014 `du` gave an answer that could not be read.";
  const std::string find_junk = "Couldn't check \u2014 `find` gave an answer that could not be read.";
  struct Case {
    const char* what;
    const char* tool;
    std::string script;  // prints $J, the junk project's path, where it fits
    std::string error;
  };
  // clang-format off
  const Case cases[] = {
      {"du printed nothing", "du", "exit 0", du_junk},
      {"du cut in a line", "du", "printf '20000\\t%s' \"$J\"", du_junk},
      {"du cut in the path", "du", "printf '20000\\t%s\\n' \"${J%/*}\"", du_junk},
      {"du's numbers in words", "du", "printf 'twenty\\t%s\\n' \"$J\"", du_junk},
      {"du, exit 1 without a word", "du", "exit 1", du_junk},
      {"find cut in a line", "find", "printf '%s' \"$J\"", find_junk},
      {"find, exit 1 without a word", "find", "printf '%s\\n' \"$J\"; exit 1", find_junk},
  };
  // clang-format on
  for (const Case& c : cases) {
    DevFixture f;
    const fs::path junk = f.junk("p/node_modules", 20000);
    f.tools.add_script(c.tool, "J=" + sh_quote(junk.string()) + "\n" + c.script);
    EXPECT_EQ(call_text("scan_dev_junk"), "err " + c.error) << c.what;
  }
}

// A project in a folder find or du could not look into is never simply
// absent: the list says so in the progress slot, and with nothing to list
// the scan fails naming the place.
TEST(ScanDevJunk, ShutProjectsAreNamed) {
  if (running_as_root()) GTEST_SKIP() << "root reads shut folders";
  ProgressGuard g;
  DevFixture f;
  f.tools.link_real("find");
  f.tools.link_real("du");
  write_file(f.home / "open/node_modules/blob", std::string(11 * 1024 * 1024, 'x'));
  write_file(f.home / "shut/node_modules/blob", std::string(11 * 1024 * 1024, 'x'));
  write_file(f.home / "part/node_modules/a/blob", std::string(11 * 1024 * 1024, 'x'));
  write_file(f.home / "part/node_modules/locked/blob", "x");
  const std::string why = " can't be read. Keelbrix isn't allowed to look inside it.";
  fs::permissions(f.home / "shut", fs::perms::none);
  fs::permissions(f.home / "part/node_modules/locked", fs::perms::none);
  auto got = dev_junk_impl();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(paths_of(*got).size(), 2u);
  const ScanProgress p = scan_progress();
  EXPECT_EQ(p.skipped, 2u);
  ASSERT_TRUE(p.skipped_note);
  EXPECT_NE(p.skipped_note->find("~/shut" + why), std::string::npos) << *p.skipped_note;
  EXPECT_NE(p.skipped_note->find("~/part/node_modules/locked" + why), std::string::npos) << *p.skipped_note;

  fs::permissions(f.home / "part/node_modules/locked", fs::perms::owner_all);
  fs::remove_all(f.home / "part");
  fs::remove_all(f.home / "open");
  EXPECT_EQ(call_text("scan_dev_junk"), "err Couldn't check \u2014 ~/shut" + why);
  fs::permissions(f.home / "shut", fs::perms::owner_all);
}

TEST(ScanDevJunk, NoHomeOrNothingFoundIsAnEmptyList) {
  DevFixture f;
  EXPECT_EQ(call_text("scan_dev_junk"), "ok []");
  EXPECT_TRUE(f.tools.calls("du").empty());
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_EQ(call_text("scan_dev_junk"), "ok []");
}

}  // namespace
}  // namespace kb
