/*
 * Startup items are followed here from folder listing to desktop notification. The listing gathers
 * plist paths and the folders it could not read; a pass compares that listing with the snapshot in
 * its state and returns notices; a periodic thread repeats passes and posts through `osascript`.
 * The pass takes its lister as a function, so most of the change rules are tested with made-up
 * listings and no thread. A baseline has to exist before an addition can be told apart from what
 * was already there.
 */
#include "protection/watcher.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>

#include "services/progress.h"
#include "shell/shell.h"
#include "support/eventually.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// The name is what follows the last slash, less one ".plist" ending. For "/x/..plist" the file
// name is "..plist", and taking off six characters leaves ".". A name without the ending is kept
// whole, and a path ending in a slash gives an empty name.
TEST(Watcher, DisplayName) {
  // clang-format off
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/Library/LaunchAgents/com.example.agent.plist", "com.example.agent"},
      {"/x/a.b.plist", "a.b"},
      {"/x/..plist", "."},
      {"/x/noext", "noext"},
      {"/x/.hidden", ".hidden"},
      {"/x/", ""},
  };
  // clang-format on
  for (auto& c : cases) EXPECT_EQ(plist_display_name(c.path), c.want) << c.path;
}

// The ending is matched with its case and needs something before it, so "agent.PLIST" and a bare
// ".plist" are left out, as is "x.plist.bak". A byte that is not UTF-8 does not drop the item:
// "bad\xff.plist" is listed with U+FFFD in its place.
TEST(Watcher, ListsPlistsOfTheThreeFolders) {
  test::TempHome home;
  test::SysRoot root;
  const std::string user = (home / "Library/LaunchAgents").string();
  for (const char* name :
       {"a.plist", "b.c.plist", "agent.PLIST", ".plist", "x.plist.bak", "notes.txt", "bad\xff.plist"})
    home.file(std::string("Library/LaunchAgents/") + name);
  root.file("/Library/LaunchAgents/s.plist");
  root.file("/Library/LaunchDaemons/d.plist");
  root.file("/Library/LaunchDaemons/sub/deeper.plist");  // not directly inside

  const PlistSet want = {user + "/a.plist", user + "/b.c.plist", user + "/bad\uFFFD.plist",
                         root.at("/Library/LaunchAgents/s.plist").string(),
                         root.at("/Library/LaunchDaemons/d.plist").string()};
  EXPECT_EQ(list_agent_plists().plists, want);
  EXPECT_TRUE(list_agent_plists().unread.empty());

  // Root can read a folder whatever its mode, so this part would find nothing shut.
  if (!test::running_as_root()) {
    std::filesystem::permissions(user, std::filesystem::perms::none);
    const AgentListing shut = list_agent_plists();
    // The mode is put back before the checks, so a failing assertion cannot leave behind a folder
    // that the fixture is unable to empty.
    std::filesystem::permissions(user, std::filesystem::perms::owner_all);
    EXPECT_EQ(shut.plists, (PlistSet{root.at("/Library/LaunchAgents/s.plist").string(),
                                     root.at("/Library/LaunchDaemons/d.plist").string()}));
    ASSERT_EQ(shut.unread.size(), 1u);
    // A shut folder costs only its own items: the other two are still listed, and the errno kept
    // with the path tells why this one is absent.
    EXPECT_EQ(shut.unread[0].path, user);
    EXPECT_EQ(shut.unread[0].err, EACCES);
  }

  // Without a home folder only the two system folders are read.
  test::ScopedEnv env;
  env.unset("HOME");
  EXPECT_EQ(list_agent_plists().plists, (PlistSet{root.at("/Library/LaunchAgents/s.plist").string(),
                                                  root.at("/Library/LaunchDaemons/d.plist").string()}));
}

// A folder that does not exist counts as empty, not as unread, unlike one that exists and refuses
// access.
TEST(Watcher, MissingFoldersGiveAnEmptyList) {
  test::TempHome home;
  test::SysRoot root;
  const AgentListing listing = list_agent_plists();
  EXPECT_TRUE(listing.plists.empty());
  EXPECT_TRUE(listing.unread.empty());
}

