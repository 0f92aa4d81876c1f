#include "performance/focus.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

ProcGroup app(std::string name, std::uint64_t mem, std::string icon = "data:image/png;base64,AA==") {
  return ProcGroup{std::move(name), std::move(icon), 1.0f, mem, {1}};
}

std::string names(const FocusState& f) {
  std::string s;
  for (const auto& g : f.apps) s += g.name + ";";
  return s;
}

TEST(Focus, KeepsUserAppsLargestFirst) {
  SystemMonitor snap{12.5f, 100, 200, {}};
  snap.procs = {app("finder", 900), app("DOCK", 900), app("Finder Helper", 10), app("Keelbrix", 900),
                app("Mail", 50),    app("Notes", 50), app("Iconless", 999, ""),  app("Safari", 70),
                app("coreaudiod", 999)};
  const FocusState f = focus_from(snap);
  EXPECT_EQ(names(f), "Safari;Mail;Notes;Finder Helper;");
  EXPECT_EQ(f.cpu, 12.5f);
  EXPECT_EQ(f.mem_used, 100u);
  EXPECT_EQ(f.mem_total, 200u);

  SystemMonitor many{0, 0, 0, {}};
  for (int i = 0; i < 40; ++i) many.procs.push_back(app("App" + std::to_string(i), 1000 + i));
  const FocusState top = focus_from(many);
  ASSERT_EQ(top.apps.size(), 30u);
  EXPECT_EQ(top.apps.front().name, "App39");
  EXPECT_EQ(top.apps.back().name, "App10");
}

TEST(Focus, QuitCountsProcessesThatEnded) {
  FakeTools tools;
  tools.add("kill");
  EXPECT_EQ(call_text("focus_quit", R"({"pids":[10,11,12,20]})"), "ok 4");
  EXPECT_EQ(tools.calls("kill")[0].argv, (std::vector<std::string>{"10"}));
  EXPECT_EQ(call_text("focus_quit", R"({"pids":[0,)" + std::to_string(::getpid()) + "]}"), "ok 0");
  EXPECT_EQ(tools.calls("kill").size(), 4u);
  tools.add("kill", "", 1);
  EXPECT_EQ(call_text("focus_quit", R"({"pids":[10]})"), "ok 0");
}

TEST(Focus, StateOfAnEmptySnapshot) {
  FakeTools tools;
  EXPECT_EQ(call_text("focus_state"), R"(ok {"cpu":0.0,"mem_used":0,"mem_total":0,"apps":[]})");
}

}  // namespace
}  // namespace kb
