#include "system_items/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "cleaning/removal.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

namespace fs = std::filesystem;
using test::call_text;
using test::FakeTools;
using test::SysRoot;
using test::TempHome;

std::vector<std::vector<std::string>> argvs(const FakeTools& tools, const std::string& name) {
  std::vector<std::vector<std::string>> out;
  for (const auto& c : tools.calls(name)) out.push_back(c.argv);
  return out;
}

// The login-item script's answer for these names, in its frame.
std::string login_answer(std::initializer_list<std::string_view> names) {
  std::string out = "login items:\n";
  for (std::string_view n : names) out += "item: " + std::string(n) + "\n";
  return out + "end of login items\n";
}

std::string names(const std::vector<StartupEntry>& v) {
  std::string s;
  for (const auto& e : v) s += e.name + (e.enabled ? "+" : "-") + ";";
  return s;
}

TEST(Startup, ListsAgentsAndLoginItemsSortedByLowerCaseName) {
  TempHome home;
  FakeTools tools;
  SysRoot root;
  for (auto n : {"zeta.plist", "Agent.PLIST", "a.b.plist", "syncd.plist", ".plist", "Beta.plist", "beta.plist"}) {
    home.file(std::string("Library/LaunchAgents/") + n, "x");
  }
  tools.add("launchctl", "PID\tStatus\tLabel\n-\t0\tsyncd.extra\n12\t0\tzeta\n");
  tools.add("osascript", login_answer({"Alpha", "Mail", " Notes "}));
  auto entries = startup_entries_impl().value();
  // Case ties keep the folder's listing order: find it.
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(home / "Library/LaunchAgents")) listed.push_back(e.path().filename());
  const bool beta_upper_first =
      std::find(listed.begin(), listed.end(), "Beta.plist") < std::find(listed.begin(), listed.end(), "beta.plist");
  const std::string betas = beta_upper_first ? "Beta-;beta-;" : "beta-;Beta-;";
  // syncd.extra is another job's label: syncd is not loaded.
  EXPECT_EQ(names(entries), "a.b-;Alpha+;" + betas + "Mail+;Notes+;syncd-;zeta+;");
  const auto& alpha = entries[1];
  EXPECT_EQ(alpha.detail, "Login item");
  EXPECT_EQ(alpha.id, "Alpha");
  EXPECT_EQ(alpha.kind, "login");
  const auto& ab = entries[0];
  EXPECT_EQ(ab.detail, (home / "Library/LaunchAgents/a.b.plist").string());
  EXPECT_EQ(ab.id, ab.detail);
  EXPECT_EQ(argvs(tools, "launchctl"), (std::vector<std::vector<std::string>>{{"list"}}));
  // One fixed script, one -e a line, no outside text in it.
  const auto script = argvs(tools, "osascript");
  ASSERT_EQ(script.size(), 1u);
  EXPECT_EQ(script[0].size() % 2, 0u);
  EXPECT_EQ(script[0][0], "-e");
  EXPECT_EQ(script[0][1], "tell application \"System Events\" to set itemNames to the name of every login item");

  auto items = list_startup_impl().value();
  ASSERT_EQ(items.size(), entries.size());
  EXPECT_EQ(items[0].path, ab.detail);
  EXPECT_EQ(items[1].path, "");
  EXPECT_EQ(items[1].kind, "login");
}

