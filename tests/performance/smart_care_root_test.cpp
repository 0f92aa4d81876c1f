// Needs root: a cache folder owned by another user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "performance/smart_care.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

// The run works on whatever home HOME names, so that is checked to be the fixture before anything
// is deleted.
TEST(SmartCareOwnership, OtherUsersCacheStaysAndCountsAsFailed) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give a folder away";
  TempHome home;
  ProgressGuard progress;
  ASSERT_EQ(fs::path(std::getenv("HOME")), home.path());
  auto theirs = home.dir("Library/Caches/com.admin.helper");
  home.file("Library/Caches/com.admin.helper/x.bin", "1234");
  home.file("Library/Caches/mine.bin", "12");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  auto r = smart_care_run_impl({}).value();
  // Of the two cache items only mine.bin goes, freeing its 2 bytes. The folder given away is one
  // failure, and the 4 bytes of x.bin inside it stay out of freed.
  EXPECT_EQ(r.deleted, 1u);
  EXPECT_EQ(r.failed, 1u);
  EXPECT_EQ(r.freed, 2u);
  EXPECT_TRUE(fs::exists(theirs / "x.bin"));
}

}  // namespace
}  // namespace kb
