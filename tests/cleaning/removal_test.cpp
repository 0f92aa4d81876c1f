#include "cleaning/removal.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "base/os_error.h"
#include "cleaning/exclusions.h"
#include "cleaning/journal.h"
#include "performance/smart_care.h"
#include "services/progress.h"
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

TEST(LastComponent, Cases) {
  // clang-format off
  struct Case {
    const char* path;
    std::optional<std::string_view> want;
  } cases[] = {
      {"/a/b", "b"}, {"/a/b/", "b"}, {"/a/b/.", "b"}, {"a", "a"}, {"", std::nullopt},
      {"/", std::nullopt}, {".", std::nullopt}, {"/a/..", std::nullopt}, {".zshrc", ".zshrc"},
  };
  // clang-format on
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

// Which paths each purpose admits, one row per rule: each row builds a
// fixture below the home folder (and may change the environment), names the
// path judged, and says for each purpose whether the judge admits it or why
// it stays; a path that stays for another reason than the one given is a
// failure too, since it passed by luck. Deletion and moves to the Trash then
// act on the fixture, and must do what was judged. The Smart Care purposes
// are judged only (their run takes its own lists): a cache item is admitted
// only from a real folder below ~/Library (linked_folder otherwise), a copy
// only as a regular file below a personal folder (not_a_copy otherwise).
TEST(Removal, SafetyRules) {
  TempDir outside("outside");
  using Make = std::function<std::string(const TempHome&, ScopedEnv&)>;
  using V = std::optional<Skip>;  // none: admitted
  constexpr V ok = std::nullopt;
  struct Verdicts {
    V remove, trash, cache_item, copy;
  };
  struct Case {
    const char* name;
    Make make;
    Verdicts want;
  };
  auto at = [](const char* rel) { return [rel](const TempHome& h, ScopedEnv&) { return h.file(rel, "12").string(); }; };
  auto outside_file = [&](const char* var, auto value) {
    return [&, var, value](const TempHome& h, ScopedEnv& env) {
      env.set(var, value(h));
      return write_file(outside.path() / "o.txt", "1").string();
    };
  };
  const auto L = Skip::linked_folder;
  const auto C = Skip::not_a_copy;
  // clang-format off
  const std::vector<Case> cases = {
      {"cache file", at("Library/Caches/a.bin"), {ok, ok, ok, C}},
      {"cache folder", [](const TempHome& h, ScopedEnv&) { h.file("Library/Caches/app/x", "1"); return (h / "Library/Caches/app").string(); }, {ok, ok, ok, C}},
      {"folder holding a FIFO", [](const TempHome& h, ScopedEnv&) {
         h.dir("Library/Caches/app");
         EXPECT_EQ(::mkfifo((h / "Library/Caches/app/pipe").c_str(), 0600), 0);
         return (h / "Library/Caches/app").string();
       }, {ok, ok, ok, C}},
      {"Desktop2 is not Desktop", at("Desktop2/x"), {ok, ok, L, C}},
      {"temporary folder", [](const TempHome& h, ScopedEnv&) { return write_file(h.tmp() / "t.log", "12").string(); }, {ok, ok, L, C}},
      {"temporary folder itself", [](const TempHome& h, ScopedEnv&) { write_file(h.tmp() / "t.log", "12"); return h.tmp().string(); }, {ok, ok, L, C}},
      // Intended: a move to the Trash can be undone, and copies are what
      // the Smart Care run moves; deletion never reaches personal folders.
      {"Documents", at("Documents/a.txt"), {Skip::personal_folder, ok, L, ok}},
      {"Desktop itself", [](const TempHome& h, ScopedEnv&) { return h.dir("Desktop").string(); }, {Skip::personal_folder, ok, L, C}},
      {"Downloads", at("Downloads/a.dmg"), {Skip::personal_folder, ok, L, ok}},
      {"a folder in a personal folder", [](const TempHome& h, ScopedEnv&) { return h.dir("Pictures/folder").string(); }, {Skip::personal_folder, ok, L, C}},
      // Intended: a cache item in ~/Library meets deletion's scope.
      {"iCloud", at("Library/Mobile Documents/x"), {Skip::personal_folder, ok, Skip::personal_folder, C}},
      {"CloudStorage", at("Library/CloudStorage/x"), {Skip::personal_folder, ok, Skip::personal_folder, C}},
      {"folder holding a cloud folder", [](const TempHome& h, ScopedEnv&) { h.file("Library/CloudStorage/x", "1"); return (h / "Library").string(); }, {Skip::personal_folder, Skip::protected_folder, L, C}},
      {"home itself", [](const TempHome& h, ScopedEnv&) { return h.path().string(); }, {Skip::home_itself, Skip::protected_folder, L, C}},
      {"home with a trailing slash", [](const TempHome& h, ScopedEnv&) { return h.path().string() + "/"; }, {Skip::home_itself, Skip::protected_folder, L, C}},
      // Intended: a move needs a last component to name the item in the Trash.
      {"a path ending in ..", [](const TempHome& h, ScopedEnv&) { h.dir("Library/Caches"); return (h / "Library/Caches").string() + "/.."; }, {Skip::personal_folder, Skip::failed, L, C}},
      {"missing", [](const TempHome& h, ScopedEnv&) { return (h / "Library/Caches/none").string(); }, {Skip::no_status, Skip::no_status, Skip::no_status, C}},
      {"the program's error log", at("Library/Logs/Keelbrix/errors.log"), {Skip::protected_folder, Skip::protected_folder, Skip::protected_folder, C}},
      {"folder holding the program's journal", [](const TempHome& h, ScopedEnv&) { h.file("Library/Application Support/Keelbrix/removals.json", "[]"); return (h / "Library/Application Support").string(); }, {Skip::protected_folder, Skip::protected_folder, Skip::protected_folder, C}},
      {"in a protected folder", [](const TempHome& h, ScopedEnv&) {
         auto f = h.file("Documents/proj/a.txt", "1");
         EXPECT_TRUE(add_exclusion((h / "Documents/proj").string()));
         return f.string();
       }, {Skip::protected_folder, Skip::protected_folder, L, Skip::protected_folder}},
      {"folder holding a protected folder", [](const TempHome& h, ScopedEnv&) {
         h.file("Library/Caches/app/keep/a", "1");
         EXPECT_TRUE(add_exclusion((h / "Library/Caches/app/keep").string()));
         return (h / "Library/Caches/app").string();
       }, {Skip::protected_folder, Skip::protected_folder, Skip::protected_folder, C}},
      // Intended: the Smart Care run removes a cache link as the link itself.
      {"link in Caches", [&](const TempHome& h, ScopedEnv&) {
         auto target = write_file(outside.path() / "keep.txt", "k");
         fs::create_symlink(target, h / "Library/Caches/link");
         return (h / "Library/Caches/link").string();
       }, {Skip::symlink, Skip::symlink, ok, C}},
      // The protected folders judge where a link leads, though only the link
      // would go: safe, if stricter than needed for a cache item.
      {"link in Caches to a protected folder", [](const TempHome& h, ScopedEnv&) {
         h.file("Keep/a", "1");
         EXPECT_TRUE(add_exclusion((h / "Keep").string()));
         fs::create_directory_symlink(h / "Keep", h / "Library/Caches/ln");
         return (h / "Library/Caches/ln").string();
       }, {Skip::protected_folder, Skip::protected_folder, Skip::protected_folder, C}},
      {"a copy that is a link", [](const TempHome& h, ScopedEnv&) {
         fs::create_symlink(h.file("Movies/real.txt", "r"), h / "Movies/link.txt");
         return (h / "Movies/link.txt").string();
       }, {Skip::symlink, Skip::symlink, L, Skip::symlink}},
      // Intended: a move to the Trash takes any entry of the user's own,
      // wherever it lies, once it is judged where it really lies.
      {"through a linked parent into Documents", [](const TempHome& h, ScopedEnv&) {
         h.file("Documents/sub/a.txt", "1");
         fs::create_directory_symlink(h / "Documents", h / "Library/Caches/docs");
         return (h / "Library/Caches/docs/sub").string();
       }, {Skip::personal_folder, ok, L, C}},
      {"Documents that is a link into the home folder", [](const TempHome& h, ScopedEnv&) {
         h.file("Stuff/Docs/a.txt", "1");
         fs::create_directory_symlink(h / "Stuff/Docs", h / "Documents");
         return (h / "Stuff/Docs/a.txt").string();
       }, {Skip::personal_folder, ok, L, C}},
      {"outside home and temporary folder", [&](const TempHome&, ScopedEnv&) { return write_file(outside.path() / "o.txt", "1").string(); }, {Skip::outside, ok, L, C}},
      // The system would act on the part before the NUL: app1.
      {"NUL byte", [](const TempHome& h, ScopedEnv&) {
         h.file("Library/Caches/app1/x", "1");
         h.file("Documents/doc.txt", "1");
         return (h / "Library/Caches/app1").string() + std::string("\0/../../../Documents/doc.txt", 28);
       }, {Skip::nul_byte, Skip::nul_byte, L, Skip::nul_byte}},
      // The cache-item rules take the name as it is; the system refuses a
      // path holding a NUL, so it has no status.
      {"NUL byte in the last name", [](const TempHome& h, ScopedEnv&) {
         h.file("Library/Caches/x", "1");
         return (h / "Library/Caches/x").string() + std::string("\0y", 2);
       }, {Skip::nul_byte, Skip::nul_byte, Skip::no_status, Skip::nul_byte}},
      {"TMPDIR is /", outside_file("TMPDIR", [](const TempHome&) { return std::string("/"); }), {Skip::outside, ok, L, C}},
      {"TMPDIR resolves to /", outside_file("TMPDIR", [](const TempHome& h) {
         std::string up = h.tmp().string();
         for ([[maybe_unused]] const auto& c : h.tmp().relative_path()) up += "/..";
         return up;
       }), {Skip::outside, ok, L, C}},
      {"HOME is /", outside_file("HOME", [](const TempHome&) { return std::string("/"); }), {Skip::no_home, ok, L, C}},
      {"HOME resolves to /", outside_file("HOME", [](const TempHome& h) { return h.path().string() + "/../../../../../../../../../.."; }), {Skip::no_home, ok, L, C}},
  };
  // clang-format on
  const auto text = [](V v) { return v ? std::string(skip_name(*v)) : std::string("admitted"); };
  const auto judged = [ok](Purpose purpose, const std::string& p) -> V {
    auto judge = RemovalJudge::open("test");
    EXPECT_TRUE(judge);
    auto v = judge->judge(purpose, p);
    return v ? ok : V(v.error());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each caller acts on a fixture of its own; the first is judged for
    // every purpose.
    for (const Purpose acting : {Purpose::remove, Purpose::trash}) {
      TempHome home;
      home.dir("Library/Caches");
      ScopedEnv env;
      const std::string p = c.make(home, env);
      if (acting == Purpose::remove) {
        EXPECT_EQ(text(judged(Purpose::remove, p)), text(c.want.remove)) << "remove";
        EXPECT_EQ(text(judged(Purpose::trash, p)), text(c.want.trash)) << "trash";
        EXPECT_EQ(text(judged(Purpose::cache_item, p)), text(c.want.cache_item)) << "cache item";
        EXPECT_EQ(text(judged(Purpose::copy, p)), text(c.want.copy)) << "copy";
      }
      // A move with HOME elsewhere would make a Trash there.
      if (acting == Purpose::trash && std::getenv("HOME") != home.path().string()) continue;
      const V want = acting == Purpose::remove ? c.want.remove : c.want.trash;
      const bool existed = fs::exists(fs::symlink_status(p.c_str()));
      std::vector<Skip> why;
      RemovalHooks hooks;
      hooks.skipped = [&](const std::string&, Skip s) { why.push_back(s); };
      std::uint64_t done = 0;
      if (acting == Purpose::remove) {
        auto r = delete_paths_core({p}, hooks);
        ASSERT_TRUE(r) << r.error();
        if (want) {
          EXPECT_EQ(r->second, 0u);
        }
        done = r->first;
      } else {
        auto r = move_to_trash_core({p}, hooks);
        ASSERT_TRUE(r) << r.error();
        done = *r;
      }
      if (!want) {
        EXPECT_EQ(done, 1u);
        EXPECT_TRUE(gone(p.c_str()));
        EXPECT_TRUE(why.empty()) << skip_name(why.front());
      } else {
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(fs::exists(fs::symlink_status(p.c_str())), existed);
        ASSERT_EQ(why.size(), 1u);
        EXPECT_EQ(skip_name(why[0]), skip_name(*want));
      }
      if (std::string_view(c.name) == "NUL byte") {
        EXPECT_TRUE(fs::exists(home / "Library/Caches/app1/x"));
      }
      if (std::string_view(c.name) == "NUL byte in the last name") {
        EXPECT_TRUE(fs::exists(home / "Library/Caches/x"));
      }
    }
  }
  EXPECT_EQ(read_file(outside.path() / "keep.txt"), "k");
}

// A protected-folders file that is there but cannot be used protects
// everything: both commands remove nothing and answer why, and log it.
TEST(Removal, AnUnusableProtectedFoldersFileRemovesNothing) {
  for (const auto& u : unusable_files()) {
    if (u.root_defeats && running_as_root()) continue;
    TempHome home;
    const auto file = home.file("Library/Caches/a.bin", "12");
    const fs::path list = home / "Library/Application Support/Keelbrix/exclusions.txt";
    u.make(list);
    const std::string refusal =
        "Keelbrix can't read your protected folders (" + list.string() + "): " + u.why + ". Nothing was removed.";
    std::string del, trash;
    ASSERT_TRUE(returns_within(
        [&] {
          del = call_text("delete_paths", paths_json({file}));
          trash = call_text("move_to_trash", paths_json({file}));
        },
        {list}))
        << u.name << ": a removal waited on the file";
    EXPECT_EQ(del, "err " + refusal) << u.name;
    EXPECT_EQ(trash, "err " + refusal) << u.name;
    EXPECT_EQ(read_file(file), "12") << u.name;
    const auto log = read_file(home / "Library/Logs/Keelbrix/errors.log");
    EXPECT_NE(log.find("[delete_paths] " + refusal), std::string::npos) << u.name << ": " << log;
    EXPECT_NE(log.find("[move_to_trash] " + refusal), std::string::npos) << u.name << ": " << log;
    fs::permissions(list, fs::perms::owner_all);
  }
}

// A tree deeper than the open-file limit goes whole: the removal holds a
// bounded number of descriptors (run in a child under a limit of 256).
TEST(DeletePaths, ATreeDeeperThanTheOpenFileLimitGoesWhole) {
  TempHome home;
  fs::path deep = home / "Library/Caches/deep";
  fs::path p = deep;
  for (int i = 0; i < 400; ++i) p /= "d";
  write_file(p / "f", "12345");
  write_file(deep / "d/g", "12");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit lim = {256, 256};
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(3);
    auto r = delete_paths_core({deep.string()});
    ::_exit(r && *r == std::pair<std::uint64_t, std::uint64_t>{1, 7} ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(gone(deep));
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
  ProgressGuard g;
  begin_scan();
  EXPECT_EQ(call_text("delete_paths", paths_json({home / "Library/Caches/app"})), "ok [0,4]");
  EXPECT_TRUE(fs::exists(home / "Library/Caches/app/locked/b"));
  EXPECT_EQ(scan_progress().skipped_note, "Couldn't remove ~/Library/Caches/app.");
  fs::permissions(home / "Library/Caches/app/locked", fs::perms::owner_all);
}

// A removal the system refused is never a plain count of 0: with nothing
// removed the answer is the failure naming the path (and the folder that
// could not be listed); beside a removal that went, the progress slot says it.
TEST(DeletePaths, WhatTheSystemRefusedIsSaid) {
  if (running_as_root()) GTEST_SKIP() << "root ignores folder permissions";
  ProgressGuard g;
  begin_scan();
  TempHome home;
  home.file("Library/Caches/shut/a", "1234");
  home.file("Library/Caches/open/b", "12");
  home.file("Library/Caches/other/c", "1");
  fs::permissions(home / "Library/Caches/shut", fs::perms::none);
  fs::permissions(home / "Library/Caches/other", fs::perms::none);
  const std::string why = " \u2014 Keelbrix isn't allowed to look inside it.";
  EXPECT_EQ(call_text("delete_paths", paths_json({home / "Library/Caches/shut"})),
            "err Couldn't remove ~/Library/Caches/shut" + why);
  EXPECT_EQ(call_text("delete_paths", paths_json({home / "Library/Caches/shut", home / "Library/Caches/other"})),
            "err Couldn't remove ~/Library/Caches/shut" + why.substr(0, why.size() - 1) + " (and 1 more item).");
  EXPECT_EQ(scan_progress().skipped_note, std::nullopt);

  EXPECT_EQ(call_text("delete_paths", paths_json({home / "Library/Caches/shut", home / "Library/Caches/open"})),
            "ok [1,2]");
  const ScanProgress p = scan_progress();
  EXPECT_EQ(p.skipped, 1u);
  EXPECT_EQ(p.skipped_note, "Couldn't remove ~/Library/Caches/shut" + why);
  EXPECT_TRUE(fs::exists(home / "Library/Caches/shut"));
  // Paths the rules leave in place stay silent, as before.
  EXPECT_EQ(call_text("delete_paths", paths_json({home.file("Documents/d.txt", "1"), home / "none"})), "ok [0,0]");
  fs::permissions(home / "Library/Caches/shut", fs::perms::owner_all);
  fs::permissions(home / "Library/Caches/other", fs::perms::owner_all);
}

// A path swapped for a link between the checks and the removal must not make
// deletion reach outside.
TEST(DeletePaths, SwapForALinkAfterTheChecksRemovesNothingElsewhere) {
  TempDir outside("outside");
  write_file(outside.path() / "victim/keep.txt", "k");
  // clang-format off
  struct Swap {
    const char* name;
    const char* path;     // given to delete_paths
    const char* swapped;  // replaced by a link to outside/victim
  } swaps[] = {
      {"the folder itself", "Library/Caches/app", "Library/Caches/app"},
      {"a parent folder", "Library/Caches/app/sub", "Library/Caches/app"},
  };
  // clang-format on
  for (const auto& s : swaps) {
    TempHome home;
    home.file("Library/Caches/app/sub/x", "1");
    RemovalHooks hooks;
    hooks.before_remove = [&](const std::string&) {
      fs::rename(home / s.swapped, home / "moved-away");
      fs::create_directory_symlink(outside.path() / "victim", home / s.swapped);
    };
    auto [removed, freed] = delete_paths_core({(home / s.path).string()}, hooks).value();
    EXPECT_EQ(removed, 0u) << s.name;
    EXPECT_EQ(freed, 0u) << s.name;
    EXPECT_EQ(read_file(outside.path() / "victim/keep.txt"), "k") << s.name;
  }
}

// ~/Library/Caches swapped between the judge and the removal: an item judged
// and not removed by this call is neither counted removed nor freed, also
// when the judge saw it through a link and the removal, in the real folder,
// found nothing. A file in ~/Library/Logs, untouched, still counts.
TEST(DeletePaths, CachesSwappedAfterTheChecksCountOnlyWhatWent) {
  struct Row {
    const char* name;
    bool back;  // the link goes again, for an empty real folder, once b is judged
    std::map<std::string, Skip> skipped;
  };
  // clang-format off
  const Row rows[] = {
      {"for a link to an empty folder", false,
       {{"a", Skip::changed}, {"b", Skip::no_status}, {"c", Skip::no_status}}},
      {"for a link to its own content, then back to an empty folder", true,
       {{"a", Skip::changed}, {"b", Skip::already_gone}, {"c", Skip::no_status}}},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    const SwappedCaches swap(home, row.back);
    const fs::path &caches = swap.caches, &aside = swap.aside;
    std::map<std::string, Skip> skipped;
    RemovalHooks hooks;
    hooks.before_remove = [&](const std::string& path) { swap.reached(path); };
    hooks.skipped = [&](const std::string& path, Skip why) { skipped[fs::path(path).filename().string()] = why; };
    const std::vector<std::string> paths = {(caches / "a").string(), (caches / "b").string(), (caches / "c").string(),
                                            (home / "Library/Logs/z").string()};
    auto [removed, freed] = delete_paths_core(paths, hooks).value();
    EXPECT_EQ(removed, 1u);
    EXPECT_EQ(freed, 7u);
    EXPECT_EQ(skipped, row.skipped);
    EXPECT_TRUE(gone(home / "Library/Logs/z"));
    EXPECT_EQ(read_file(aside / "a"), std::string(100, 'a'));
    EXPECT_EQ(read_file(aside / "b"), std::string(20, 'b'));
    EXPECT_EQ(read_file(aside / "c/f"), "123");
  }
}

TEST(MoveToTrash, MovesAnywhereOwnedAndJournals) {
  TempHome home;
  auto doc = home.file("Documents/report.pdf", "12345");
  home.file("Projects/build/o1", "123");
  home.file("Projects/build/o2", "45");
  home.dir("Library");
  fs::create_symlink(doc, home / "Library/link.pdf");
  EXPECT_EQ(
      call_text("move_to_trash", paths_json({doc, home / "Projects/build", home / "Library/link.pdf", home / "none"})),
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

// A Trash that cannot be written moves nothing, and says so with the
// system's reason; beside a move that went the progress slot says it.
TEST(MoveToTrash, MovesTheSystemRefusedAreSaid) {
  if (running_as_root()) GTEST_SKIP() << "root ignores folder permissions";
  ProgressGuard g;
  TempHome home;
  auto a = home.file("Downloads/setup.zip", "1");
  auto b = home.file("Downloads/other.zip", "1");
  home.dir(".Trash");
  fs::permissions(home / ".Trash", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(call_text("move_to_trash", paths_json({a})),
            "err Couldn't move ~/Downloads/setup.zip to the Trash \u2014 " + os_error(EACCES) + ".");
  EXPECT_EQ(call_text("move_to_trash", paths_json({a, b})),
            "err Couldn't move ~/Downloads/setup.zip to the Trash \u2014 " + os_error(EACCES) + " (and 1 more item).");
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(load_removals().empty());
  fs::permissions(home / ".Trash", fs::perms::owner_all);
}

// The Trash folder is made private: what goes there stays the user's alone.
TEST(MoveToTrash, MakesAPrivateTrash) {
  TempHome home;
  ::umask(022);
  auto f = home.file("Library/Caches/a.txt", "1");
  EXPECT_EQ(call_text("move_to_trash", paths_json({f})), "ok 1");
  struct stat st = {};
  ASSERT_EQ(::stat((home / ".Trash").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A parent swapped for a link into a protected folder while the item is
// measured must not make the move take the protected item instead.
TEST(MoveToTrash, ASwapForALinkAfterTheChecksMovesNothingElsewhere) {
  // clang-format off
  struct Swap {
    const char* name;
    const char* swapped;  // replaced by a link to Keep/app or Keep
  } swaps[] = {
      {"a parent folder", "Library/Caches"},
      {"the item itself", "Library/Caches/app"},
  };
  // clang-format on
  for (const auto& s : swaps) {
    TempHome home;
    home.file("Library/Caches/app/x", "1");
    home.file("Keep/app/x", "protected");
    ASSERT_TRUE(add_exclusion((home / "Keep").string()));
    RemovalHooks hooks;
    std::vector<Skip> why;
    hooks.skipped = [&](const std::string&, Skip w) { why.push_back(w); };
    hooks.before_remove = [&](const std::string&) {
      fs::rename(home / s.swapped, home / "moved-away");
      const bool item = std::string_view(s.swapped).ends_with("/app");
      fs::create_directory_symlink(item ? home / "Keep/app" : home / "Keep", home / s.swapped);
    };
    EXPECT_EQ(move_to_trash_core({(home / "Library/Caches/app").string()}, hooks), 0u) << s.name;
    ASSERT_EQ(why.size(), 1u) << s.name;
    EXPECT_EQ(skip_name(why[0]), skip_name(Skip::changed)) << s.name;
    EXPECT_EQ(read_file(home / "Keep/app/x"), "protected") << s.name;
    EXPECT_TRUE(fs::is_empty(home / ".Trash")) << s.name;
    EXPECT_TRUE(load_removals().empty()) << s.name;
  }
}

// A batch long enough to be judged and looked up on several threads meets
// the rules path by path in the order given, and journals every move, as a
// short one does: protected paths (also named through a linked folder),
// links and missing paths stay; same names and a name the Trash already
// holds get clash names, and nothing there is replaced.
TEST(MoveToTrash, ALongBatchIsJudgedInOrderAndEveryMoveJournalled) {
  TempHome home;
  ASSERT_TRUE(add_exclusion((home / "keep").string()));
  home.file(".Trash/f3", "left");
  const fs::path target = home.file("target", "t");
  fs::create_directories(home / "keep");
  fs::create_directory_symlink(home / "keep", home / "to-keep");
  std::vector<std::string> paths, moved;  // moved: each one's content is its index
  std::vector<std::pair<std::string, Skip>> want;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    fs::path p = home / ("batch/d" + std::to_string(i % 7) + "/f" + n);
    if (i % 50 == 7 || i % 50 == 17) {
      // Named in the protected folder, or through a link to it.
      p = home.file("keep/f" + n, n);
      if (i % 50 == 17) p = home / "to-keep" / p.filename();
      want.emplace_back(p.string(), Skip::protected_folder);
    } else if (i % 10 == 0) {
      p = home.file("same/" + n + "/a.txt", n);
      moved.push_back(p.string());
    } else if (i % 4 == 1) {
      fs::create_directories(p.parent_path());
      fs::create_symlink(target, p);
      want.emplace_back(p.string(), Skip::symlink);
    } else if (i % 9 == 2) {
      want.emplace_back(p.string(), Skip::no_status);
    } else {
      home.file(p.lexically_relative(home.path()).string(), n);
      moved.push_back(p.string());
    }
    paths.push_back(p.string());
  }
  std::vector<std::pair<std::string, Skip>> skipped;
  RemovalHooks hooks;
  hooks.skipped = [&](const std::string& p, Skip w) { skipped.emplace_back(p, w); };
  EXPECT_EQ(move_to_trash_core(paths, hooks), moved.size());
  EXPECT_EQ(skipped, want);
  EXPECT_EQ(read_file(home / ".Trash/f3"), "left");
  EXPECT_EQ(std::distance(fs::directory_iterator(home / ".Trash"), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(moved.size() + 1));
  const auto journal = load_removals();
  ASSERT_EQ(journal.size(), moved.size());
  for (std::size_t k = 0; k < journal.size(); ++k) {
    const std::string& original = moved[moved.size() - 1 - k];
    EXPECT_EQ(journal[k].original, original);
    EXPECT_FALSE(fs::exists(original)) << original;
    const std::size_t i = std::find(paths.begin(), paths.end(), original) - paths.begin();
    EXPECT_EQ(read_file(journal[k].trashed), std::to_string(i)) << original;
  }
}

// A stop request left raised by an earlier cancel must not shorten the size
// the journal records.
TEST(MoveToTrash, AStaleStopRequestDoesNotShortenTheRecordedSize) {
  TempHome home;
  ProgressGuard progress;
  for (int i = 0; i < 20; ++i) home.file("Projects/build/f" + std::to_string(i), "12345");
  begin_scan();
  cancel_scan();
  EXPECT_EQ(call_text("move_to_trash", paths_json({home / "Projects/build"})), "ok 1");
  auto j = load_removals();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].size, 100u);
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
  for (int i = 0; i < kN; ++i) threads.emplace_back([&, i] { dests[i] = move_path_to_trash(srcs[i]).value_or(""); });
  for (auto& t : threads) t.join();
  std::set<std::string> contents;
  for (const auto& d : dests) contents.insert(read_file(d));
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kN));
  EXPECT_EQ(std::distance(fs::directory_iterator(home / ".Trash"), fs::directory_iterator()), kN);
}

// A call killed at any moment leaves no item in the Trash that the undo
// journal does not name, and loses none: each is in the Trash or where it was.
// The next call moves the rest, and the entries the killed one wrote for
// items it never moved cost no moved item its entry, though both together
// hold more than the journal keeps.
// Each round kills the call once the Trash holds so many items (0: at once),
// for both callers: move_to_trash and the Smart Care run's copies.
TEST(MoveToTrash, KilledMidCallLeavesNoMovedItemWithoutItsEntry) {
  constexpr int kFiles = 400;  // within the journal's 500 entries
  // clang-format off
  const std::pair<const char*, void (*)(const std::vector<std::string>&)> callers[] = {
      {"move_to_trash", [](const std::vector<std::string>& p) { (void)move_to_trash_core(p); }},
      {"run_smart_care", [](const std::vector<std::string>& p) { (void)smart_care_run_impl(p); }},
  };
  // clang-format on
  for (const auto& [caller, call] : callers)
    for (int kill_at : {0, 1, 2, 10, 50, 100, 200, 300, 399}) {
      SCOPED_TRACE(std::string(caller) + " killed at " + std::to_string(kill_at));
      TempHome home;
      std::vector<std::string> paths;
      for (int i = 0; i < kFiles; ++i)
        paths.push_back(home.file("Downloads/d" + std::to_string(i % 20) + "/f" + std::to_string(i), "x").string());
      const fs::path trash = home / ".Trash";
      auto in_trash = [&] {
        std::error_code ec;
        int n = 0;
        for (auto it = fs::directory_iterator(trash, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
        return n;
      };
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        call(paths);
        ::_exit(0);
      }
      int status = 0;
      while (kill_at > 0 && in_trash() < kill_at && ::waitpid(pid, &status, WNOHANG) == 0) ::usleep(100);
      ::kill(pid, SIGKILL);
      (void)::waitpid(pid, &status, 0);

      auto unnamed = [&] {
        std::set<std::string> named;
        for (const auto& e : load_removals()) named.insert(e.trashed);
        int n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator(trash, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
          n += named.contains(it->path().string()) ? 0 : 1;
        return n;
      };
      EXPECT_EQ(unnamed(), 0);
      int left = 0;
      for (const auto& p : paths) left += fs::exists(p) ? 1 : 0;
      EXPECT_EQ(in_trash() + left, kFiles);

      call(paths);
      EXPECT_EQ(unnamed(), 0) << "after the next call";
      EXPECT_EQ(in_trash(), kFiles);
    }
}

// An entry whose item never reached the Trash (its move was cut short)
// still holds its name: a later move takes another, so the entry can never
// put back an item that is not the one it recorded.
TEST(MoveToTrash, ANameTheJournalStillNamesIsNotReused) {
  TempHome home;
  const std::string planned = (home / ".Trash/a.txt").string();
  push_removal((home / "old/a.txt").string(), planned, 1);
  auto a = home.file("new/a.txt", "new");
  EXPECT_EQ(call_text("move_to_trash", paths_json({a})), "ok 1");
  EXPECT_FALSE(fs::exists(planned));
  const auto journal = load_removals();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_NE(journal[0].trashed, planned);
  EXPECT_EQ(read_file(journal[0].trashed), "new");
  EXPECT_EQ(journal[0].original, a.string());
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

struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// One judged entry at a time: a link goes as a link, a folder with its
// content, and an entry swapped after it was judged stays.
TEST(RemoveJudgedEntry, RemovesWhatWasJudgedAndNothingElse) {
  TempHome home;
  TempDir outside("outside");
  const fs::path caches = home.dir("Library/Caches");
  const std::string parent = fs::canonical(caches).string();
  auto target = write_file(outside.path() / "kept/data", "12345");
  fs::create_symlink(outside.path() / "kept", caches / "ln");
  home.file("Library/Caches/app/a", "123");
  home.file("Library/Caches/app/sub/b", "12");
  home.file("Library/Caches/swapped/a", "1");

  std::uint64_t bytes = 0;
  EXPECT_EQ(remove_judged_entry(parent, "ln", lstat_of(caches / "ln"), bytes), std::nullopt);
  EXPECT_TRUE(gone(caches / "ln"));
  EXPECT_EQ(read_file(target), "12345");
  EXPECT_EQ(bytes, 0u);

  EXPECT_EQ(remove_judged_entry(parent, "app", lstat_of(caches / "app"), bytes), std::nullopt);
  EXPECT_TRUE(gone(caches / "app"));
  EXPECT_EQ(bytes, 5u);

  // Judged, then replaced by another folder of the same name.
  const struct stat judged = lstat_of(caches / "swapped");
  fs::rename(caches / "swapped", outside.path() / "moved-away");
  home.file("Library/Caches/swapped/new", "1");
  EXPECT_EQ(remove_judged_entry(parent, "swapped", judged, bytes), Skip::changed);
  EXPECT_TRUE(fs::exists(caches / "swapped/new"));
  // Judged, then removed by someone else: nothing went here.
  const struct stat went = lstat_of(caches / "swapped/new");
  fs::remove(caches / "swapped/new");
  bytes = 0;
  EXPECT_EQ(remove_judged_entry(parent + "/swapped", "new", went, bytes), Skip::already_gone);
  EXPECT_EQ(bytes, 0u);
  // A name that is not one entry of the folder.
  EXPECT_EQ(remove_judged_entry(parent, "../Caches", lstat_of(caches), bytes), Skip::changed);
  EXPECT_EQ(remove_judged_entry(parent, "..", lstat_of(caches), bytes), Skip::changed);
  EXPECT_TRUE(fs::is_directory(caches));
}

}  // namespace
}  // namespace kb