// An agent is loaded when its label is one of the listing's labels, whole:
// the Label key of its property list (XML or binary), else its name.
TEST(Startup, EnabledIsTheAgentsLabelListedWhole) {
  TempHome home;
  FakeTools tools;
  const auto label = [](std::string_view l) {
    return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>Label</key>\n\t<string>" + std::string(l) +
           "</string>\n</dict>\n</plist>\n";
  };
  // { Label: "com.acme.real" } in the binary format: the magic, a one-pair
  // dictionary, its key and value strings, three one-byte offsets and the
  // trailer (widths 1 and 1, 3 objects, top 0, table at 0x1F).
  const std::string binary = std::string(
                                 "bplist00\xD1\x01\x02\x55Label\x5D"
                                 "com.acme.real\x08\x0B\x11") +
                             std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x03" + std::string(15, '\0') +
                             "\x1F";
  // clang-format off
  const struct {
    const char* file;
    std::string content;
    bool on;
  } rows[] = {
      {"broken", "x", false},                          // com.xbrokenx holds the name
      {"com.acme.helper", label("com.acme.xml"), true},  // loaded under its Label
      {"bin", binary, true},
      {"zeta", label("com.acme.zeta"), false},          // a job named like the file is another one
      {"spaced", label("com.acme.two words"), true},
      {"gone", label("com.acme.gone"), false},
  };
  // clang-format on
  for (const auto& r : rows) home.file("Library/LaunchAgents/" + std::string(r.file) + ".plist", r.content);
  tools.add("launchctl",
            "PID\tStatus\tLabel\n-\t0\tcom.xbrokenx\n12\t0\tcom.acme.xml\n-\t-9\tcom.acme.real\n"
            "7\t0\tzeta\n-\t0\tcom.acme.two words\n-\t0\tcom.acme.gone.extra\n");
  tools.add("osascript", "\n");
  const auto entries = startup_entries_impl().value();
  ASSERT_EQ(entries.size(), std::size(rows));
  for (const auto& r : rows) {
    const auto e = std::find_if(entries.begin(), entries.end(), [&](const auto& x) { return x.name == r.file; });
    ASSERT_NE(e, entries.end()) << r.file;
    EXPECT_EQ(e->enabled, r.on) << r.file;
  }
}

// What the listings make of tools that ran but gave no usable answer: never
// fewer items or every switch off, but the reason.
TEST(Startup, ListingsFailWhenTheirToolRefusesOrSaysSomethingElse) {
  TempHome home;
  FakeTools tools;
  const std::string one = home.file("Library/LaunchAgents/one.plist", "x").string();
  const char* header = "PID\tStatus\tLabel\n";
  const std::string refused =
      "err `osascript` failed: execution error: Not authorized to send Apple events to System Events. (-1743)";
  const std::string agent_item = R"({"name":"one","path":")" + one + R"(","kind":"agent"})";
  // clang-format off
  const struct {
    const char* name;
    std::function<void()> fake;
    std::string entries, items;  // the answers of startup_entries and list_startup_items
  } rows[] = {
      {"System Events may not be controlled",
       [&] {
         tools.add("launchctl", header);
         tools.add("osascript", "", 1, "execution error: Not authorized to send Apple events to System Events. (-1743)\n");
       },
       refused, refused},
      {"not a job list",
       [&] {
         tools.add("launchctl", "PID\tStatus\tLabel\nlaunchd is shutting down\n");
         tools.add("osascript", "\n");
       },
       "err `launchctl` gave an answer that could not be read.", "ok [" + agent_item + "]"},
      {"launchctl refused",
       [&] {
         tools.add("launchctl", "", 1);
         tools.add("osascript", login_answer({"Mail"}));
       },
       "err `launchctl` failed with exit status 1.", R"(ok [{"name":"Mail","path":"","kind":"login"},)" + agent_item + "]"},
      {"no login items, the agent not loaded",
       [&] {
         tools.add("launchctl", "PID\tStatus\tLabel\n-\t-9\tcom.other\n");
         tools.add("osascript", "\n");
       },
       R"(ok [{"name":"one","detail":")" + one + R"(","kind":"agent","id":")" + one + R"(","enabled":false}])",
       "ok [" + agent_item + "]"},
  };
  // clang-format on
  for (const auto& r : rows) {
    r.fake();
    EXPECT_EQ(call_text("startup_entries"), r.entries) << r.name;
    EXPECT_EQ(call_text("list_startup_items"), r.items) << r.name;
  }
}

