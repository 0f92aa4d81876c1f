#include "performance/focus.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <string>

#include "services/process.h"
#include "services/progress.h"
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

// Each group an app but for the bare processes named in bare.
std::vector<std::string> bundles_of(const SystemMonitor& s, std::initializer_list<std::string_view> bare = {}) {
  std::vector<std::string> out;
  for (const auto& g : s.procs)
    out.push_back(std::find(bare.begin(), bare.end(), g.name) != bare.end() ? "" : "/Applications/" + g.name + ".app");
  return out;
}

TEST(Focus, KeepsUserAppsLargestFirst) {
  SystemMonitor snap{12.5f, 100, 200, {}};
  snap.procs = {app("finder", 900),     app("DOCK", 900),       app("Finder Helper", 10), app("Keelbrix", 900),
                app("Mail", 50),        app("Notes", 50),       app("Iconless", 999, ""), app("Safari", 70),
                app("coreaudiod", 999), app("trustd", 5000, "")};
  // An app whose icon could not be made is listed all the same; a bare
  // process never.
  const FocusState f = focus_from(snap, bundles_of(snap, {"trustd"}));
  EXPECT_EQ(names(f), "Iconless;Safari;Mail;Notes;Finder Helper;");
  EXPECT_EQ(f.cpu, 12.5f);
  EXPECT_EQ(f.mem_used, 100u);
  EXPECT_EQ(f.mem_total, 200u);

  SystemMonitor many{0, std::nullopt, std::nullopt, {}};
  for (int i = 0; i < 40; ++i) many.procs.push_back(app("App" + std::to_string(i), 1000 + i));
  const FocusState top = focus_from(many, bundles_of(many));
  ASSERT_EQ(top.apps.size(), 30u);
  EXPECT_EQ(top.apps.front().name, "App39");
  EXPECT_EQ(top.apps.back().name, "App10");
}

// A fake ps whose listing (any call but the query) shows every id in
// commands, and whose query for an id (`-o etime=,comm= -p <id>`) answers
// now[id], failing for the ids it lacks.
void fake_ps(FakeTools& tools, const std::map<std::string, std::string>& commands,
             const std::map<std::string, std::string>& now) {
  std::string listing;
  for (const auto& [id, command] : commands) listing += id + " 0.0 1024 " + command + "\n";
  std::string body = "if [ \"$1\" != -o ]; then printf '%s' " + sh_quote(listing) + "; exit 0; fi\ncase \"$4\" in\n";
  for (const auto& [id, answer] : now) body += "  " + sh_quote(id) + ") printf '%s\\n' " + sh_quote(answer) + " ;;\n";
  body += "  *) exit 1 ;;\nesac";
  tools.add_script("ps", body);
}

TEST(Focus, QuitCountsListedProcessesThatEnded) {
  FakeTools tools;
  tools.add("kill");
  const std::string own = std::to_string(::getpid()), parent = std::to_string(::getppid());
  const std::string mail = "/Applications/Mail.app/Contents/MacOS/Mail";
  std::map<std::string, std::string> commands, now;
  for (const std::string& id :
       {std::string("10"), std::string("11"), std::string("12"), std::string("20"), std::string("1"), own, parent}) {
    commands[id] = mail;
    now[id] = "02:00 " + mail;
  }
  commands["30"] = mail;
  now["30"] = "02:00 /Applications/Notes.app/Contents/MacOS/Notes";  // the id now runs another program
  fake_ps(tools, commands, now);
  call_text("focus_state");  // the focus list's snapshot is what lists them
  EXPECT_EQ(call_text("focus_quit", R"({"pids":[10,11,12,20]})"), "ok 4");
  EXPECT_EQ(tools.calls("kill")[0].argv, (std::vector<std::string>{"10"}));
  EXPECT_EQ(call_text("focus_quit", R"({"pids":[0,1,30,40,)" + own + "," + parent + "]}"), "ok 0");
  EXPECT_EQ(tools.calls("kill").size(), 4u);
  tools.add("kill", "", 1);
  EXPECT_EQ(call_text("focus_quit", R"({"pids":[10]})"), "ok 0");
}

// Without a listing there is no focus list, never an empty one.
TEST(Focus, StateWithoutAListingFails) {
  FakeTools tools;
  EXPECT_EQ(call_text("focus_state"), "err `ps` could not be started.");
}

// An icon tool that hangs for one app: the apps are listed all the same, the
// ones it could not make an icon for without one (one heavy app is never
// "already lean"), and their icons are asked for again in a later scan, once
// the tool answers.
TEST(Focus, IconToolThatHungIsAskedAgainLater) {
  using namespace std::chrono_literals;
  ShortDeadlines limits(300ms, 300ms, 300ms);
  TempHome home;
  SysRoot root;
  FakeTools tools;
  std::string listing;
  int cpu = 4;
  for (const char* name : {"Mail", "Notes", "Maps"}) {
    const fs::path app = root.file(std::string("/Applications/") + name + ".app/Contents/Info.plist", "<plist/>")
                             .parent_path()
                             .parent_path();
    root.file(std::string("/Applications/") + name + ".app/Contents/Resources/icon.icns", "icns");
    // Busiest first: the icons are asked in this order.
    --cpu;
    listing +=
        std::to_string(100 + cpu) + " " + std::to_string(cpu) + ".0 4096 " + (app / "Contents/MacOS/x").string() + "\n";
  }
  tools.add("ps", listing);
  tools.add_script("sips", "printf '\\211PNG\\r\\n\\032\\n\\000\\000\\000\\rIHDR' > \"$8\"");
  tools.add_stalling_after_first("defaults", "icon\n");
  const std::string listed = call_text("focus_state");
  EXPECT_TRUE(listed.contains(R"("name":"Mail","icon":"data:image/png;base64,)")) << listed;
  EXPECT_TRUE(listed.contains(R"("name":"Notes","icon":"","cpu":2)")) << listed;
  EXPECT_TRUE(listed.contains(R"("name":"Maps","icon":"","cpu":1)")) << listed;
  EXPECT_EQ(tools.calls("defaults").size(), 2u) << "Maps is not asked after Notes hung";
  tools.add("defaults", "icon\n");
  begin_scan();
  const std::string got = call_text("focus_state");
  EXPECT_TRUE(got.contains(R"("name":"Mail","icon":"data:image/png;base64,)")) << got;
  EXPECT_TRUE(got.contains(R"("name":"Maps","icon":"data:image/png;base64,)")) << got;
}

}  // namespace
}  // namespace kb
