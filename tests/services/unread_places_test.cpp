/*
 * Checks the record of folders that could not be read and the sentences built from it. Paths reach
 * it through list(), which tries to read them, or through note(), which takes a path and an errno
 * value. A refusal is kept and a missing path is not; the messages and the skipped count of the
 * scan progress come from what was kept.
 */
#include "services/unread_places.h"

#include <gtest/gtest.h>

#include "services/progress.h"
#include "services/records.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

TEST(UnreadPlaces, AShutFolderIsNamedAndAMissingOneIsNot) {
  if (running_as_root()) GTEST_SKIP() << "root reads every folder";
  TempHome home;
  home.file("Open/a", "1");
  home.file("Shut/b", "2");
  fs::permissions(home / "Shut", fs::perms::none);
  UnreadPlaces unread;
  EXPECT_EQ(unread.list((home / "Open").string()).size(), 1u);
  EXPECT_TRUE(unread.list((home / "Shut").string()).empty());
  EXPECT_TRUE(unread.list((home / "Missing").string()).empty());
  EXPECT_TRUE(unread.list((home / "Open/a/below").string()).empty());  // a file in the way: nothing there
  ASSERT_EQ(unread.count(), 1u);
  EXPECT_FALSE(unread.nothing_read());
  EXPECT_EQ(unread.lines(), std::vector<std::string>{"Couldn't check \u2014 ~/Shut can't be read. Keelbrix isn't "
                                                     "allowed to look inside it."});
  EXPECT_EQ(unread.failure(), "Couldn't read ~/Shut \u2014 Keelbrix isn't allowed to look inside it.");
  // Access is given back so that the folder can be emptied and removed afterwards.
  fs::permissions(home / "Shut", fs::perms::owner_all);
}

TEST(UnreadPlaces, NothingReadAndTheSummaryOfMany) {
  UnreadPlaces unread;
  EXPECT_FALSE(unread.nothing_read());
  EXPECT_EQ(unread.summary(), std::nullopt);
  // /x/A comes twice: note() returns true both times, but the six calls leave five places.
  for (const char* p : {"/x/A", "/x/B", "/x/C", "/x/D", "/x/E", "/x/A"}) EXPECT_TRUE(unread.note(p, EACCES));
  EXPECT_FALSE(unread.note("/x/F", ENOENT));
  EXPECT_EQ(unread.count(), 5u);
  // True takes at least one refusal and no successful look: the empty record above gives false,
  // and so does looked_at() below.
  EXPECT_TRUE(unread.nothing_read());
  // Three paths are named and the rest counted: 5 - 3 = 2 more.
  EXPECT_EQ(unread.failure(),
            "Couldn't read /x/A, /x/B, /x/C and 2 more \u2014 Keelbrix isn't allowed to look "
            "inside them.");
  EXPECT_EQ(*unread.summary(),
            "Couldn't check \u2014 /x/A can't be read. Keelbrix isn't allowed to look inside it. \u00b7 /x/B can't be "
            "read. Keelbrix isn't allowed to look inside it. \u00b7 /x/C can't be read. Keelbrix isn't allowed to "
            "look inside it. \u00b7 and 2 more places couldn't be read.");
  ProgressGuard progress;
  begin_scan();
  unread.report();
  EXPECT_EQ(scan_progress().skipped, 5u);
  unread.looked_at();
  EXPECT_FALSE(unread.nothing_read());
}

}  // namespace
}  // namespace kb