// What the listings read positively: `launchctl list` whole (its heading
// first, every line ended), the login items in their script's frame whole;
// and the agents' folder shut is never "no agents".
TEST(Startup, CutOrJunkListingsAndAShutAgentsFolderGiveNoAnswer) {
  TempHome home;
  FakeTools tools;
  home.file("Library/LaunchAgents/com.example.sync.plist", "x");
  const std::string job_list = "PID\tStatus\tLabel\n12\t0\tcom.example.sync\n";
  const std::string launchctl_junk = "err `launchctl` gave an answer that could not be read.";
  const std::string osascript_junk = "err `osascript` gave an answer that could not be read.";
  // clang-format off
  const struct {
    const char* name;
    std::string launchctl, osascript, entries;
  } rows[] = {
      {"healthy", job_list, login_answer({"Mail", "Notes"}), ""},
      {"job list cut inside its last label", "PID\tStatus\tLabel\n12\t0\tcom.example.sy", login_answer({"Mail"}),
       launchctl_junk},
      {"job list without its heading", "12\t0\tcom.example.sync\n", login_answer({"Mail"}), launchctl_junk},
      {"a pid in words", "PID\tStatus\tLabel\ntwelve\t0\tcom.example.sync\n", login_answer({"Mail"}), launchctl_junk},
      // Junk on one line was once read as a login item's name.
      {"login items as junk text", job_list, "kbjunk: not the answer you asked for {[<\n", osascript_junk},
      {"the old list of names", job_list, "Mail, Notes\n", osascript_junk},
      {"login items cut", job_list, "login items:\nitem: Mail\nitem: No", osascript_junk},
      {"login items without their end", job_list, "login items:\nitem: Mail\n", osascript_junk},
      {"login items with a line after their end", job_list, login_answer({"Mail"}) + "item: Forged\n", osascript_junk},
      {"a line of another shape", job_list, "login items:\nitem: Mail\nNotes\nend of login items\n", osascript_junk},
      {"an empty name", job_list, login_answer({""}), osascript_junk},
      {"carriage returns", job_list, "login items:\r\nitem: Mail\r\nend of login items\r\n", osascript_junk},
      {"no login items", job_list, "\n", ""},
      {"no login items, nothing printed", job_list, "", ""},
  };
  // clang-format on
  for (const auto& r : rows) {
    tools.add("launchctl", r.launchctl);
    tools.add("osascript", r.osascript);
    const std::string got = call_text("startup_entries");
    if (r.entries.empty()) {
      EXPECT_TRUE(got.contains(R"("name":"com.example.sync")") && got.contains(R"("enabled":true)")) << r.name << got;
    } else {
      EXPECT_EQ(got, r.entries) << r.name;
    }
    if (r.entries == osascript_junk) {
      EXPECT_EQ(call_text("list_startup_items"), r.entries) << r.name;
    }
  }

  if (test::running_as_root()) return;  // root reads a shut folder
  tools.add("launchctl", job_list);
  tools.add("osascript", login_answer({"Mail"}));
  fs::permissions(home / "Library/LaunchAgents", fs::perms::none);
  const std::string shut = "err Couldn't read ~/Library/LaunchAgents \u2014 Keelbrix isn't allowed to look inside it.";
  EXPECT_EQ(call_text("startup_entries"), shut);
  EXPECT_EQ(call_text("list_startup_items"), shut);
  fs::permissions(home / "Library/LaunchAgents", fs::perms::owner_all);
}

// A login item whose name cannot be shown on one line is listed, its name
// not told: the script marks a name holding a line break, the reader one
// holding another control character.
TEST(Startup, ALoginItemNameThatIsNotOneLineIsNotTold) {
  TempHome home;
  FakeTools tools;
  tools.add("launchctl", "PID\tStatus\tLabel\n");
  tools.add("osascript", "login items:\nitem: Mail\nitem?\nitem: Tab\there\nend of login items\n");
  const std::string unnamed = "Couldn't check \u2014 a login item's name holds a line break or a control character.";
  EXPECT_EQ(call_text("list_startup_items"),
            R"(ok [{"name":")" + unnamed + R"(","path":"","kind":"login"},{"name":")" + unnamed +
                R"(","path":"","kind":"login"},{"name":"Mail","path":"","kind":"login"}])");
  const auto entries = startup_entries_impl().value();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].detail, "Login item");
  EXPECT_TRUE(entries[0].enabled);
}

