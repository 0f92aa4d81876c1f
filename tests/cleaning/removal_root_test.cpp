// Needs root: fixtures owned by another user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cleaning/removal.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

TEST(RemovalOwnership, OtherUsersEntriesStayPut) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give a file away";
  TempHome home;
  auto file = home.file("Library/Caches/theirs.bin", "1234");
  auto dir = home.dir("Library/Caches/theirs");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  auto [removed, freed] = delete_paths_core({file.string(), dir.string()}).value();
  EXPECT_EQ(removed, 0u);
  EXPECT_EQ(freed, 0u);
  EXPECT_EQ(move_to_trash_core({file.string(), dir.string()}), 0u);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(dir));
}

}  // namespace
}  // namespace kb
