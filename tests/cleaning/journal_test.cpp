/*
 * Checks the undo journal, removals.json, which pairs each item moved to the Trash with the place
 * it came from. The usual path is a push after a move, a listing that tells which items can go
 * back, and a restore that moves them and drops their entries. Most tests read the file itself
 * after calling the code, so they see what was stored and not only what was answered. The rest
 * covers parallel pushes, damaged or odd files in the journal's place, failed writes and a missing
 * HOME.
 */
#include "cleaning/journal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "cleaning/stored_records.h"
#include "services/folders.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

fs::path journal_file() { return fs::path(*app_config_dir()) / "removals.json"; }

std::vector<RemovalEntry> on_disk() {
  // A refused file fails the test here, but an empty list is still returned so that the caller's
  // own checks can run without touching a missing value.
  auto r = read_removal_entries(read_file(journal_file()));
  EXPECT_TRUE(r.has_value());
  return r.value_or(std::vector<RemovalEntry>{});
}

// An item in the Trash with its journal entry.
fs::path trashed(const TempHome& home, const std::string& name, const std::string& original) {
  // The file's content is its own name, so a test can tell by reading it whether this very item
  // came back.
  auto t = home.file(".Trash/" + name, name);
  push_removal(original, t.string(), 4);
  return t;
}

TEST(Journal, PushKeepsTheNewest500) {
  TempHome home;
  push_removal("/a", "", 1);  // no trashed path: nothing written
  EXPECT_FALSE(fs::exists(journal_file()));
  // Newest first, the reverse of the cleanup history: of the 501 pushes f0 falls out, leaving f500
  // at the front and f1 at the back.
  for (int i = 0; i < 501; ++i) push_removal("/x/f" + std::to_string(i), "/t/f" + std::to_string(i), i);
  auto j = on_disk();
  ASSERT_EQ(j.size(), 500u);
  EXPECT_EQ(j.front().original, "/x/f500");
  EXPECT_EQ(j.front().name, "f500");
  EXPECT_EQ(j.front().size, 500u);
  EXPECT_GT(j.front().ts, 1700000000u);
  EXPECT_EQ(j.back().original, "/x/f1");
  // None of the stored values holds a space, so finding one would mean that the JSON is no longer
  // written in compact form.
  EXPECT_EQ(read_file(journal_file()).find(' '), std::string::npos);
}

TEST(Journal, ConcurrentPushesLoseNothing) {
  TempHome home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      // Every thread builds its own trashed paths, such as /t/3-7, so the 160 entries are all
      // distinct and a missing one can only be a lost write.
      for (int i = 0; i < 20; ++i) push_removal("/o", "/t/" + std::to_string(t) + "-" + std::to_string(i), 1);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(on_disk().size(), 160u);
}

TEST(Journal, ListingDropsGoneItemsAndTellsWhatCanGoBack) {
  TempHome home;
  EXPECT_EQ(call_text("recent_removals"), "ok []");
  EXPECT_EQ(read_file(journal_file()), "[]");  // a listing leaves a journal behind

  auto a = trashed(home, "a", (home / "Docs/a").string());
  auto b = trashed(home, "b", (home / "Docs/b").string());
  trashed(home, "c", (home / "Docs/c").string());
  fs::remove(home / ".Trash/c");  // emptied from the Trash
  home.file("Docs/b", "new b");   // the original place is taken again
  auto views = recent_removals_impl();
  // The entry for c is gone from the answer and, as the last check shows, from the file too. Entry
  // b stays although it can't go back, because its item is still in the Trash.
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].trashed, b.string());
  EXPECT_FALSE(views[0].recoverable);
  EXPECT_EQ(views[0].reason, "A file already exists at the original location");
  EXPECT_EQ(views[1].trashed, a.string());
  EXPECT_TRUE(views[1].recoverable);
  EXPECT_EQ(views[1].reason, "");
  EXPECT_EQ(on_disk().size(), 2u);
}