// The load and unload subcommands may report a failure and still exit 0:
// that is read from their output, never taken as success.
TEST(Startup, SwitchReadsLaunchctlsFailureLinesOnExitZero) {
  TempHome home;
  FakeTools tools;
  const std::string agent = fs::canonical(home.file("Library/LaunchAgents/a.plist", "x")).string();
  // clang-format off
  const struct {
    std::string out, err, verdict;
  } rows[] = {
      {"", "Unload failed: 5: Input/output error\nTry running `launchctl bootout` as root for richer errors.\n",
       "err Unload failed: 5: Input/output error"},
      {"", "Load failed: 37: Operation already in progress\n", "err Load failed: 37: Operation already in progress"},
      {"nothing found to load\n", "", "err nothing found to load"},
      {"", "", "ok null"},
      {"", "Warning: Expecting a LaunchDaemons path\n", "ok null"},
  };
  // clang-format on
  for (const auto& r : rows) {
    tools.add("launchctl", r.out, 0, r.err);
    for (bool enable : {true, false}) {
      const std::string args = nlohmann::json{{"kind", "agent"}, {"id", agent}, {"enable", enable}}.dump();
      EXPECT_EQ(call_text("set_startup_enabled", args), r.verdict) << r.out << r.err;
    }
  }
}

TEST(Startup, SwitchMatrix) {
  TempHome home;
  FakeTools tools;
  SysRoot root;
  const std::string agent = fs::canonical(home.file("Library/LaunchAgents/a.plist", "x")).string();
  tools.add("launchctl");
  tools.add("osascript");
  // clang-format off
  struct Row {
    const char *kind, *id;
    bool enable;
    std::string verdict;
  } rows[] = {
      {"agent", agent.c_str(), true, "ok null"},
      {"agent", agent.c_str(), false, "ok null"},
      {"login", "Mail", true, std::string("err ") + std::string(kReAddLoginItem)},
      {"login", "Mail", false, "ok null"},
      {"Login", "Mail", false, "err Unknown startup item."},
      {"daemon", agent.c_str(), true, "err Unknown startup item."},
  };
  // clang-format on
  for (const auto& r : rows) {
    const std::string args = nlohmann::json{{"kind", r.kind}, {"id", r.id}, {"enable", r.enable}}.dump();
    EXPECT_EQ(call_text("set_startup_enabled", args), r.verdict) << r.kind << " " << r.enable;
  }
  EXPECT_EQ(argvs(tools, "launchctl"),
            (std::vector<std::vector<std::string>>{{"load", "-w", agent}, {"unload", "-w", agent}}));
  EXPECT_EQ(argvs(tools, "osascript"),
            (std::vector<std::vector<std::string>>{
                {"-e", "tell application \"System Events\" to delete login item \"Mail\""}}));
}

TEST(Startup, SwitchRefusesOutsidePathsAndReportsRefusals) {
  TempHome home;
  FakeTools tools;
  SysRoot root;
  const std::string outside = test::write_file(home.tmp() / "evil.plist", "x").string();
  tools.add("launchctl", "", 1, "  Load failed: 5: Input/output error\n");
  for (const std::string& id : {outside, std::string("a.plist"), std::string("")}) {
    EXPECT_EQ(call_text("set_startup_enabled", nlohmann::json{{"kind", "agent"}, {"id", id}, {"enable", true}}.dump()),
              std::string("err ") + std::string(kRefuseSwitch));
  }
  EXPECT_TRUE(tools.calls("launchctl").empty());

  const std::string agent = home.file("Library/LaunchAgents/a.plist", "x").string();
  EXPECT_EQ(set_startup_enabled("agent", agent, true).error(), "Load failed: 5: Input/output error");
  tools.add("launchctl", "", 3);
  EXPECT_EQ(set_startup_enabled("agent", agent, false).error(), "launchctl failed with exit status 3.");
  tools.remove("launchctl");
  EXPECT_FALSE(set_startup_enabled("agent", agent, false).has_value());
}

