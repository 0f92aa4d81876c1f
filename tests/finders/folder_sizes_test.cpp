#include "finders/folder_sizes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/progress.h"
#include "services/records.h"
#include "support/call.h"
#include "support/fixtures.h"
#include "support/gate.h"

namespace kb {
namespace {

namespace fs = std::filesystem;
using test::Gate;
using test::ProgressGuard;
using test::ScopedEnv;
using test::TempHome;

// A measurer that never walks: the bytes are the path's length, and each
// path measured is counted. It owns its state, so a worker that outlives the
// test touches nothing of the test's.
struct StubMeasure {
  struct State {
    std::mutex mu;
    std::map<std::string, int> calls;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  std::function<std::uint64_t(const std::string&)> fn() const {
    auto s = state;
    return [s](const std::string& p) -> std::uint64_t {
      std::lock_guard lock(s->mu);
      ++s->calls[p];
      return p.size();
    };
  }
  int total_calls() const {
    std::lock_guard lock(state->mu);
    int n = 0;
    for (auto& [p, c] : state->calls) n += c;
    return n;
  }
};

std::map<std::string, SpaceEntry> by_name(const SpaceView& v) {
  std::map<std::string, SpaceEntry> out;
  for (const SpaceEntry& e : v.entries) out[e.name] = e;
  return out;
}

TEST(FolderSizes, PathsAndTheirParents) {
  ProgressGuard progress;
  TempHome home;
  home.file("notes.txt", "12345");
  home.file("Projects/a.bin", std::string(100, 'x'));
  home.file("Projects/sub/b.bin", std::string(23, 'x'));
  fs::create_symlink(home / "Projects", home / "big-link");

  const std::string h = home.path().string();
  auto v = folder_sizes_impl("", FolderSizeParams{});
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->current, h);
  EXPECT_EQ(v->parent, home.path().parent_path().string());
  auto kids = by_name(*v);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids["Projects"].size, 123u);
  EXPECT_TRUE(kids["Projects"].is_dir);
  EXPECT_EQ(kids["notes.txt"].size, 5u);
  EXPECT_FALSE(kids["notes.txt"].is_dir);
  EXPECT_EQ(kids["big-link"].size, 0u);  // a link is never followed
  EXPECT_FALSE(kids["big-link"].is_dir);
  EXPECT_EQ(v->total, 128u);
  EXPECT_EQ(v->entries[0].name, "Projects");

  // Trailing slashes: same names, no doubled slash, the right parent.
  auto slashed = folder_sizes_impl(h + "//", FolderSizeParams{});
  ASSERT_TRUE(slashed);
  EXPECT_EQ(slashed->parent, home.path().parent_path().string());
  EXPECT_EQ(by_name(*slashed)["Projects"].path, h + "/Projects");

  // A file: no entries, its folder as parent.
  auto file = folder_sizes_impl(h + "/notes.txt", FolderSizeParams{});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->current, h + "/notes.txt");
  EXPECT_EQ(file->parent, h);
  EXPECT_TRUE(file->entries.empty());
  EXPECT_EQ(file->total, 0u);

  // "/" has no parent; a stub stands in for measuring the whole disk.
  StubMeasure stub;
  FolderSizeParams p;
  p.measure = stub.fn();
  auto root = folder_sizes_impl("/", p);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->current, "/");
  EXPECT_FALSE(root->parent.has_value());
  for (const SpaceEntry& e : root->entries) EXPECT_EQ(e.path, "/" + e.name);
}

// An entry whose name is not UTF-8 is shown with its size but without a
// path, so no move can reach the entry its text would name.
TEST(FolderSizes, NamesThatAreNotUtf8CarryNoPath) {
  ProgressGuard progress;
  TempHome home;
  home.file("x\xff/a.bin", "123");
  home.file("x\xEF\xBF\xBD/b.bin", "12");
  auto v = folder_sizes_impl("", FolderSizeParams{});
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->entries.size(), 2u);
  EXPECT_EQ(v->entries[0].size, 3u);
  EXPECT_EQ(v->entries[0].path, "");
  EXPECT_EQ(v->entries[1].path, (home / "x\xEF\xBF\xBD").string());
}

TEST(FolderSizes, BadPaths) {
  TempHome home;
  fs::create_symlink(home / "gone", home / "dangling");
  const std::string h = home.path().string();
  for (const std::string& bad : {h + "/missing", h + "/dangling", h + std::string("\0/x", 3)}) {
    auto v = folder_sizes_impl(bad, FolderSizeParams{});
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error(), "Path not found: " + bad);
  }
  ScopedEnv env;
  env.set("HOME", "/not\xff-utf8");
  EXPECT_EQ(test::call_text("folder_sizes", R"({"path":""})"), "err Home folder not found.");
  env.unset("HOME");
  EXPECT_EQ(test::call_text("folder_sizes", R"({"path":""})"), "err Home folder not found.");
}

