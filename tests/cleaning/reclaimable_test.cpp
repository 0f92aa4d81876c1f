/*
 * Checks the figures for space that can be freed, as shown in the menu bar and in the summary. The
 * first group tests the pure text functions, where the time is passed in and results are exact.
 * The TrayUpdate tests then run the whole path, from files in a temporary home through a scan to
 * the title and tooltip kept by a recording shell, which needs build_tray first. The summary tests
 * add the Trash and the snapshot count, with tmutil replaced by a fake. Throughout, a total that
 * misses unreadable places must say so.
 */
#include "cleaning/reclaimable.h"

#include "app/startup_plan.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.h"
#include "cleaning/history.h"
#include "services/progress.h"
#include "shell/lifecycle.h"
#include "shell/recording_shell.h"
#include "shell/tray.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

// A file of the given length that takes no disk space.
void sparse(const fs::path& p, std::uint64_t len) {
  // The file has to exist before truncate can stretch it. A failed ASSERT leaves only this helper,
  // not the test that called it.
  write_file(p, "");
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(len)), 0);
}

TEST(TrayFigures, TitleOnlyFromTheThreshold) {
  // The threshold is 200 × 1024 × 1024 = 209715200 bytes and belongs to the shown range; one byte
  // less gives no title.
  EXPECT_EQ(tray_title_text(209715199), "");
  EXPECT_EQ(tray_title_text(209715200), "200.0 MB");
  EXPECT_EQ(tray_title_text(0), "");
  // A total short of what could not be read is a floor, and says so.
  EXPECT_EQ(tray_title_text(209715200, true), "\u2265200.0 MB");
  // The mark for a floor does not lower the threshold: a partial total below it still gives no
  // title.
  EXPECT_EQ(tray_title_text(209715199, true), "");
  EXPECT_EQ(tray_tooltip_text(5000, {}, 1, true),
            "Keelbrix \u2014 at least " + fmt_bytes_short(5000) +
                " reclaimable (some folders couldn't be read) \u00b7 click to open");
}

TEST(TrayFigures, Ago) {
  struct Case {
    std::uint64_t d;
    // The pairs sit on both sides of each change of unit, and parts of a unit are dropped: 3599
    // seconds are 59 minutes, and ten days and five seconds are 10d.
    const char* want;
  } cases[] = {{0, "just now"},  {59, "just now"},   {60, "1m ago"},    {3599, "59m ago"},
               {3600, "1h ago"}, {86399, "23h ago"}, {86400, "1d ago"}, {10 * 86400 + 5, "10d ago"}};
  for (const auto& c : cases) EXPECT_EQ(ago_text(c.d), c.want) << c.d;
}

TEST(TrayFigures, TooltipPieces) {
  const std::uint64_t now = 1'000'000;
  const std::string s = fmt_bytes_short(5000);
  EXPECT_EQ(tray_tooltip_text(5000, {}, now), "Keelbrix \u2014 " + s + " reclaimable \u00b7 click to open");
  // Events of 0 bytes: no freed part, but a last-cleaned part from the newest.
  EXPECT_EQ(tray_tooltip_text(5000, {{now - 7200, 0}, {now - 120, 0}}, now),
            "Keelbrix \u2014 " + s + " reclaimable \u00b7 last cleaned 2m ago \u00b7 click to open");
  // A newest event in the future reads "just now".
  EXPECT_EQ(tray_tooltip_text(5000, {{now - 7200, 3000}, {now + 500, 2000}}, now),
            "Keelbrix \u2014 " + s + " reclaimable \u00b7 " + fmt_bytes_short(5000) +
                " freed all-time \u00b7 last cleaned just now \u00b7 click to open");
}

TEST(TrayFigures, SnapshotLines) {
  // The heading does not count, a line ending in CR LF does, and so does the last line without a
  // line break.
  EXPECT_EQ(count_snapshot_lines("Snapshots for disk /:\n"
                                 "com.apple.TimeMachine.2024-01-01-000000.local\r\n"
                                 "com.apple.TimeMachine.2024-01-02-000000.local\n"
                                 "com.apple.TimeMachine.2024-01-03-000000.local"),
            3u);
  EXPECT_EQ(count_snapshot_lines(""), 0u);
}