TEST(Startup, LoginItemNameIsEscapedAndFailureGivesTrimmedStderr) {
  TempHome home;
  FakeTools tools;
  tools.add("osascript", "", 1, "\n execution error: denied \n");
  EXPECT_EQ(login_item_escape("\"\\"), "\\\"\\\\");
  EXPECT_EQ(disable_startup_item("login", "\"\\", "/ignored").error(), "execution error: denied");
  EXPECT_EQ(argvs(tools, "osascript"),
            (std::vector<std::vector<std::string>>{
                {"-e", "tell application \"System Events\" to delete login item \"\\\"\\\\\""}}));
}

TEST(Startup, LaunchItemPathTable) {
  TempHome home;
  SysRoot root;
  root.dir("/Library/LaunchAgents");
  root.dir("/Library/LaunchDaemons");
  root.file("/Library/LaunchAgents/sys.plist", "x");
  const fs::path la = home / "Library/LaunchAgents";
  home.file("Library/LaunchAgents/mine.plist", "x");
  home.file("Library/LaunchAgents/Cap.PLIST", "x");
  const fs::path out = test::write_file(home.tmp() / "out.plist", "x");
  fs::create_symlink(out, la / "link.plist");
  fs::create_symlink(la / "mine.plist", la / "inner.plist");
  test::make_dir(root.at("/Library/LaunchAgentsX"));
  const std::string r = root.path().string();
  // clang-format off
  struct Row {
    std::string path;
    bool ok;
  } rows[] = {
      {(la / "mine.plist").string(), true},
      {(la / "inner.plist").string(), true},
      {(la / "sub/deeper.plist").string(), true},
      {(la / "Cap.PLIST").string(), false},
      {(la / ".plist").string(), false},
      {(la / "link.plist").string(), false},
      {out.string(), false},
      {"/tmp/x.plist", false},
      {r + "/Library/LaunchAgents/sys.plist", true},
      {r + "/Library/LaunchDaemons/d.plist", true},
      {r + "/Library/LaunchAgents/../LaunchAgents/sys.plist", true},
      {r + "/Library/LaunchAgentsX/a.plist", false},
      {(la / "../../gone.plist").string(), false},
      {(la / "../LaunchAgents/./gone.plist").string(), true},
      {(la / "mine.plist").string() + std::string(1, '\0'), false},
      {"/gone" + std::string(1, '\0') + "/.." + (la / "mine.plist").string(), false},
  };
  // clang-format on
  for (const auto& row : rows) EXPECT_EQ(is_launch_item_path(row.path), row.ok) << row.path;
}

TEST(Startup, HomeBehindALinkStillAcceptsItsAgents) {
  TempHome home;
  test::TempDir links("links");
  fs::create_symlink(home.path(), links.path() / "h");
  test::ScopedEnv env;
  env.set("HOME", (links.path() / "h").string());
  home.file("Library/LaunchAgents/a.plist", "x");
  EXPECT_TRUE(is_launch_item_path((links.path() / "h/Library/LaunchAgents/a.plist").string()));
  EXPECT_TRUE(is_launch_item_path((home / "Library/LaunchAgents/a.plist").string()));
}

