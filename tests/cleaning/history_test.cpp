/*
 * Checks the record of past cleanups, kept as cleanups.json in the config folder, both through the
 * commands and through record_cleanup and load_cleanups directly. Apart from the reader check and
 * the one without HOME, the tests run in a temporary home where the file does not exist at first.
 * They pin down the cap of 500 events, parallel writers, and what becomes of a file the reader
 * refuses.
 */
#include "cleaning/history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/utf8.h"
#include "cleaning/stored_records.h"
#include "services/folders.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

fs::path history_file() { return fs::path(*app_config_dir()) / "cleanups.json"; }

TEST(History, ZeroBytesRecordsNothing) {
  TempHome home;
  EXPECT_EQ(call_text("record_cleanup", R"({"bytes":0})"), "ok null");
  // Not even the config folder may appear: a zero record has to stop before any path is created.
  EXPECT_FALSE(fs::exists(fs::path(*app_config_dir())));
  EXPECT_EQ(call_text("cleanup_history"), "ok []");
  EXPECT_EQ(call_text("record_cleanup", R"({"bytes":-1})").substr(0, 4), "err ");
}

TEST(History, RecordCreatesTheFileAndKeepsTheNewest500) {
  TempHome home;
  EXPECT_EQ(call_text("record_cleanup", R"({"bytes":1536})"), "ok null");
  auto one = read_cleanup_events(read_file(history_file()));
  ASSERT_TRUE(one && one->size() == 1u);
  EXPECT_EQ((*one)[0].bytes, 1536u);
  EXPECT_GT((*one)[0].ts, 1700000000u);
  EXPECT_EQ(call_text("cleanup_history"), "ok " + read_file(history_file()));

  // With the 1536 event already stored, these 500 make 501, so the oldest falls out. Events run
  // oldest first: the front is 2 and the back 501.
  for (std::uint64_t i = 2; i <= 501; ++i) record_cleanup(i);
  auto all = load_cleanups();
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all.front().bytes, 2u);
  EXPECT_EQ(all.back().bytes, 501u);
}

// Eight threads of 20 records must give 160. Recording rewrites the list, so two unguarded writers
// could each start from the same old list and one event would vanish.
TEST(History, ConcurrentRecordsLoseNothing) {
  TempHome home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 20; ++i) record_cleanup(1);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(load_cleanups().size(), 160u);
}

TEST(History, RefusedFileReadsEmptyAndIsKeptAside) {
  TempHome home;
  // The entry has no bytes field, which is enough for the reader to refuse the whole file. Listing
  // alone answers empty; the next record sets the old text aside and starts a new list.
  write_file(history_file(), "[{\"ts\":1}]");
  EXPECT_EQ(call_text("cleanup_history"), "ok []");
  record_cleanup(7);
  auto h = load_cleanups();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].bytes, 7u);
  EXPECT_EQ(read_file(history_file().string() + ".unreadable.1"), "[{\"ts\":1}]");
}

// The reader's refusal quotes what it read; bytes that are not UTF-8 must
// not reach a log or a page as they are.
TEST(History, ARefusalTextIsUtf8) {
  for (const char* text : {"[{\"ts\":1,\"bytes\":2}]\xFF", "[\xFF]", "[{\"ts\":\"\xFF\"}]"}) {
    auto r = read_cleanup_events(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(utf8_valid(r.error())) << r.error();
  }
}

TEST(History, WithoutHome) {
  ScopedEnv env;
  env.unset("HOME");
  // Recording answers ok even when there is nowhere to store the event, so a missing HOME does not
  // show up as an error.
  EXPECT_EQ(call_text("record_cleanup", R"({"bytes":5})"), "ok null");
  EXPECT_EQ(call_text("cleanup_history"), "ok []");
}

}  // namespace
}  // namespace kb