// The names announced by one pass, in order.
std::vector<std::string> names(const std::vector<WatchNotice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) {
    EXPECT_EQ(n.title, "Keelbrix \u2014 new startup item");
    // The curly quotes take three bytes each in UTF-8, so the cut goes by `size()` of these
    // strings and not by a count of characters.
    const std::string pre = "\u201c", post = "\u201d was just added to your Mac's startup. Open Keelbrix to review.";
    EXPECT_TRUE(n.body.starts_with(pre) && n.body.ends_with(post)) << n.body;
    out.push_back(n.body.substr(pre.size(), n.body.size() - pre.size() - post.size()));
  }
  return out;
}

// The rows run in order on one shared state, so each depends on the snapshot left by the row
// before. Row four shows why removals must update it: "a" left in row three, and its return is
// announced only because the snapshot had dropped it.
TEST(Watcher, PassesFromBaselineToNewAndRemoved) {
  // clang-format off
  struct Step {
    const char* what;
    bool on;
    PlistSet listed;
    std::vector<std::string> announced;
  } steps[] = {
      {"first pass takes the baseline", true, {"/L/a.plist"}, {}},
      {"an added item is announced", true, {"/L/a.plist", "/L/com.example.agent.plist"}, {"com.example.agent"}},
      {"a removed item is not", true, {"/L/com.example.agent.plist"}, {}},
      {"back again: new once more", true, {"/L/a.plist", "/L/com.example.agent.plist"}, {"a"}},
      {"off drops the snapshot", false, {}, {}},
      {"on again: a fresh baseline", true, {"/L/a.plist", "/L/b.plist", "/L/c.plist"}, {}},
      {"several at once", true, {"/L/a.plist", "/L/b.plist", "/L/c.plist", "/L/d.plist", "/L/e.plist"}, {"d", "e"}},
      {"everything removed", true, {}, {}},
      {"after an empty list every item is new", true, {"/L/f.plist"}, {"f"}},
  };
  // clang-format on
  WatchState state;
  for (auto& s : steps) {
    // Records whether the lister ran: with the switch off a pass must not touch the folders at
    // all.
    bool listed = false;
    auto notices = watch_pass(state, s.on, [&] {
      listed = true;
      return AgentListing{s.listed, {}};
    });
    EXPECT_EQ(listed, s.on) << s.what;
    EXPECT_EQ(names(notices), s.announced) << s.what;
    // An empty snapshot differs from none. After "everything removed" it holds an empty set, so
    // "f" is new; after "off" it holds nothing, so the next listing is taken silently as the
    // baseline.
    EXPECT_EQ(state.snapshot.has_value(), s.on) << s.what;
  }
}

// A launch folder that is there but shut is said once and never read as
// holding nothing new: its items stay, and what was added while it was shut
// is announced once it can be listed again.
TEST(Watcher, ShutFolderIsSaidAndKept) {
  // The place reported unread in the rows marked shut; its prefix "/U" is what ties the path
  // "/U/u.plist" to it.
  const UnreadPlaces::Place user{"/U", EACCES};
  const std::string shut_body = "Couldn't check \u2014 /U can't be read. Keelbrix isn't allowed to look inside it.";
  // clang-format off
  struct Step {
    const char* what;
    bool on;
    PlistSet listed;
    bool user_shut;
    std::vector<std::string> announced;  // names of new items
    int said = 0;                        // notices that the folder is shut
  } steps[] = {
      {"baseline", true, {"/L/a.plist", "/U/u.plist"}, false, {}},
      {"the user's folder shuts: said once", true, {"/L/a.plist"}, true, {}, 1},
      {"still shut: nothing more", true, {"/L/a.plist"}, true, {}},
      {"open again: its items were not removed, the added one is new", true,
       {"/L/a.plist", "/U/u.plist", "/U/v.plist"}, false, {"v"}},
      {"off", false, {}, false, {}},
      {"on with the folder shut: said, the baseline without it", true, {"/L/a.plist"}, true, {}, 1},
      {"its first listing is its baseline", true, {"/L/a.plist", "/U/u.plist"}, false, {}},
      {"then new items there are announced", true, {"/L/a.plist", "/U/u.plist", "/U/w.plist"}, false, {"w"}},
  };
  // clang-format on
  WatchState state;
  // When /U shuts, "/U/u.plist" is missing from the listing but stays in the snapshot, so on
  // reopening only "v" is new. Switching off forgets both the snapshot and the fact that the
  // folder was already reported, hence the second notice. A baseline taken while /U is shut knows
  // nothing of it, so its first readable listing adds "u" without announcing it.
  for (auto& s : steps) {
    auto notices = watch_pass(state, s.on, [&] {
      AgentListing l{s.listed, {}};
      // The shut folder is reported beside the listing, as the real lister does, and its items are
      // simply absent from the set.
      if (s.user_shut) l.unread.push_back(user);
      return l;
    });
    std::vector<WatchNotice> added;
    int said = 0;
    for (const auto& n : notices) {
      // The title tells the two kinds apart; anything else goes to `names`, which checks it
      // against the title for new items.
      if (n.title == kWatchTitle) {
        EXPECT_EQ(n.body, shut_body) << s.what;
        ++said;
      } else {
        added.push_back(n);
      }
    }
    EXPECT_EQ(names(added), s.announced) << s.what;
    EXPECT_EQ(said, s.said) << s.what;
  }
}

