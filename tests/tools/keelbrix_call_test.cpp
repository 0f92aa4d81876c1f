// keelbrix-call's one-line output form, which benchmarks and by-hand checks
// rely on.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <string>

#include "support/fixtures.h"

namespace {

struct Outcome {
  std::string out;
  int status;
};

Outcome run(const std::string& args) {
  std::string cmd = std::string(KB_BINARY_DIR) + "/keelbrix-call " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  Outcome r{"", -1};
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = WEXITSTATUS(pclose(p));
  return r;
}

TEST(KeelbrixCall, PrintsOneEnvelopeLine) {
  // clang-format off
  struct Case {
    std::string args;
    std::string out;
    int status;
  } cases[] = {
      {"foo_bar_baz", "{\"err\":\"Command foo_bar_baz not found\"}\n", 1},
      {"is_windows '{}'", "{\"ok\":false}\n", 0},
      {"set_realtime_monitor '{\"enabled\":\"yes\"}'",
       "{\"err\":\"invalid args `enabled` for command `set_realtime_monitor`: invalid type: string "
       "\\\"yes\\\", expected a boolean\"}\n",
       1},
      {"begin_scan", "{\"ok\":null}\n", 0},
      {"relaunch", "{\"err\":\"the program restarts instead of answering\"}\n", 1},
      {"is_windows - < /dev/null", "{\"ok\":false}\n", 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.status, c.status) << c.args;
  }
  EXPECT_EQ(run("scan_progress").out.rfind("{\"ok\":{\"done\":", 0), 0u);
}

// An answer that could not be written is no answer: the call fails and
// says why on standard error.
TEST(KeelbrixCall, FailsWhenItCannotWriteTheAnswer) {
  const std::string cmd = std::string(KB_BINARY_DIR) + "/keelbrix-call is_windows 2>&1 >/dev/full";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string err;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) err.append(buf, n);
  EXPECT_EQ(WEXITSTATUS(pclose(p)), 3);
  EXPECT_EQ(err, "keelbrix-call: couldn't write the answer: No space left on device\n");
}

// Programs the commands start share no output with the program: what they
// print never mixes into the answer line.
TEST(KeelbrixCall, ProgramsItStartsPrintNothingIntoTheAnswer) {
  kb::test::TempHome home;
  kb::test::FakeTools tools;
  home.dir("Library/LaunchAgents");
  for (const char* t : {"open", "launchctl", "chmod", "osascript"})
    tools.add(t, std::string("noise from ") + t + "\n", 0, "more noise\n");
  for (const char* cmd : {"open_disk_access_settings", "enable_weekly_check", "disable_weekly_check",
                          "notify '{\"title\":\"t\",\"body\":\"b\"}'"}) {
    Outcome r = run(cmd);
    EXPECT_EQ(r.out, "{\"ok\":null}\n") << cmd;
  }
}

}  // namespace