TEST(Startup, RemovedAgentGoesToTheTrashWithoutJournal) {
  TempHome home;
  FakeTools tools;
  SysRoot root;
  tools.add("launchctl", "", 1, "not loaded");
  const std::string agent = home.file("Library/LaunchAgents/gone.plist", "x").string();
  const std::string args = nlohmann::json{{"kind", "agent"}, {"name", "gone"}, {"path", agent}}.dump();
  EXPECT_EQ(call_text("disable_startup_item", args), "ok null");
  EXPECT_FALSE(fs::exists(agent));
  EXPECT_TRUE(fs::exists(home / ".Trash/gone.plist"));
  EXPECT_FALSE(fs::exists(home / "Library/Application Support/Keelbrix/removals.json"));
  EXPECT_EQ(argvs(tools, "launchctl"),
            (std::vector<std::vector<std::string>>{
                {"unload", "-w", fs::canonical(home / "Library/LaunchAgents").string() + "/gone.plist"}}));

  const std::string outside = test::write_file(home.tmp() / "x.plist", "x").string();
  EXPECT_EQ(
      call_text("disable_startup_item", nlohmann::json{{"kind", "agent"}, {"name", "x"}, {"path", outside}}.dump()),
      std::string("err ") + std::string(kRefuseRemove));
  EXPECT_EQ(tools.calls("launchctl").size(), 1u);
  EXPECT_TRUE(fs::exists(outside));
}

