/*
 * Checks how disk space, memory pressure and startup items are combined into one score, a grade
 * and three explained factors. Most cases call health_from with hand-made readings, so limits and
 * wording can be tested without tools. The last one runs the health_score command against a
 * temporary home and fake tools. A factor that could not be read adds no points and also withholds
 * the grade, because a low score would otherwise look like a verdict.
 */
#include "performance/health.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "services/records.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;

// The last MemInfo field, the ok flag, is false even for "Normal", yet such readings earn full
// points below: the factor goes by the pressure text. The empty string means that there is no
// reason for a failed reading.
MemReading mem(const char* pressure, std::uint64_t swap = 0) { return {MemInfo{0, 0, 0, swap, pressure, false}, ""}; }
DiskUsage disk(std::uint64_t free, std::uint64_t total) { return DiskUsage{total, free, total - free, 0}; }

// Good factors earn 40 points for disk, 30 for memory and 30 for startup. A disk at 10 % free
// earns 24 and one below that 8, hence 84 and 68 in the second and third rows. Startup turns to
// warn at 6 items and to bad at 13.
TEST(HealthScore, FactorBoundaries) {
  // clang-format off
  struct Row {
    DiskUsage d;
    const char* pressure;
    std::size_t startup;
    unsigned score;
    const char* grade;
    const char* statuses;
  } rows[] = {
      {disk(2000, 10000), "Normal", 5, 100, "Excellent", "good good good"},   // 20 % free
      {disk(1000, 10000), "Normal", 0, 84, "Good", "warn good good"},         // 10 %
      {disk(999, 10000), "Normal", 0, 68, "Fair", "bad good good"},           // 9.99 %
      {disk(2000, 10000), "High", 6, 64, "Fair", "good bad warn"},
      {disk(2000, 10000), "Elevated", 12, 76, "Good", "good warn warn"},
      {disk(1, 10000), "High", 13, 22, "Needs attention", "bad bad bad"},
      // An unreadable volume earns nothing, and no grade rests on it.
      {disk(0, 0), "Normal", 0, 60, "Not checked", "Not checked good good"},
  };
  // clang-format on
  for (const auto& r : rows) {
    const HealthScore h = health_from(r.d, mem(r.pressure), r.startup);
    EXPECT_EQ(h.score, r.score) << r.d.free << " " << r.pressure << " " << r.startup;
    EXPECT_EQ(h.grade, r.grade) << unsigned(h.score);
    ASSERT_EQ(h.factors.size(), 3u);
    // The order of the factors is part of the contract: disk, memory, startup.
    EXPECT_EQ(h.factors[0].status + " " + h.factors[1].status + " " + h.factors[2].status, r.statuses);
  }
}

TEST(HealthScore, Details) {
  // Multiplying before dividing keeps the tenths in integer arithmetic: GiB * 1205 / 10 is 120.5
  // GiB, and 120.5 of 500 is 24.1 %, shown as 24 %.
  const HealthScore a = health_from(disk(GiB * 1205 / 10, 500 * GiB), mem("Elevated", GiB * 12 / 10), 1);
  EXPECT_EQ(
      to_json(a.factors[0]),
      R"j({"key":"disk","label":"Disk space","status":"good","detail":"120.5 GB free (24% of 500.0 GB)","go":"space"})j");
  EXPECT_EQ(
      to_json(a.factors[1]),
      R"({"key":"memory","label":"Memory pressure","status":"warn","detail":"Elevated · 1.2 GB swapped","go":"monitor"})");
  EXPECT_EQ(
      to_json(a.factors[2]),
      R"({"key":"startup","label":"Startup load","status":"good","detail":"1 item launch at login","go":"startup"})");
  const HealthScore b = health_from(disk(0, 0), mem("Normal"), 7);
  // A total of 0 marks a volume that could not be read, so no percentage is worked out from it.
  EXPECT_EQ(b.factors[0].detail, "Disk usage unavailable");
  EXPECT_EQ(b.factors[1].detail, "Normal — no swapping");
  EXPECT_EQ(b.factors[2].detail, "7 items launch at login");
  // Zero takes the plural, as seven does.
  EXPECT_EQ(health_from(disk(0, 0), mem("Normal"), 0).factors[2].detail, "0 items launch at login");
}

// Memory figures or startup items that could not be read: the factor says
// why and earns nothing, and the grade is withheld.
TEST(HealthScore, FactorsThatCouldNotBeRead) {
  const MemReading unread{MemInfo{0, 0, 0, 0, std::string(kNotChecked), false}, "`sysctl` did not answer within 30 s."};
  const std::expected<std::size_t, std::string> no_list = std::unexpected("`launchctl` could not be started.");
  const HealthScore all = health_from(disk(0, 0), unread, no_list);
  EXPECT_EQ(
      to_json(all),
      R"({"score":0,"grade":"Not checked","factors":[)"
      R"({"key":"disk","label":"Disk space","status":"Not checked","detail":"Disk usage unavailable","go":"space"},)"
      R"({"key":"memory","label":"Memory pressure","status":"Not checked",)"
      R"("detail":"Couldn't check — `sysctl` did not answer within 30 s.","go":"monitor"},)"
      R"({"key":"startup","label":"Startup load","status":"Not checked",)"
      R"("detail":"Couldn't check — `launchctl` could not be started.","go":"startup"}]})");
  // One factor unread: the others keep their verdicts, the score only their points.
  const HealthScore one = health_from(disk(2000, 10000), mem("Normal"), no_list);
  // 40 for the disk and 30 for memory; the unread startup factor adds nothing.
  EXPECT_EQ(unsigned(one.score), 70u);
  EXPECT_EQ(one.grade, "Not checked");
  EXPECT_EQ(one.factors[0].status + " " + one.factors[1].status + " " + one.factors[2].status, "good good Not checked");
}

TEST(HealthScore, CommandCountsOnlyEnabledStartupEntries) {
  TempHome home;
  FakeTools tools;
  for (auto n : {"a", "b", "c", "d", "e", "f", "off"})
    home.file(std::string("Library/LaunchAgents/") + n + ".plist", "x");
  // Seven agents are on disk but launchctl lists only six labels. "off" is missing there and must
  // not be counted, which leaves 6, the first count that warns.
  tools.add("launchctl", "PID\tStatus\tLabel\n1\t0\ta\n2\t0\tb\n3\t0\tc\n4\t0\td\n5\t0\te\n6\t0\tf\n");
  tools.add("osascript", "\n");  // no login items
  // Drops the leading "ok " so that the rest parses as JSON.
  auto h = nlohmann::json::parse(test::answer_text(test::call_command("health_score")).substr(3));
  ASSERT_EQ(h["factors"].size(), 3u);
  EXPECT_EQ(h["factors"][1]["detail"], "Couldn't check — `sysctl` could not be started.");  // no memory tools
  EXPECT_EQ(h["grade"], "Not checked");
  EXPECT_EQ(h["factors"][2]["detail"], "6 items launch at login");
  EXPECT_EQ(h["factors"][2]["status"], "warn");
}

}  // namespace
}  // namespace kb
