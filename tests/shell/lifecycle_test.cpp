// Start-up, the close hook, bringing the window back, the menu-bar icon's
// handlers and the restart, against the recording shell.
#include "shell/lifecycle.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/commands.h"
#include "commands/host.h"
#include "services/process.h"
#include "shell/recording_shell.h"
#include "shell/tray.h"
#include "support/eventually.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

TEST(StartupHook, StartsTheWatcherThenBuildsTheIcon) {
  RecordingShell shell;
  StartupPlan plan;
  // Starts true, so the check further down fails both when the icon exists before the watcher and
  // when the watcher's starter is never called.
  bool tray_at_watcher = true;
  plan.start_watcher = [&](AppHandle& app) -> std::optional<PeriodicTask> {
    tray_at_watcher = app.has_tray(kTrayId);
    // Returning no task is allowed: start-up still goes on to build the icon, and the watcher slot
    // in the result stays empty.
    return std::nullopt;
  };
  plan.start_refresher = false;
  const BackgroundTasks tasks = startup_hook(shell, plan);
  EXPECT_FALSE(tray_at_watcher);
  EXPECT_FALSE(tasks.watcher);
  EXPECT_FALSE(tasks.refresher);
  ASSERT_TRUE(shell.tray());
  const TraySpec spec = *shell.tray();
  EXPECT_EQ(spec.id, "keelbrix-tray");
  EXPECT_EQ(spec.tooltip, "Keelbrix \u2014 clean & protect");
  EXPECT_FALSE(spec.menu_on_left_click);
  std::vector<std::pair<std::string, std::string>> entries;
  // A separator is compared as "-" whatever id it carries, but its label is kept, so the empty
  // label is checked too.
  for (const auto& e : spec.menu) entries.emplace_back(e.separator ? "-" : e.id, e.label);
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{"tray_open", "Open Keelbrix"},
                                                                       {"-", ""},
                                                                       {"tray_clean", "Free up space\u2026"},
                                                                       {"tray_protect", "Protection report\u2026"},
                                                                       {"-", ""},
                                                                       {"tray_quit", "Quit Keelbrix"}}));
  // Building the icon adds nothing to the recorded calls, which is why the tests below can compare
  // the whole list after build_tray.
  EXPECT_TRUE(shell.calls().empty());
}

TEST(StartupHook, ATrayFailureIsOneLineOnStandardErrorAndStartUpGoesOn) {
  RecordingShell shell;
  // Atomic because the refresher raises it while the test polls it. It is declared before the
  // tasks, so it outlives the refresher that refers to it.
  std::atomic<int> updates{0};
  shell.fail_tray_with("no watcher on the bus");
  StartupPlan plan;
  plan.update_tray = [&](AppHandle&) {
    // fetch_add returns the old value, so the first update passes and the second throws. Were the
    // refresher to end on an exception, the count would stay at 2 and never reach the 4 awaited
    // below.
    if (updates.fetch_add(1) == 1) throw std::runtime_error("a failed measurement");
  };
  plan.refresh_interval = 5ms;
  testing::internal::CaptureStderr();
  // Made after the shell, so the refresher is stopped before the shell goes.
  BackgroundTasks tasks = startup_hook(shell, plan);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "no menu-bar icon here; closing the window quits (the tray could not be built: no watcher on the bus)\n");
  EXPECT_FALSE(shell.has_tray(kTrayId));
  ASSERT_TRUE(tasks.refresher);
  // Updated at once and again after each pause, a failed update included.
  EXPECT_TRUE(test::eventually([&] { return updates.load() >= 4; }));
  tasks.refresher->stop();
  EXPECT_FALSE(tasks.refresher->running());
}

