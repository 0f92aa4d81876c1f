#include "cleaning/removal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "cleaning/exclusions.h"
#include "cleaning/journal.h"
#include "commands/progress.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

std::string paths_json(const std::vector<fs::path>& ps) {
  std::string s = R"({"paths":[)";
  for (std::size_t i = 0; i < ps.size(); ++i) s += (i ? ",\"" : "\"") + ps[i].string() + "\"";
  return s + "]}";
}

bool gone(const fs::path& p) {
  std::error_code ec;
  return !fs::exists(fs::symlink_status(p, ec));
}

TEST(LastComponent, Cases) {
  struct Case {
    const char* path;
    std::optional<std::string_view> want;
  } cases[] = {
      {"/a/b", "b"}, {"/a/b/", "b"}, {"/a/b/.", "b"}, {"a", "a"}, {"", std::nullopt},
      {"/", std::nullopt}, {".", std::nullopt}, {"/a/..", std::nullopt}, {".zshrc", ".zshrc"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_component(c.path), c.want) << c.path;
}

TEST(ClashName, StemNumberExtension) {
  EXPECT_EQ(clash_name("report.pdf", 3), "report 3.pdf");
  EXPECT_EQ(clash_name("backup.tar.gz", 3), "backup.tar 3.gz");
  EXPECT_EQ(clash_name("Notes", 3), "Notes 3");
  EXPECT_EQ(clash_name(".zshrc", 7), ".zshrc 7");
  EXPECT_EQ(clash_name("a\xFF.t\xFE", 0), "a\xEF\xBF\xBD 0.t\xEF\xBF\xBD");
}

TEST(DeletePaths, EmptyListsAnswerZero) {
  TempHome home;
  EXPECT_EQ(call_text("delete_paths", R"({"paths":[]})"), "ok [0,0]");
  EXPECT_EQ(call_text("move_to_trash", R"({"paths":[]})"), "ok 0");
  EXPECT_EQ(call_text("delete_paths", R"({"paths":"x"})").substr(0, 4), "err ");
}

// Which paths deletion accepts: each case builds a fixture below the home
// folder and says whether the path goes.
TEST(DeletePaths, SafetyRules) {
  TempDir outside("outside");
  struct Case {
    const char* name;
    std::function<fs::path(const TempHome&)> make;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"cache file", [](const TempHome& h) { return h.file("Library/Caches/a.bin", "1234"); }, true},
      {"cache folder", [](const TempHome& h) { h.file("Library/Caches/app/x", "1"); return h / "Library/Caches/app"; }, true},
      {"Desktop2 is not Desktop", [](const TempHome& h) { return h.file("Desktop2/x", "1"); }, true},
      {"temporary folder", [](const TempHome& h) { return write_file(h.tmp() / "t.log", "12"); }, true},
      {"temporary folder itself", [](const TempHome& h) { write_file(h.tmp() / "t.log", "12"); return h.tmp(); }, true},
      {"Documents", [](const TempHome& h) { return h.file("Documents/a.txt", "1"); }, false},
      {"Desktop itself", [](const TempHome& h) { return h.dir("Desktop"); }, false},
      {"Downloads", [](const TempHome& h) { return h.file("Downloads/a.dmg", "1"); }, false},
      {"iCloud", [](const TempHome& h) { return h.file("Library/Mobile Documents/x", "1"); }, false},
      {"CloudStorage", [](const TempHome& h) { return h.file("Library/CloudStorage/x", "1"); }, false},
      {"folder holding a cloud folder", [](const TempHome& h) { h.file("Library/CloudStorage/x", "1"); return h / "Library"; }, false},
      {"home itself", [](const TempHome& h) { return h.path(); }, false},
      {"home with a trailing slash", [](const TempHome& h) { return fs::path(h.path().string() + "/"); }, false},
      {"missing", [](const TempHome& h) { return h / "Library/Caches/none"; }, false},
      {"link in Caches", [&](const TempHome& h) {
         auto target = write_file(outside.path() / "keep.txt", "k");
         fs::create_symlink(target, h / "Library/Caches/link");
         return h / "Library/Caches/link";
       }, false},
      {"through a linked parent into Documents", [](const TempHome& h) {
         h.file("Documents/sub/a.txt", "1");
         h.dir("Library/Caches");
         fs::create_directory_symlink(h / "Documents", h / "Library/Caches/docs");
         return h / "Library/Caches/docs/sub";
       }, false},
      {"Documents that is a link into the home folder", [](const TempHome& h) {
         h.file("Stuff/Docs/a.txt", "1");
         fs::create_directory_symlink(h / "Stuff/Docs", h / "Documents");
         return h / "Stuff/Docs/a.txt";
       }, false},
      {"outside home and temporary folder", [&](const TempHome&) { return write_file(outside.path() / "o.txt", "1"); }, false},
  };
  for (const auto& c : cases) {
    TempHome home;
    home.dir("Library/Caches");
    fs::path p = c.make(home);
    bool existed = fs::exists(fs::symlink_status(p));
    auto r = call_text("delete_paths", paths_json({p}));
    if (c.removed) {
      EXPECT_TRUE(r.starts_with("ok [1,")) << c.name << ": " << r;
      EXPECT_TRUE(gone(p)) << c.name;
    } else {
      EXPECT_TRUE(r.starts_with("ok [0,0]")) << c.name << ": " << r;
      EXPECT_EQ(fs::exists(fs::symlink_status(p)), existed) << c.name;
    }
  }
  EXPECT_EQ(read_file(outside.path() / "keep.txt"), "k");
}