// A folder that cannot be listed is an error, never an empty folder; its
// parent still lists it, unmeasured and counted as unread, and a folder
// holding one carries the count beside its size.
TEST(FolderSizes, AnUnreadableFolderIsNoEmptyOne) {
  if (test::running_as_root()) GTEST_SKIP() << "root reads every folder";
  ProgressGuard progress;
  TempHome home;
  home.file("Locked/secret.bin", "12345");
  home.file("Projects/a.txt", "abc");
  home.file("Projects/Private/b.bin", "1234");
  home.file("Projects/Private2/c.bin", "1234");
  const std::string locked = (home / "Locked").string();
  const std::vector<std::string> shut = {locked, (home / "Projects/Private").string(),
                                         (home / "Projects/Private2").string()};
  for (const auto& p : shut) fs::permissions(p, fs::perms::none);
  EXPECT_EQ(test::call_text("folder_sizes", R"({"path":")" + locked + R"("})"),
            "err Couldn't read ~/Locked \u2014 Keelbrix isn't allowed to look inside it.");
  auto parent = folder_sizes_impl("", FolderSizeParams{});
  for (const auto& p : shut) fs::permissions(p, fs::perms::owner_all);
  ASSERT_TRUE(parent) << parent.error();
  auto kids = by_name(*parent);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_TRUE(kids["Locked"].is_dir);
  EXPECT_EQ(kids["Locked"].size, 0u);
  EXPECT_EQ(kids["Locked"].unread_folders, 1u);
  EXPECT_EQ(kids["Projects"].size, 3u);
  EXPECT_EQ(kids["Projects"].unread_folders, 2u);
  EXPECT_EQ(parent->unread_folders, 3u);
}

TEST(FolderSizes, PrivacyFoldersWithoutAndWithFullDiskAccess) {
  ProgressGuard progress;
  TempHome home;
  for (const char* n : {"Music", "Movies", "Desktop", "Pictures", "Documents", "Downloads", "music"}) {
    home.file(std::string(n) + "/f", "1234");
  }
  home.file("Projects/Music/f", "123");

  auto without = folder_sizes_impl("", FolderSizeParams{});
  ASSERT_TRUE(without);
  // Never measured: no size, each a folder not read, named with the reason.
  for (const auto& [name, e] : by_name(*without)) {
    const bool measured = name == "music" || name == "Projects";
    EXPECT_TRUE(e.is_dir) << name;
    EXPECT_EQ(e.size, name == "music" ? 4u : name == "Projects" ? 3u : 0u) << name;
    EXPECT_EQ(e.unread_folders, measured ? 0u : 1u) << name;
  }
  EXPECT_EQ(without->unread_folders, 6u);
  const ScanProgress slot = scan_progress();
  EXPECT_EQ(slot.skipped, 6u);
  ASSERT_TRUE(slot.skipped_note);
  EXPECT_TRUE(slot.skipped_note->starts_with("Couldn't check \u2014 ~/"));
  EXPECT_NE(slot.skipped_note->find(" can't be read. Keelbrix needs Full Disk Access to look inside it. \u00b7 ~/"),
            std::string::npos)
      << *slot.skipped_note;
  EXPECT_TRUE(slot.skipped_note->ends_with(" and 3 more places couldn't be read.")) << *slot.skipped_note;
  // The name counts at every level.
  auto nested = folder_sizes_impl((home / "Projects").string(), FolderSizeParams{});
  ASSERT_TRUE(nested);
  EXPECT_EQ(by_name(*nested)["Music"].size, 0u);

  home.dir("Library/Mail");  // a listable Mail folder means Full Disk Access
  begin_scan();
  auto with = folder_sizes_impl("", FolderSizeParams{});
  ASSERT_TRUE(with);
  EXPECT_EQ(with->unread_folders, 0u);
  EXPECT_EQ(scan_progress().skipped, 0u);
  for (const auto& [name, e] : by_name(*with)) {
    if (name != "Library") {
      EXPECT_EQ(e.size, name == "Projects" ? 3u : 4u) << name;
    }
  }
  EXPECT_EQ(by_name(*folder_sizes_impl((home / "Projects").string(), FolderSizeParams{}))["Music"].size, 3u);
}

TEST(FolderSizes, SeventyFiveChildrenListSixtyAndTotalAll) {
  ProgressGuard progress;
  TempHome home;
  std::uint64_t sum = 0;
  for (int i = 1; i <= 75; ++i) {
    home.file("d" + std::to_string(i) + "/f", std::string(static_cast<std::size_t>(i), 'x'));
    sum += static_cast<std::uint64_t>(i);
  }
  auto v = folder_sizes_impl("", FolderSizeParams{});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->total, sum);
  ASSERT_EQ(v->entries.size(), 60u);
  EXPECT_EQ(v->entries.front().size, 75u);
  EXPECT_EQ(v->entries.back().size, 16u);
}

