/*
 * Checks that path containment and overlap are decided on whole components of the path text.
 */
#include "services/path_checks.h"

#include <gtest/gtest.h>

namespace kb {
namespace {

// Projects2 begins with the text of Projects but is another component, so it lies outside. Doubled
// slashes, trailing slashes and "." components make no difference, a relative path is never within
// an absolute one, and an empty folder contains nothing.
TEST(PathWithin, WholeComponents) {
  // clang-format off
  struct Case {
    const char* path;
    const char* dir;
    bool within;
  } cases[] = {
      {"/Users/me/Projects", "/Users/me/Projects", true},
      {"/Users/me/Projects/app/build", "/Users/me/Projects", true},
      {"/Users/me/Projects2", "/Users/me/Projects", false},
      {"/Users/me", "/Users/me/Projects", false},
      {"/Users/me/Projects/", "/Users/me//Projects", true},
      {"/anything", "/", true},
      {"Users/me", "/Users", false},
      {"/x", "", false},
      {"/a/./b/c", "/a/b", true},
      {"/a/b", "/a/./b/.", true},
      {"/", "/", true},
      {"/", "/a", false},
      {"a/b", "a", true},
      {"a", "a/b", false},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(path_within(c.path, c.dir), c.within) << c.path << " in " << c.dir;
}

TEST(PathChecks, OverlapGoesBothWays) {
  EXPECT_TRUE(paths_overlap("/a/b", "/a/b/c"));
  EXPECT_TRUE(paths_overlap("/a/b/c", "/a/b"));
  EXPECT_FALSE(paths_overlap("/a/b2", "/a/b"));
}

}  // namespace
}  // namespace kb
