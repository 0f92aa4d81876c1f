/*
 * Checks how the output and exit status of an outside tool become either text or an error message.
 * Fake tools take the place of the real ones, each set up for one outcome, such as empty output,
 * unreadable bytes or a failing exit. A second test goes through the table of tools whose empty
 * output is accepted.
 */
#include "services/tool_answers.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

TEST(ToolAnswer, ReadsOnlyARealAnswer) {
  FakeTools tools;
  tools.add("tmutil", "Snapshots for disk /:\n");
  tools.add("plutil", "");   // printed nothing
  tools.add("xattr", "");    // nothing means none for xattr
  tools.add("lsof", "", 1);  // nothing listens
  tools.add_script("scutil", "printf 'a\\000b\\n'");
  tools.add("sysctl", "\x01\x02 binary\n");
  tools.add("security", "", 1, "security: SecKeychainSearchCopyNext: failed\n");
  EXPECT_EQ(tool_answer("tmutil", {"listlocalsnapshots", "/"}), "Snapshots for disk /:\n");
  EXPECT_EQ(tool_answer("plutil", {}).error(), "`plutil` gave an answer that could not be read.");
  EXPECT_EQ(tool_answer("xattr", {}), "");
  EXPECT_EQ(tool_answer("lsof", {}, {.ok_exits = {0, 1}}), "");
  // The same fake as above, but without ok_exits its status 1 is an error. It printed no message,
  // so the status is named; security's own message is quoted instead.
  EXPECT_EQ(tool_answer("lsof", {}).error(), "`lsof` failed with exit status 1.");
  EXPECT_EQ(tool_answer("scutil", {}).error(), "`scutil` gave an answer that could not be read.");
  EXPECT_EQ(tool_answer("sysctl", {}).error(), "`sysctl` gave an answer that could not be read.");
  EXPECT_EQ(tool_answer("security", {}).error(), "`security` failed: security: SecKeychainSearchCopyNext: failed");
  EXPECT_EQ(tool_answer("nosuchtool", {}).error(), "`nosuchtool` could not be started.");
}

TEST(ToolAnswer, EveryExemptionSaysWhy) {
  for (const EmptyMeansNone& e : kEmptyMeansNone) {
    EXPECT_TRUE(empty_means_none(e.tool));
    EXPECT_GT(e.reason.size(), 20u) << e.tool;
  }
  EXPECT_FALSE(empty_means_none("tmutil"));
}

}  // namespace
}  // namespace kb