TEST(FolderSizes, OneBigFolderSharedAmongWorkersAddsUpExactly) {
  // Its subfolders go to workers left with nothing to do, or, at a slow
  // pace, every one of them with its listing read ahead; every part counts
  // once, and the rule of the measuring (links and cloud folders left out)
  // holds in every part. An entry named like the read-ahead's probe is a
  // file like any other.
  TempHome home;
  std::uint64_t big = 0, files = 0;
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b)
      for (int c = 0; c < 4; ++c) {
        const std::string dir = "big/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" + std::to_string(c);
        const std::size_t n = static_cast<std::size_t>(1 + a + 7 * b + 31 * c);
        home.file(dir + "/f", std::string(n, 'x'));
        big += n;
        ++files;
      }
  home.file("big/a2/Mobile Documents/f", "never counted");
  fs::create_symlink(home / "small", home / "big/a4/link");
  home.file("small/f", "12345");
  home.file("big/a1/b1/.keelbrix-listing-ahead", "probe");
  big += 5;
  ++files;
  FolderSizeParams p;
  p.processors = [] { return std::optional<unsigned>(8); };
  for (int round = 0; round < 6; ++round) {
    p.slow_pace = round % 2 == 1;
    SCOPED_TRACE(p.slow_pace ? "slow pace" : "own pace");
    ProgressGuard progress;
    auto v = folder_sizes_impl("", p);
    ASSERT_TRUE(v) << v.error();
    auto kids = by_name(*v);
    EXPECT_EQ(kids["big"].size, big);
    EXPECT_EQ(kids["small"].size, 5u);
    EXPECT_EQ(v->total, big + 5);
    EXPECT_EQ(SCAN_COUNT.load(), files + 1);  // one per file measured
  }
}

TEST(FolderSizes, AFolderPastTheDeadlineIsZeroAndTheAnswerDoesNotWaitForIt) {
  ProgressGuard progress;
  TempHome home;
  for (const char* n : {"slow", "fast1", "fast2", "fast3"}) home.dir(n);
  auto gate = std::make_shared<Gate>();
  FolderSizeParams p;
  p.deadline = std::chrono::milliseconds(200);
  p.processors = [] { return std::optional<unsigned>(2); };
  p.measure = [gate](const std::string& path) -> std::uint64_t {
    if (path.ends_with("/slow")) {
      gate->wait();
      return 1'000'000;
    }
    return 10;
  };
  auto v = folder_sizes_impl("", p);
  gate->release();  // only now can the slow folder finish
  ASSERT_TRUE(v) << v.error();
  auto kids = by_name(*v);
  EXPECT_EQ(kids["slow"].size, 0u);
  EXPECT_TRUE(kids["slow"].is_dir);
  EXPECT_EQ(kids["fast1"].size + kids["fast2"].size + kids["fast3"].size, 30u);
  EXPECT_EQ(v->total, 30u);
  // Its 0 is no size: it counts as not read, and the progress slot says why.
  EXPECT_EQ(kids["slow"].unread_folders, 1u);
  EXPECT_EQ(v->unread_folders, 1u);
  EXPECT_EQ(scan_progress().skipped_note, "Couldn't check \u2014 ~/slow was still being measured when time ran out.");
}

TEST(FolderSizes, AStopRequestTakesNoNewFolders) {
  ProgressGuard progress;
  TempHome home;
  for (int i = 0; i < 10; ++i) home.dir("d" + std::to_string(i));
  auto calls = std::make_shared<std::atomic<int>>(0);
  FolderSizeParams p;
  p.processors = [] { return std::optional<unsigned>(2); };
  p.measure = [calls](const std::string&) -> std::uint64_t {
    calls->fetch_add(1);
    SCAN_CANCEL = true;  // as if the user pressed Cancel while measuring
    return 7;            // the partial total
  };
  auto v = folder_sizes_impl("", p);  // answers once both workers end, long before 40 s
  ASSERT_TRUE(v);
  EXPECT_GE(calls->load(), 1);
  EXPECT_LE(calls->load(), 2);  // one folder per worker at most
  EXPECT_EQ(v->total, 7u * static_cast<std::uint64_t>(calls->load()));
}

// Under a low limit of open descriptors every child is measured in whole,
// with no folder called unreadable.
TEST(FolderSizes, AFewDescriptorsMeasureEveryFolder) {
  ProgressGuard progress;
  TempHome home;
  for (int kid = 0; kid < 8; ++kid) {
    std::string folder = "k" + std::to_string(kid);
    for (int depth = 0; depth < 24; ++depth) {
      folder += "/d" + std::to_string(depth);
      home.file(folder + "/f", std::string(static_cast<std::size_t>(kid + 1), 'x'));
    }
  }
  for (std::uint64_t n : {24, 40, 64}) {
    begin_scan();
    std::expected<SpaceView, std::string> view;
    {
      test::OpenFileLimit limit(n);
      view = folder_sizes_impl("", FolderSizeParams{});
    }
    ASSERT_TRUE(view) << view.error();
    for (const auto& [name, e] : by_name(*view)) {
      EXPECT_EQ(e.size, 24u * static_cast<std::uint64_t>(name[1] - '0' + 1)) << name << " at " << n;
    }
    EXPECT_EQ(view->unread_folders, 0u) << n;
    EXPECT_EQ(scan_progress().skipped, 0u) << n;
  }
}

}  // namespace
}  // namespace kb