TEST(Startup, LaunchctlGetsTheCanonicalPathAndNulBytesAreRefused) {
  TempHome home;
  FakeTools tools;
  SysRoot root;
  tools.add("launchctl");
  const fs::path la = home / "Library/LaunchAgents";
  const std::string agent = fs::canonical(home.file("Library/LaunchAgents/a.plist", "x")).string();
  fs::create_symlink(la / "a.plist", la / "inner.plist");
  fs::create_symlink(la / "a.plist", la / "inner.txt");
  const std::string nul(1, '\0');
  // clang-format off
  struct Row {
    std::string id;
    bool ok;
  } rows[] = {
      {(la / "../LaunchAgents/./a.plist").string(), true},
      {(la / "inner.plist").string(), true},
      {(la / "inner.txt").string(), false},
      {(la / "gone.plist").string(), false},  // nothing there: no canonical path to hand over
      {agent + nul, false},
      {agent + nul + "/../a.plist", false},
      // Before the NUL a missing folder; read as text it climbs back into the agents' folder.
      {"/gone/evil.plist" + nul + "/../.." + agent, false},
  };
  // clang-format on
  std::vector<std::vector<std::string>> expected;
  for (const auto& r : rows) {
    const std::string args = nlohmann::json{{"kind", "agent"}, {"id", r.id}, {"enable", true}}.dump();
    EXPECT_EQ(call_text("set_startup_enabled", args), r.ok ? "ok null" : "err " + std::string(kRefuseSwitch)) << args;
    if (r.ok) expected.push_back({"load", "-w", agent});
  }
  EXPECT_EQ(argvs(tools, "launchctl"), expected);

  for (const std::string& path : {agent + nul, agent + nul + "/../a.plist", "/gone/evil.plist" + nul + "/../.." + agent,
                                  (la / "inner.txt").string()}) {
    EXPECT_EQ(disable_startup_item("agent", "a", path).error(), kRefuseRemove);
  }
  EXPECT_EQ(argvs(tools, "launchctl"), expected);
  EXPECT_TRUE(fs::exists(agent));

  // Through a detour the canonical path is unloaded and the file itself moved.
  EXPECT_TRUE(disable_startup_item("agent", "a", (la / "../LaunchAgents/a.plist").string()).has_value());
  EXPECT_EQ(argvs(tools, "launchctl").back(), (std::vector<std::string>{"unload", "-w", agent}));
  EXPECT_EQ(test::read_file(home / ".Trash/a.plist"), "x");
  // A missing item inside the folder is not refused: the move's own error, and no unload.
  EXPECT_EQ(disable_startup_item("agent", "a", agent).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(argvs(tools, "launchctl").size(), expected.size() + 1);
}

TEST(Startup, AgentsFolderSwappedForALinkDuringTheUnloadMovesNothing) {
  TempHome home;
  FakeTools tools;
  SysRoot root;
  const fs::path la = home / "Library/LaunchAgents";
  const fs::path agent = home.file("Library/LaunchAgents/x.plist", "agent");
  const fs::path mine = home.file("Documents/x.plist", "mine");
  const fs::path aside = home / "Library/Agents aside";
  // launchctl runs between the check and the move: it swaps the folder there.
  tools.add_script("launchctl", "/bin/mv " + test::sh_quote(la.string()) + " " + test::sh_quote(aside.string()) +
                                    " && /bin/ln -s " + test::sh_quote((home / "Documents").string()) + " " +
                                    test::sh_quote(la.string()));
  const std::string canon = fs::canonical(agent).string();
  const std::string args = nlohmann::json{{"kind", "agent"}, {"name", "x"}, {"path", agent.string()}}.dump();
  EXPECT_EQ(call_text("disable_startup_item", args), "err " + std::string(kMoveChanged));
  ASSERT_TRUE(fs::is_symlink(la));  // the swap did happen
  EXPECT_EQ(test::read_file(mine), "mine");
  EXPECT_EQ(test::read_file(aside / "x.plist"), "agent");
  EXPECT_TRUE(!fs::exists(home / ".Trash") || fs::is_empty(home / ".Trash"));
  EXPECT_FALSE(fs::exists(home / "Library/Application Support/Keelbrix/removals.json"));
  EXPECT_EQ(argvs(tools, "launchctl"), (std::vector<std::vector<std::string>>{{"unload", "-w", canon}}));
}

// launchd reads the path it is handed itself. A folder on the way swapped
// for a link between the judging and launchctl (the seam) is seen after the
// run: the call fails, and what was loaded through the link is removed again
// by its label (the path may by then reach yet another agent); an unload
// done there is not redone as a load.
TEST(Startup, AgentsFolderSwappedBeforeTheSwitchLeavesNothingFromOutsideLoaded) {
  TempHome home;
  FakeTools tools;
  SysRoot root;
  const fs::path la = home / "Library/LaunchAgents";
  const std::string agent = fs::canonical(home.file("Library/LaunchAgents/x.plist", "agent")).string();
  home.file("Documents/x.plist",
            "outside\n<plist><dict><key>Label</key><string>com.example.outside</string></dict></plist>\n");
  const fs::path aside = home / "Library/Agents aside";
  const fs::path jobs = home.tmp() / "jobs";
  // A launchd stand-in: each load or unload names what it read at the path,
  // a remove the label it was given.
  tools.add_script("launchctl",
                   "if [ \"$1\" = remove ]; then c=\"$2\"; else IFS= read -r c < \"$3\"; fi\n"
                   "printf '%s %s\\n' \"$1\" \"$c\" >> " +
                       test::sh_quote(jobs.string()));
  const auto swap = [&] {
    fs::rename(la, aside);
    fs::create_symlink(home / "Documents", la);
  };
  const auto put_back = [&] {
    fs::remove(la);
    fs::rename(aside, la);
  };
  // clang-format off
  const struct {
    bool enable;
    std::string jobs;
  } rows[] = {
      // Undone by the label of what was loaded, not through the path again.
      {true, "load outside\nremove com.example.outside\n"},
      {false, "unload outside\n"},
  };
  // clang-format on
  for (const auto& r : rows) {
    fs::remove(jobs);
    EXPECT_EQ(set_startup_enabled_seamed("agent", agent, r.enable, swap).error(), kSwitchMoved) << r.enable;
    EXPECT_EQ(test::read_file(jobs), r.jobs) << r.enable;
    put_back();
  }
  // Nothing swapped: the agent itself is switched.
  fs::remove(jobs);
  EXPECT_TRUE(set_startup_enabled_seamed("agent", agent, true, [] {}).has_value());
  EXPECT_EQ(test::read_file(jobs), "load agent\n");
}

}  // namespace
}  // namespace kb