TEST(CloseHook, HidesMainWithAnIconQuitsWithoutOneAndLeavesOtherWindows) {
  struct Case {
    bool tray;
    std::string label;
    // The value the hook must return. It is true for "main" even without an icon, where the close
    // is replaced by an exit with code 0. Labels match by exact case, so "Main" counts as another
    // window.
    bool vetoed;
    Calls calls;
  };
  // clang-format off
  const Case cases[] = {
      {true, "main", true, {"hide"}},
      {false, "main", true, {"exit 0"}},
      {true, "Main", false, {}},
      {true, "other", false, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // A new shell for each case, since calls pile up in the recorder and would otherwise spill
    // into the next comparison.
    RecordingShell shell;
    if (c.tray) {
      ASSERT_TRUE(build_tray(shell));
    }
    EXPECT_EQ(on_close_requested(shell, c.label), c.vetoed) << c.label;
    EXPECT_EQ(shell.calls(), c.calls) << c.label << (c.tray ? " with icon" : " without icon");
  }
}

TEST(TrayHandlers, EntriesAndClicks) {
  // clang-format off
  const std::pair<std::string, Calls> menu[] = {
      {"tray_open", {"restore", "show", "focus"}},
      {"tray_clean", {"restore", "show", "focus", "emit tray-nav \"cleanup\""}},
      {"tray_protect", {"restore", "show", "focus", "emit tray-nav \"protection\""}},
      {"tray_quit", {"exit 0"}},
      {"tray_open ", {}},
      {"TRAY_QUIT", {}},
      {"", {}},
  };
  // clang-format on
  for (const auto& [id, calls] : menu) {
    RecordingShell shell;
    ASSERT_TRUE(build_tray(shell));
    // True is expected even for ids that match no entry, such as "tray_open " with its trailing
    // space; only the empty call list shows that such an id did nothing.
    ASSERT_TRUE(shell.fire_tray_menu(id));
    EXPECT_EQ(shell.calls(), calls) << "[" << id << "]";
  }

  using E = TrayIconEvent;
  // clang-format off
  const std::pair<E, Calls> clicks[] = {
      {{E::Kind::click, E::Button::left, E::State::up}, {"restore", "show", "focus"}},
      {{E::Kind::click, E::Button::left, E::State::down}, {}},
      {{E::Kind::click, E::Button::right, E::State::up}, {}},
      {{E::Kind::click, E::Button::middle, E::State::up}, {}},
      {{E::Kind::double_click, E::Button::left, E::State::up}, {}},
      {{E::Kind::enter, E::Button::left, E::State::up}, {}},
      {{E::Kind::move, E::Button::left, E::State::up}, {}},
      {{E::Kind::leave, E::Button::left, E::State::up}, {}},
  };
  // clang-format on
  int n = 0;
  // Only the release of the left button brings the window back. The press is ignored, so one full
  // click, down then up, restores once and not twice.
  for (const auto& [event, calls] : clicks) {
    RecordingShell shell;
    ASSERT_TRUE(build_tray(shell));
    ASSERT_TRUE(shell.fire_tray_icon(event));
    EXPECT_EQ(shell.calls(), calls) << "case " << n++;
  }
}

TEST(Relaunch, TheCommandRestartsAndNeverAnswers) {
  RecordingShell shell;
  bool answered = false;
  // The responder only notes that it was called, so any answer, success or error, would fail the
  // test.
  host_call(command_table(), "relaunch", "{}", Responder([&](Answer) { answered = true; }), &shell);
  EXPECT_FALSE(answered);
  EXPECT_EQ(shell.calls(), Calls{"restart"});
}

// Quitting mid-scan: every program a run still waits for, what it started
// in the background, and a program started without waiting all end with
// the quit, and the waiting run ends at once.
TEST(Quit, EndsEveryProgramTheRunsStarted) {
  test::TempHome home;
  test::FakeTools tools;
  tools.add_hanging("helper");
  const std::string helper = test::sh_quote((tools.dir() / "helper").string());
  // One helper goes to the background and a second holds the script in the foreground, so "stuck"
  // cannot finish by itself and has a child it does not wait for.
  tools.add_script("stuck", helper + " &\n" + helper + "\n");
  std::optional<std::expected<ProgramResult, std::string>> waited;
  // The 60 s deadline lies far beyond the 5 s waits below, so a run that ends promptly was ended
  // by the quit and not by its own time limit.
  std::thread run([&] { waited = run_program("stuck", {}, RunOptions{.deadline = Deadline(60s)}); });
  ASSERT_TRUE(start_detached("helper", {"detached"}));
  // Three calls are two from the script and one detached. Quitting before all have started would
  // leave some of them untested.
  const bool all_started = test::eventually([&] { return tools.calls("helper").size() == 3; }, 5s);
  // A miss is recorded without leaving the test, because destroying a thread that is still
  // joinable terminates the whole program.
  EXPECT_TRUE(all_started);
  before_quit();
  EXPECT_TRUE(test::eventually([&] { return tools.running().empty(); }, 5s)) << tools.running().size() << " left";
  // The join must come before waited is read, as the other thread writes it without a lock.
  run.join();
  // Two layers are checked: the run has returned, and it returned a result and not an error text.
  // A program killed by the quit still counts as a result, with the signal recorded in it.
  ASSERT_TRUE(waited && *waited);
  EXPECT_EQ((*waited)->signal, SIGKILL);
}

}  // namespace
}  // namespace kb
