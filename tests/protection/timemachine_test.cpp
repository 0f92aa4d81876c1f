/*
 * These tests pin down how output from `tmutil` becomes the single backup line of a security
 * check. They work from the inside out: first the date taken from a backup path, then the line
 * built from two given answers, then the whole audit run against a scripted tool. The middle layer
 * takes its texts as they come, while the audit also judges exit status and the shape of the
 * output, so the same text can give a state in one and a "not checked" line in the other.
 */
#include "protection/timemachine.h"

#include <gtest/gtest.h>

#include "protection/security_checkup.h"

#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

constexpr const char* kDest =
    "====================================================\nName          : Backup Disk\n"
    "Kind          : Local\nID            : 1234\n";
constexpr const char* kVol = "/Volumes/Backup Disk/Backups.backupdb/Mac/";

// Path components are tried in turn and the first that opens with a dated name wins. In
// "2024-03-0\xc3\xa9" the two-byte character fills bytes 9 and 10, so cutting after ten bytes
// would split it; that component is passed over and the next one gives "2023-01-02".
TEST(TimeMachine, Dates) {
  // clang-format off
  struct Case {
    std::string path;
    std::optional<std::string> date;
  } cases[] = {
      {std::string(kVol) + "2024-03-09-101530", "2024-03-09"},
      {std::string(kVol) + "2024-03-09-101530.backup", "2024-03-09"},
      {"/Volumes/B/2024-03-09-101530/Latest", "2024-03-09"},
      {"/Volumes/B/2024-03-09", "2024-03-09"},
      {"/Volumes/B/2024-03-0\xc3\xa9x", std::nullopt},        // byte 10 does not start a character
      {"/Volumes/B/2024-03-0\xc3\xa9/2023-01-02x", "2023-01-02"},
      {"/Volumes/B/20240309101530", std::nullopt},
      {"/", std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(backup_date(c.path), c.date) << c.path;
}

// Destination text is judged before the latest backup: the "no destinations" case carries a dated
// path and still ends as "Off". Its message has unusual capitals and a stray "Name" after it, so
// the match must ignore case and outrank the search for "Name".
TEST(TimeMachine, States) {
  // clang-format off
  struct Case {
    const char* name;
    std::string dest, latest;
    const char* status;
    bool ok;
    // Null leaves the detail text unchecked, for rows where only status and ok matter.
    const char* detail;
  } cases[] = {
      {"running", kDest, std::string(kVol) + "2024-03-09-101530\n", "On", true,
       "Backups are running \u2014 most recent: 2024-03-09."},
      {"no date", kDest, "/Volumes/B/Latest\n", "On", true, "Backups are configured and running."},
      {"no destinations", "tmutil: No Destinations Configured.\nName", "/Volumes/B/2024-03-09\n", "Off", false,
       "No backup destination is set up. A backup is your strongest defense against ransomware, theft and disk "
       "failure."},
      {"no backup", kDest, "", "No backups yet", false,
       "A destination is configured but no backup has completed. Run one from System Settings \u2192 General "
       "\u2192 Time Machine."},
      {"error text", kDest, "Failed to mount backup destination\n", "No backups yet", false, nullptr},
      {"no Name", "Kind : Local\n", "/x/2024-03-09", "Off", false, nullptr},
  };
  // clang-format on
  for (const auto& c : cases) {
    const auto got = backup_line(c.dest, c.latest);
    EXPECT_EQ(got.key, "backup");
    EXPECT_EQ(got.label, "Time Machine");
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.ok, c.ok) << c.name;
    if (c.detail) {
      EXPECT_EQ(got.detail, c.detail) << c.name;
    }
  }
}

TEST(TimeMachine, Tools) {
  TempHome home;
  FakeTools tools;
  // Each call runs the audit afresh, so a script swapped in between two calls takes effect on the
  // next.
  const auto line = [] { return timemachine_audit().at(0); };
  EXPECT_EQ(line(), not_checked_line("backup", "Time Machine", "`tmutil` could not be started."));
  // The script answers by its first argument, since one audit asks the same tool two different
  // questions.
  tools.add_script("tmutil",
                   "case \"$1\" in destinationinfo) printf 'Name : Disk\\n';; latestbackup) printf "
                   "'/V/2025-01-02-030405\\n';; esac");
  EXPECT_EQ(line().detail, "Backups are running \u2014 most recent: 2025-01-02.");
  // No destination: latestbackup is not asked.
  tools.add("tmutil", "tmutil: No destinations configured.\n");
  EXPECT_EQ(line().status, "Off");
  // The last recorded call is still the destination query, which shows that the audit stopped
  // there.
  EXPECT_EQ(tools.calls("tmutil").back().argv, std::vector<std::string>{"destinationinfo"});
  // latestbackup failing with its message: no backup yet.
  tools.add_script("tmutil",
                   "[ \"$1\" = destinationinfo ] && { echo 'Name : Disk'; exit 0; }; "
                   "echo 'No machine directory found for host.' >&2; exit 1");
  EXPECT_EQ(line().status, "No backups yet");
  // Answers that are none of tmutil's.
  tools.add_script("tmutil", "[ \"$1\" = destinationinfo ] && { echo 'Name : Disk'; exit 0; }; echo 'garbage'");
  EXPECT_EQ(line(), not_checked_line("backup", "Time Machine", unreadable_text("tmutil")));
  // `backup_line` turns this same text into "Off", but the audit refuses a listing without a Name
  // as unreadable.
  tools.add("tmutil", "Kind : Local\n");
  EXPECT_EQ(line(), not_checked_line("backup", "Time Machine", unreadable_text("tmutil")));
  // Junk that exits 0 is no backup state: nothing at all, a path or a
  // listing cut short, more than one line. A date in words is no date.
  // A path that names no backup (no date in it, a date that is none, the
  // date in words) is none of tmutil's answers either.
  for (const char* latest : {"", "/V/2025-01-0", "/V/a\n/V/b\n", "garbage {[< no such format\n", "/V/Latest\n",
                             "/V/2025-13-45-x\n", "/V/twozerotwofive-zeroone-zerotwo-zerothreezerofourzerofive\n"}) {
    // `printf '%s'` adds no newline and the single quotes keep the shell from expanding the text,
    // so the audit receives exactly the bytes of the row.
    tools.add_script("tmutil", std::string("[ \"$1\" = destinationinfo ] && { printf 'Name : Disk\\n'; exit 0; }; "
                                           "printf '%s' '") +
                                   latest + "'");
    EXPECT_EQ(line(), not_checked_line("backup", "Time Machine", unreadable_text("tmutil"))) << latest;
  }
  tools.add_script("tmutil", "[ \"$1\" = destinationinfo ] && { printf 'Name : Disk'; exit 0; }; echo /V/x");
  EXPECT_EQ(line(), not_checked_line("backup", "Time Machine", unreadable_text("tmutil")));
  // The exit status of 1 outranks output that would otherwise pass as a destination, and the
  // printed text becomes the reason.
  tools.add("tmutil", "Name : Disk\n", 1);
  EXPECT_EQ(line(), not_checked_line("backup", "Time Machine", "`tmutil` failed: Name : Disk"));
}

}  // namespace
}  // namespace kb