// The listing is read by its own shape: tmutil prints its heading also when
// there are no snapshots, so an empty answer is no answer, never "none".
TEST(TrayFigures, SnapshotListingReadPositively) {
  const std::string heading = "Snapshots for disk /:\n";
  const std::string tm = "com.apple.TimeMachine.2024-01-01-093015.local\n";
  // Every refused listing gives this same error, while a heading with nothing below it is a real
  // count of 0. The two must stay apart, or a failed call would read as no snapshots.
  const std::expected<std::uint64_t, std::string> junk = std::unexpected(unreadable_text("tmutil"));
  // clang-format off
  const std::pair<std::string, std::expected<std::uint64_t, std::string>> cases[] = {
      {heading, 0u},
      {heading + tm + "com.apple.os.update-1A2B3C.local\r\n" + tm, 2u},
      {"\n" + heading + tm, 1u},
      {"", junk},                                                     // nothing printed
      {"No snapshots here\n", junk},                                 // not its format
      {heading + "com.apple.TimeMachine.2024-01-01-0930", junk},      // cut in a line
      {heading + "com.apple.TimeMachine.twenty-one.local\n", junk},  // numbers as words
      {heading + "com.apple.TimeMachine.2024-13-01-093015.local\n", junk},
      {heading + tm + "Thinned 2 snapshots\n", junk},
  };
  // clang-format on
  for (const auto& [out, want] : cases) EXPECT_EQ(read_snapshot_listing(out), want) << out;
}

TEST(TrayUpdate, SetsTitleAndTooltipFromAFreshScan) {
  ProgressGuard g;
  TempHome home;
  // Exactly the threshold, so the title is only just shown and removing a single byte below is
  // enough to clear it.
  sparse(home / "Library/Caches/big.bin", 209715200);
  RecordingShell app;
  ASSERT_TRUE(build_tray(app));
  // Recorded before the refresh, since the tooltip takes its freed and last cleaned parts from the
  // stored history.
  record_cleanup(4096);
  EXPECT_EQ(call_text("refresh_tray_reclaimable", "{}", &app), "ok null");
  EXPECT_EQ(app.tray_title(), "200.0 MB");
  EXPECT_EQ(app.tray_tooltip(), "Keelbrix \u2014 200.0 MB reclaimable \u00b7 " + fmt_bytes_short(4096) +
                                    " freed all-time \u00b7 last cleaned just now \u00b7 click to open");

  // One byte less removes the title again.
  ASSERT_EQ(::truncate((home / "Library/Caches/big.bin").c_str(), 209715199), 0);
  update_tray_reclaimable(app);
  EXPECT_EQ(app.tray_title(), "");
}

TEST(TrayUpdate, AShutFolderMakesTheTitleAFloor) {
  if (running_as_root()) GTEST_SKIP() << "root reads shut folders";
  ProgressGuard g;
  TempHome home;
  sparse(home / "Library/Caches/big.bin", 209715200);
  home.file("Library/Caches/shut/x", "1");
  // The byte inside can't be counted, so the total stays at 200.0 MB but is now a lower limit,
  // marked in both title and tooltip.
  fs::permissions(home / "Library/Caches/shut", fs::perms::none);
  RecordingShell app;
  ASSERT_TRUE(build_tray(app));
  update_tray_reclaimable(app);
  EXPECT_EQ(app.tray_title(), "\u2265200.0 MB");
  EXPECT_TRUE(app.tray_tooltip().starts_with("Keelbrix \u2014 at least 200.0 MB reclaimable")) << app.tray_tooltip();
  fs::permissions(home / "Library/Caches/shut", fs::perms::owner_all);
}

TEST(TrayUpdate, NoHomeCountsZeroAndNoIconDoesNothing) {
  ProgressGuard g;
  TempHome home;
  // This shell never went through build_tray, so the update has no icon to write to and the
  // tooltip stays empty.
  RecordingShell none;
  update_tray_reclaimable(none);
  EXPECT_EQ(none.tray_tooltip(), "");

  RecordingShell app;
  ASSERT_TRUE(build_tray(app));
  // An old title is planted so that the check below proves the update clears it, and does not
  // merely leave an empty one alone.
  app.set_tray_title("old");
  ScopedEnv env;
  env.unset("HOME");
  update_tray_reclaimable(app);
  EXPECT_EQ(app.tray_title(), "");
  EXPECT_EQ(app.tray_tooltip(), "Keelbrix \u2014 " + fmt_bytes_short(0) + " reclaimable \u00b7 click to open");
}

