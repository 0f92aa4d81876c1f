/*
 * Runs the fixtures in a real shell: the fresh home and the fakes on PATH take effect, a fake logs
 * its call, and HOME is as before once the inner scope ends.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kb::test {
namespace {

TEST(Fixtures, HomeTmpAndFakes) {
  std::string before = std::getenv("HOME") ? std::getenv("HOME") : "";
  {
    TempHome home;
    EXPECT_EQ(std::string(std::getenv("HOME")), home.path().string());
    EXPECT_EQ(home.path().string().find("/."), std::string::npos);
    // rfind from position 0 gives 0 only when the home's path is a prefix, so this shows that
    // TMPDIR does not lie inside HOME.
    EXPECT_NE(home.tmp().string().rfind(home.path().string(), 0), 0u);
    FakeTools tools;
    tools.add_script("echoer", "printf 'hi'", true);
    std::string cmd = "printf 'in1\\nin2' | echoer 'a b' \"c'd\" ''";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto calls = tools.calls("echoer");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"a b", "c'd", ""}));
    // The piped input ends without a line break; the logged text has one at its end.
    EXPECT_EQ(calls[0].stdin_text, "in1\nin2\n");
    // Debian's own tools are out of reach.
    for (const char* t : {"open", "killall", "crontab", "lsof", "sqlite3"}) {
      EXPECT_NE(std::system(("command -v " + std::string(t) + " >/dev/null").c_str()), 0) << t;
    }
    // Those of the shared list are (read from tests/support/real-tools.txt).
    ASSERT_FALSE(real_tools().empty());
    for (const auto& t : real_tools()) {
      EXPECT_EQ(std::system(("command -v " + t + " >/dev/null").c_str()), 0) << t;
    }
  }
  EXPECT_EQ(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), before);
}

}  // namespace
}  // namespace kb::test