TEST(DeletePaths, ProtectedFoldersAndTheirAncestorsStay) {
  TempHome home;
  home.file("Library/Caches/app/keep/a", "12");
  home.file("Library/Caches/app/b", "1");
  ASSERT_TRUE(add_exclusion((home / "Library/Caches/app/keep").string() + "/"));
  EXPECT_EQ(call_text("delete_paths", paths_json({home / "Library/Caches/app/keep/a", home / "Library/Caches/app"})),
            "ok [0,0]");
  EXPECT_TRUE(fs::exists(home / "Library/Caches/app/keep/a"));
  EXPECT_EQ(call_text("move_to_trash", paths_json({home / "Library/Caches/app"})), "ok 0");
  EXPECT_EQ(call_text("delete_paths", paths_json({home / "Library/Caches/app/b"})), "ok [1,1]");
}

TEST(DeletePaths, CountsWhatWentOnceAndNeverFollowsLinks) {
  TempHome home;
  TempDir outside("outside");
  auto target = write_file(outside.path() / "big", std::string(5000, 'x'));
  home.file("Library/Caches/app/a", std::string(100, 'a'));
  home.file("Library/Caches/app/deep/er/b", std::string(20, 'b'));
  home.dir("Library/Caches/app/empty");
  fs::create_symlink(target, home / "Library/Caches/app/deep/link");
  fs::create_directory_symlink(outside.path(), home / "Library/Caches/app/dirlink");
  auto single = home.file("Library/Caches/one", "123");
  SCAN_COUNT = 0;
  const auto app = home / "Library/Caches/app";
  // Listed twice, and a child after its parent: each removed and counted once.
  EXPECT_EQ(call_text("delete_paths", paths_json({app, app / "a", app, single})), "ok [2,123]");
  EXPECT_TRUE(gone(app));
  EXPECT_TRUE(gone(single));
  EXPECT_EQ(read_file(target), std::string(5000, 'x'));
  EXPECT_EQ(SCAN_COUNT.load(), 2u);
}

TEST(DeletePaths, AStopRequestDoesNotShortenTheCount) {
  TempHome home;
  for (int i = 0; i < 20; ++i) home.file("Library/Caches/app/f" + std::to_string(i), "12345");
  begin_scan();
  cancel_scan();
  EXPECT_EQ(call_text("delete_paths", paths_json({home / "Library/Caches/app"})), "ok [1,100]");
  begin_scan();
  EXPECT_TRUE(gone(home / "Library/Caches/app"));
}