TEST(Journal, RestorePutsBackWhatItCan) {
  TempHome home;
  auto a = trashed(home, "a", (home / "Gone/deeper/a").string());  // its folder no longer exists
  auto b = trashed(home, "b", (home / "b").string());
  auto c = trashed(home, "c", (home / "c").string());
  home.file("b", "taken");
  // A plain existence check follows the link and would call this place free. The restore has to
  // look at the link itself, or it would replace it.
  fs::create_symlink(home / "nowhere", home / "c");  // a dangling link is something too
  std::string args = R"({"trashed":[")" + a.string() + R"(",")" + a.string() + R"(",")" + b.string() + R"(",")" +
                     c.string() + R"(","/not/in/journal"]})";
  // The answer is the number restored, then the number that failed. Here a goes back once although
  // it is named twice, b and c fail because their places are taken, and the path without an entry
  // counts in neither figure.
  EXPECT_EQ(call_text("restore_removals", args), "ok [1,2]");
  EXPECT_EQ(read_file(home / "Gone/deeper/a"), "a");
  EXPECT_EQ(read_file(home / "b"), "taken");
  EXPECT_TRUE(fs::is_symlink(home / "c"));
  auto j = on_disk();
  // Failed items keep their entries, so they can be tried again once the place is free.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].trashed, c.string());
  EXPECT_EQ(j[1].trashed, b.string());

  const std::string before = read_file(journal_file());
  EXPECT_EQ(call_text("restore_removals", R"({"trashed":["/not/in/journal"]})"), "ok [0,0]");
  EXPECT_EQ(read_file(journal_file()), before);
}

TEST(Journal, ClearLeavesTheItemsInTheTrash) {
  TempHome home;
  auto a = trashed(home, "a", "/somewhere/a");
  EXPECT_EQ(call_text("clear_removals"), "ok null");
  EXPECT_EQ(read_file(journal_file()), "[]");
  EXPECT_TRUE(fs::exists(a));
}

// Each refused file is kept under a number of its own, never replacing an
// earlier copy; the five newest copies stay.
TEST(Journal, RefusedFilesListEmptyAndAreKeptAsideNumbered) {
  TempHome home;
  const std::string kept = journal_file().string() + ".unreadable.";
  // Each round puts damaged text over the good journal of the round before. Loading gives an empty
  // list, and the push then moves the damaged file aside and writes a journal with just its own
  // entry.
  for (int i = 1; i <= 7; ++i) {
    write_file(journal_file(), "damaged " + std::to_string(i));
    EXPECT_TRUE(load_removals().empty());
    push_removal("/o/x", "/t/x", 3);
    auto j = on_disk();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].original, "/o/x");
    EXPECT_EQ(read_file(kept + std::to_string(i)), "damaged " + std::to_string(i));
  }
  // Seven copies were made and five stay, so numbers 1 and 2 are gone and 3 to 7 remain. Numbers
  // are not used again after a copy is dropped.
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(fs::exists(kept + std::to_string(i)), i > 2) << i;
}

// A FIFO in the journal's place is no journal: nothing waits on it.
TEST(Journal, AFifoInPlaceOfTheFileIsRefusedAtOnce) {
  TempHome home;
  fs::create_directories(journal_file().parent_path());
  // Opening a FIFO for reading normally blocks until someone opens it for writing, so a plain read
  // of this path would hang the listing.
  ASSERT_EQ(::mkfifo(journal_file().c_str(), 0600), 0);
  std::string listed;
  ASSERT_TRUE(returns_within([&] { listed = call_text("recent_removals"); }, {journal_file()}));
  EXPECT_EQ(listed, "ok []");
  EXPECT_TRUE(fs::is_regular_file(journal_file()));  // the listing rewrote it
  // The FIFO itself was renamed out of the way. Copying its content would have meant reading it.
  EXPECT_EQ(fs::status(journal_file().string() + ".unreadable.1").type(), fs::file_type::fifo);
}

// A move that happened but could not be journalled leaves a trace.
TEST(Journal, AFailedWriteAfterAMoveIsLogged) {
  TempHome home;
  auto f = home.file("Projects/a.txt", "1");
  // A plain file with the folder's name makes creating the config folder fail with error 17, while
  // the move to the Trash needs nothing from there and still succeeds.
  home.file("Library/Application Support/Keelbrix", "a file where the folder should be");
  EXPECT_EQ(call_text("move_to_trash", R"({"paths":[")" + f.string() + R"("]})"), "ok 1");
  EXPECT_TRUE(fs::exists(home / ".Trash/a.txt"));
  const auto log = read_file(home / "Library/Logs/Keelbrix/errors.log");
  EXPECT_NE(
      log.find("[undo journal] Moved " + f.string() + " to " + (home / ".Trash/a.txt").string() +
               " but could not write the undo journal (" + journal_file().string() + "): File exists (os error 17)"),
      std::string::npos)
      << log;
}

TEST(Journal, WithoutHomeNothingIsWritten) {
  ScopedEnv env;
  env.unset("HOME");
  // The push returns nothing, so the later calls are what show that it ended quietly and that no
  // entry was kept.
  push_removal("/o", "/t", 1);
  EXPECT_TRUE(load_removals().empty());
  EXPECT_EQ(call_text("recent_removals"), "ok []");
  EXPECT_EQ(call_text("restore_removals", R"({"trashed":["/t"]})"), "ok [0,0]");
}

}  // namespace
}  // namespace kb
