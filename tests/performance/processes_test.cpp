#include "performance/processes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "base/json_writer.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

std::string groups_text(const std::vector<ProcGroup>& gs) {
  std::string s;
  for (const auto& g : gs) {
    s += g.name + " " + std::to_string(static_cast<int>(g.cpu * 10 + 0.5f)) + " " + std::to_string(g.mem / 1024) + " [";
    for (std::size_t i = 0; i < g.pids.size(); ++i) s += (i ? "," : "") + std::to_string(g.pids[i]);
    s += "];";
  }
  return s;
}

TEST(Snapshot, TopFigures) {
  const auto t = parse_top(
      "Processes: 512 total\nCPU usage: 7.5% user, 4.2% sys, 88.3% idle \n"
      "PhysMem: 15G used (2100M wired), 1200M unused.\n");
  EXPECT_FLOAT_EQ(t.cpu, 100.0f - 88.3f);
  EXPECT_NEAR(t.cpu, 11.7f, 1e-4);
  EXPECT_EQ(t.mem_used, 15ull * 1073741824);
  EXPECT_EQ(parse_top("CPU usage: 1% user, 120% idle").cpu, 0.0f);
  EXPECT_EQ(parse_top("CPU usage: 1% user, n/a idle").cpu, 100.0f);
  EXPECT_EQ(parse_top("PhysMem: 512K used").mem_used, 512u * 1024);
  EXPECT_EQ(parse_top("top: illegal option -- l\n").cpu, 0.0f);
}

TEST(Snapshot, GroupsByOutermostBundleInFirstSeenOrderBusiestFirst) {
  const std::string ps =
      "  101  1.0  1024 /usr/libexec/trustd\n"
      "  200  2.0  2048 /Applications/Google Chrome.app/Contents/MacOS/Google Chrome\n"
      "  201  0.5  1024 /Applications/Google Chrome.app/Contents/Frameworks/Google Chrome Framework.framework/Helpers/Google Chrome Helper.app/Contents/MacOS/Google Chrome Helper\n"
      "  202  0.5  1024 /Applications/Google Chrome.app/Contents/Frameworks/Helper (GPU).app/Contents/MacOS/x\n"
      "  300  1.0  4096 /Applications/Visual   Studio Code.app/Contents/MacOS/Electron\n"
      "  400  0.0  1024 /Applications/Foo.APP/Contents/MacOS/Foo\n"
      "  500  0.0  1024 kworker/0:1\n"
      "  x    0.0  1024 launchd\n"
      "  600 short\n";
  std::vector<std::string> bundles;
  const auto groups = group_processes(ps, &bundles);
  EXPECT_EQ(groups_text(groups),
            "Google Chrome 30 4096 [200,201,202];trustd 10 1024 [101];Visual Studio Code 10 4096 [300];"
            "Foo 0 1024 [400];0:1 0 1024 [500];launchd 0 1024 [0];");
  EXPECT_EQ(bundles, (std::vector<std::string>{"/Applications/Google Chrome.app", "", "/Applications/Visual Studio Code.app",
                                               "", "", ""}));
}

TEST(Snapshot, CommandAnswersTheFigures) {
  FakeTools tools;
  tools.add("top", "CPU usage: 10.0% user, 15.0% sys, 75.0% idle\nPhysMem: 2M used (1M wired), 1M unused.\n");
  tools.add("sysctl", "17179869184\n");
  tools.add("ps", "    1   0.0  8192 /sbin/launchd\n");
  EXPECT_EQ(call_text("system_monitor"),
            R"(ok {"cpu":25.0,"mem_used":2097152,"mem_total":17179869184,)"
            R"("procs":[{"name":"launchd","icon":"","cpu":0.0,"mem":8388608,"pids":[1]}]})");
  EXPECT_EQ(tools.calls("top")[0].argv, (std::vector<std::string>{"-l", "1", "-n", "0"}));
  EXPECT_EQ(tools.calls("ps")[0].argv, (std::vector<std::string>{"-Ao", "pid=,pcpu=,rss=,comm="}));
}

TEST(TopProcesses, SixRowsEach) {
  std::string cpu = "  PID  %CPU COMM\n", mem = "  PID    RSS COMM\n";
  for (int i = 0; i < 200; ++i) {
    cpu += std::to_string(1000 + i) + " " + std::to_string(200 - i) + ".5 Some App\n";
    mem += std::to_string(1000 + i) + " 1048575 kernel_task\n";
  }
  const auto c = parse_ps(cpu, false);
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(to_json(c[0]), R"({"name":"Some App","pid":"1000","value":"200.5%"})");
  const auto m = parse_ps(mem, true);
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[5].value, "1023 MB");
  EXPECT_EQ(parse_ps("PID RSS COMM\n12 lots x\n", true)[0].value, "0 MB");
}

TEST(TopProcesses, UsageTextGivesNoRows) {
  FakeTools tools;
  tools.add("ps",
            "error: unsupported option (BSD syntax)\n\nUsage:\n ps [options]\n\n Try 'ps --help <simple|list|output|threads|misc|all>'\n"
            "  or 'ps --help <s|l|o|t|m|a>'\n for additional help text.\n\nFor more details see ps(1).\n",
            1);
  EXPECT_EQ(call_text("top_processes"), R"(ok {"cpu":[],"mem":[]})");
  EXPECT_EQ(tools.calls("ps").size(), 2u);
  EXPECT_EQ(tools.calls("ps")[1].argv, (std::vector<std::string>{"-Aceo", "pid,rss,comm", "-m"}));
}

TEST(ForceQuit, SuccessWhenAnyIdEnds) {
  FakeTools tools;
  tools.add_script("kill", "[ \"$2\" = 111 ]");
  const std::string refused = "err " + std::string(kCouldntQuit);
  EXPECT_EQ(call_text("force_quit", R"({"pids":[]})"), refused);
  EXPECT_EQ(call_text("force_quit", R"({"pids":[222,111]})"), "ok null");
  EXPECT_EQ(call_text("force_quit", R"({"pids":[222]})"), refused);
  EXPECT_EQ(tools.calls("kill").size(), 3u);
  EXPECT_EQ(tools.calls("kill")[1].argv, (std::vector<std::string>{"-9", "111"}));
  EXPECT_EQ(call_text("force_quit", R"({"pids":[-5]})").substr(0, 4), "err ");
}

TEST(ForceQuit, NeverSignalsOurGroupOrOurselves) {
  FakeTools tools;
  tools.add("kill");
  const std::string own = std::to_string(::getpid());
  EXPECT_EQ(call_text("force_quit", R"({"pids":[0,2147483648,4294967295,)" + own + "]}"),
            "err " + std::string(kCouldntQuit));
  EXPECT_TRUE(tools.calls("kill").empty());
}

}  // namespace
}  // namespace kb