TEST(DeletePaths, PartialRemovalCountsTheBytesThatWent) {
  if (running_as_root()) GTEST_SKIP() << "root ignores folder permissions";
  TempHome home;
  home.file("Library/Caches/app/a", "1234");
  home.file("Library/Caches/app/locked/b", "12");
  fs::permissions(home / "Library/Caches/app/locked", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(call_text("delete_paths", paths_json({home / "Library/Caches/app"})), "ok [0,4]");
  EXPECT_TRUE(fs::exists(home / "Library/Caches/app/locked/b"));
  fs::permissions(home / "Library/Caches/app/locked", fs::perms::owner_all);
}

// A path swapped for a link between the checks and the removal must not make
// deletion reach outside.
TEST(DeletePaths, SwapForALinkAfterTheChecksRemovesNothingElsewhere) {
  TempDir outside("outside");
  write_file(outside.path() / "victim/keep.txt", "k");
  struct Swap {
    const char* name;
    const char* path;     // given to delete_paths
    const char* swapped;  // replaced by a link to outside/victim
  } swaps[] = {
      {"the folder itself", "Library/Caches/app", "Library/Caches/app"},
      {"a parent folder", "Library/Caches/app/sub", "Library/Caches/app"},
  };
  for (const auto& s : swaps) {
    TempHome home;
    home.file("Library/Caches/app/sub/x", "1");
    RemovalHooks hooks;
    hooks.before_remove = [&](const std::string&) {
      fs::rename(home / s.swapped, home / "moved-away");
      fs::create_directory_symlink(outside.path() / "victim", home / s.swapped);
    };
    auto [removed, freed] = delete_paths_core({(home / s.path).string()}, hooks);
    EXPECT_EQ(removed, 0u) << s.name;
    EXPECT_EQ(freed, 0u) << s.name;
    EXPECT_EQ(read_file(outside.path() / "victim/keep.txt"), "k") << s.name;
  }
}

TEST(MoveToTrash, MovesAnywhereOwnedAndJournals) {
  TempHome home;
  auto doc = home.file("Documents/report.pdf", "12345");
  home.file("Projects/build/o1", "123");
  home.file("Projects/build/o2", "45");
  home.dir("Library");
  fs::create_symlink(doc, home / "Library/link.pdf");
  EXPECT_EQ(call_text("move_to_trash",
                      paths_json({doc, home / "Projects/build", home / "Library/link.pdf", home / "none"})),
            "ok 2");
  EXPECT_EQ(read_file(home / ".Trash/report.pdf"), "12345");
  EXPECT_TRUE(fs::is_directory(home / ".Trash/build"));
  EXPECT_TRUE(fs::is_symlink(home / "Library/link.pdf"));
  auto j = load_removals();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].original, (home / "Projects/build").string());
  EXPECT_EQ(j[0].trashed, (home / ".Trash/build").string());
  EXPECT_EQ(j[0].name, "build");
  EXPECT_EQ(j[0].size, 5u);
  EXPECT_EQ(j[1].original, doc.string());
  EXPECT_EQ(j[1].size, 5u);
}

TEST(MoveToTrash, ClashesGetNumberedNamesAndNeverReplace) {
  TempHome home;
  auto a1 = home.file("one/a.txt", "1");
  auto a2 = home.file("two/a.txt", "2");
  auto a3 = home.file("three/a.txt", "3");
  TRASH_SEQ = 0;
  home.file(".Trash/a 0.txt", "left by an earlier run");
  EXPECT_EQ(call_text("move_to_trash", paths_json({a1, a2, a3})), "ok 3");
  EXPECT_EQ(read_file(home / ".Trash/a.txt"), "1");
  EXPECT_EQ(read_file(home / ".Trash/a 0.txt"), "left by an earlier run");
  EXPECT_EQ(read_file(home / ".Trash/a 1.txt"), "2");
  EXPECT_EQ(read_file(home / ".Trash/a 2.txt"), "3");
}

TEST(MoveToTrash, ConcurrentMovesOfOneNameAllLand) {
  TempHome home;
  constexpr int kN = 16;
  std::vector<std::string> srcs;
  for (int i = 0; i < kN; ++i) srcs.push_back(home.file("d" + std::to_string(i) + "/same", std::to_string(i)).string());
  std::vector<std::string> dests(kN);
  std::vector<std::thread> threads;
  for (int i = 0; i < kN; ++i)
    threads.emplace_back([&, i] { dests[i] = move_path_to_trash(srcs[i]).value_or(""); });
  for (auto& t : threads) t.join();
  std::set<std::string> contents;
  for (const auto& d : dests) contents.insert(read_file(d));
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kN));
  EXPECT_EQ(std::distance(fs::directory_iterator(home / ".Trash"), fs::directory_iterator()), kN);
}

TEST(MovePathToTrash, Errors) {
  TempHome home;
  EXPECT_EQ(move_path_to_trash("/").error(), "sem nome");
  EXPECT_EQ(move_path_to_trash("").error(), "sem nome");
  EXPECT_EQ(move_path_to_trash((home / "none").string()).error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_directory(home / ".Trash"));
  auto f = home.file("x", "1");
  EXPECT_EQ(move_path_to_trash(f.string()), (home / ".Trash/x").string());
  EXPECT_TRUE(load_removals().empty());  // no journal entry
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_EQ(move_path_to_trash("/a/b").error(), "HOME ausente");
}

}  // namespace
}  // namespace kb