TEST(TrayUpdate, TheProgramsStartupPlanRefreshesTheFigures) {
  ProgressGuard g;
  TempHome home;
  const StartupPlan plan = default_startup_plan();
  EXPECT_TRUE(plan.start_refresher);
  EXPECT_EQ(plan.refresh_interval, std::chrono::seconds(1800));
  // An ASSERT, because the function is called below and an empty one could not be.
  ASSERT_TRUE(plan.update_tray);
  RecordingShell app;
  ASSERT_TRUE(build_tray(app));
  // Running the plan's own function, not update_tray_reclaimable by name, shows that the program
  // is wired to something that really sets the figures.
  plan.update_tray(app);
  EXPECT_EQ(app.tray_tooltip(), "Keelbrix \u2014 " + fmt_bytes_short(0) + " reclaimable \u00b7 click to open");
}

TEST(ReclaimSummary, SafeJunkTrashAndSnapshots) {
  ProgressGuard g;
  TempHome home;
  FakeTools tools;
  tools.add("tmutil",
            "Snapshots for disk /:\ncom.apple.TimeMachine.2024-01-01-000000.local\n"
            "com.apple.TimeMachine.2024-01-02-000000.local\ncom.apple.TimeMachine.2024-01-03-000000.local\n");
  home.file("Library/Caches/a", std::string(100, 'x'));                   // safe
  home.file("Library/Developer/Xcode/Archives/x", std::string(50, 'x'));  // not safe
  home.file(".Trash/t", std::string(30, 'x'));
  const ReclaimSummary s = reclaimable_summary_impl();
  EXPECT_EQ(s.junk, 100u);
  EXPECT_EQ(s.trash, 30u);
  EXPECT_EQ(s.snapshots, 3u);
  // Junk and Trash add up to 100 + 30 = 130. The 50 bytes of Archives are left out as not safe,
  // and snapshots are a number of items, not bytes, so they can't be part of the sum.
  EXPECT_EQ(s.total, 130u);
  // This figure comes from the real disk of the machine running the test, so no exact value can be
  // expected.
  EXPECT_GT(s.disk_total, 0u);
  ASSERT_EQ(tools.calls("tmutil").size(), 1u);
  EXPECT_EQ(tools.calls("tmutil")[0].argv, (std::vector<std::string>{"listlocalsnapshots", "/"}));

  // Without a home folder there is neither junk nor Trash.
  ScopedEnv env;
  env.unset("HOME");
  const ReclaimSummary n = reclaimable_summary_impl();
  EXPECT_EQ(n.junk, 0u);
  EXPECT_EQ(n.trash, 0u);
  // Snapshots belong to the disk and not to the home folder, so their count is still there.
  EXPECT_EQ(n.snapshots, 3u);
}

// Places behind the figures that could not be read are named in note; the
// figures count what could be read. All read: note null.
TEST(ReclaimSummary, ShutPlacesAreNamed) {
  if (running_as_root()) GTEST_SKIP() << "root reads shut folders";
  ProgressGuard g;
  TempHome home;
  FakeTools tools;
  tools.add("tmutil", "Snapshots for disk /:\n");
  tools.add("osascript", "0\n");
  home.file("Library/Caches/a", std::string(100, 'x'));
  home.file("Library/Caches/shut/b", std::string(10, 'x'));
  home.file(".Trash/t", std::string(30, 'x'));
  // The same folders while still open give no note, so the note further down can only come from
  // the changed permissions.
  EXPECT_EQ(reclaimable_summary_impl().note, std::nullopt);

  fs::permissions(home / "Library/Caches/shut", fs::perms::none);
  fs::permissions(home / ".Trash", fs::perms::none);
  const ReclaimSummary s = reclaimable_summary_impl();
  // The 10 bytes in the shut folder are missing: 100 and not 110. The Trash drops from 30 to 0,
  // which only the note tells apart from an empty one.
  EXPECT_EQ(s.junk, 100u);
  EXPECT_EQ(s.trash, 0u);
  // Both places are named in one text, junk before Trash, joined by a middle dot.
  EXPECT_EQ(s.note,
            "Couldn't check \u2014 Keelbrix couldn't read ~/Library/Caches/shut. \u00b7 Couldn't check \u2014 "
            "~/.Trash can't be read. Keelbrix isn't allowed to look inside it.");
  fs::permissions(home / "Library/Caches/shut", fs::perms::owner_all);
  fs::permissions(home / ".Trash", fs::perms::owner_all);
}

}  // namespace
}  // namespace kb