// An AppHandle that does nothing: the watcher never uses the window.
class QuietShell : public AppHandle {
 public:
  void show_window() override {}
  void hide_window() override {}
  void restore_window() override {}
  void focus_window() override {}
  void minimize_window() override {}
  void toggle_maximize_window() override {}
  void start_window_drag() override {}
  void redraw_window() override {}
  void close_window() override {}
  void emit_event(std::string_view, std::string_view) override {}
  std::expected<void, std::string> create_tray(TraySpec) override { return {}; }
  bool has_tray(std::string_view) override { return false; }
  void set_tray_title(std::string_view) override {}
  void set_tray_tooltip(std::string_view) override {}
  // Calls back at once with an empty selection, so code that waits for an answer would not hang.
  void open_dialog(const OpenDialog&, std::function<void(DialogAnswer)> done) override {
    done(std::vector<std::string>{});
  }
  void exit_app(int) override {}
  void restart_app() override {}
};

// The order matters here: the old item is in place and the switch is on before the thread starts,
// and the new item is added only after a pass has finished. Added sooner, it could fall into the
// baseline and never be announced.
TEST(Watcher, ThreadAnnouncesANewItem) {
  test::TempHome home;
  test::SysRoot root;
  test::FakeTools tools;
  const std::string marker = (tools.dir() / "posted").string();
  tools.add_script("osascript", ": > " + test::sh_quote(marker));
  home.file("Library/LaunchAgents/old.plist");

  QuietShell shell;
  MONITOR_ON.store(true);
  // Read before the start so that even a pass finishing at once is counted; the wait is relative
  // because earlier passes in the process may have raised the counter.
  const std::uint64_t start = watcher_passes();
  std::optional<PeriodicTask> watcher = start_realtime_monitor(shell, 10ms);
  ASSERT_TRUE(watcher);
  // One finished pass with the switch on holds the baseline.
  ASSERT_TRUE(eventually([&] { return watcher_passes() >= start + 1; }));

  home.file("Library/LaunchAgents/com.example.agent.plist");
  EXPECT_TRUE(eventually([&] { return ::access(marker.c_str(), F_OK) == 0; }));

  // Stopped before the fixtures restore the environment.
  watcher->stop();
  MONITOR_ON.store(false);

  auto calls = tools.calls("osascript");
  // With a pass every 10ms several may run after the item appears, yet it must be posted once,
  // because the pass that announces it also puts it in the snapshot.
  ASSERT_EQ(calls.size(), 1u);
  // The whole AppleScript is one argument after "-e", so the inner double quotes are part of the
  // script and not of a shell command.
  EXPECT_EQ(calls[0].argv,
            (std::vector<std::string>{"-e",
                                      "display notification \"\u201ccom.example.agent\u201d was just added to "
                                      "your Mac's startup. Open Keelbrix to review.\" with title \"Keelbrix "
                                      "\u2014 new startup item\""}));
}

}  // namespace
}  // namespace kb
