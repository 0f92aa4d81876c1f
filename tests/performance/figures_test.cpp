/*
 * Checks how the raw text of system tools becomes memory and uptime verdicts, first in the parsers
 * and then through the commands that run the tools. The parser cases feed fixed text and expect a
 * number or a clear sign that none was read: nullopt for memory figures, 0 for a boot time. The
 * command cases put scripts in place of vm_stat and sysctl and compare the answer. The rule behind
 * them is that a figure which was not read ends as "Not checked" or an error, not as a plausible
 * verdict.
 */
#include "performance/figures.h"

#include <gtest/gtest.h>

#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;

// The rows sit on both sides of the swap limits and of the 20 % free limit. Swap counts in whole
// MiB: 512 MiB and 900 KiB is still 512 and Normal, 513 is Elevated, 2049 is High. Free memory at
// 20 of 100 is Normal, at 19 of 100 Elevated.
TEST(MemoryProbe, PressureTable) {
  // clang-format off
  struct Row {
    // Byte counts. Free and total matter by their ratio, so the small rows can use 20 and 100.
    std::uint64_t free, total, swap;
    const char* want;
  } rows[] = {
      {600 * MiB, 8 * GiB, 0, "High"},                 // ratio about 0.073
      {1 * GiB, 4 * GiB, 512 * MiB + 900 * 1024, "Normal"},  // 512.9 MiB of swap
      {1 * GiB, 4 * GiB, 513 * MiB, "Elevated"},
      {2 * GiB, 4 * GiB, 2048 * MiB + 900 * 1024, "Elevated"},
      {2 * GiB, 4 * GiB, 2049 * MiB, "High"},
      {20, 100, 0, "Normal"},
      {19, 100, 0, "Elevated"},
      {5, 0, 0, "Normal"},  // no total: the ratio counts as 1
  };
  // clang-format on
  for (const auto& r : rows)
    EXPECT_EQ(memory_pressure(r.free, r.total, r.swap), r.want) << r.free << "/" << r.total << " swap " << r.swap;
}

TEST(MemoryProbe, ToolTexts) {
  // The full stop after the count and the newline belong to the format; they prove that the number
  // was not cut short.
  EXPECT_EQ(
      vm_stat_pages("Mach Virtual Memory Statistics: (page size of 16384 bytes)\nPages free: 12345.\n", "Pages free"),
      12345u);
  // A count of zero is a real answer and must stay distinct from nullopt.
  EXPECT_EQ(vm_stat_pages("Pages free:                               0.\n", "Pages free"), 0u);
  // No line, a count cut short, in words, or with more on its line.
  for (const char* text : {"Pages active: 7.\n", "Pages free: 123", "Pages free: twelve.\n", "Pages free: 1 2.\n",
                           "Pages freed: 5.\n", "x Pages free: 5.\n"})
    EXPECT_EQ(vm_stat_pages(text, "Pages free"), std::nullopt) << text;
  // The newline is required, as without it "1717" could be the start of a longer number. The value
  // is 16 GiB and does not fit in 32 bits.
  EXPECT_EQ(sysctl_count("17179869184\n"), 17179869184u);
  for (const char* text : {"17179869184", "1717", "+17179869184\n", "sixteen gigabytes\n", "", "\n", "17 18\n"})
    EXPECT_EQ(sysctl_count(text), std::nullopt) << text;
  EXPECT_EQ(parse_swap_used("total = 0.00M  used = 0.00M  free = 0.00M  (encrypted)"), 0u);
  // 1024.50 MiB is 1024.5 * 1048576 = 1074266112 bytes, so the fraction is kept.
  EXPECT_EQ(parse_swap_used("total = 2048.00M  used = 1024.50M  free = 1023.50M  (encrypted)"), 1074266112u);
  EXPECT_EQ(parse_swap_used("sysctl: unknown oid 'vm.swapusage'"), std::nullopt);
  EXPECT_EQ(parse_swap_used("used = lots"), std::nullopt);
  // The figure has lost its unit, so 10 may be only the first digits of it.
  EXPECT_EQ(parse_swap_used("total = 2048.00M  used = 10"), std::nullopt);
  EXPECT_EQ(parse_swap_used("total = two  used = many M  free = none"), std::nullopt);
}

constexpr const char* kVmStat =
    "Mach Virtual Memory Statistics: (page size of 16384 bytes)\n"
    "Pages free:                              500000.\n"
    "Pages active:                            200000.\n"
    "Pages inactive:                          100000.\n"
    "Pages speculative:                         1000.\n"
    "Pages wired down:                        150000.\n";

// sysctl for a Mac with 16 GiB, 16 KiB pages and no swap, with one query's
// answer replaced.
std::string sysctl_script(const std::string& key = "", const std::string& printf_args = "") {
  // The script picks its answer by its second argument, the name of the figure asked for.
  std::string s = "case \"$2\" in\n";
  // Appends one case branch to s. The replacement is used only for the branch whose name equals
  // key; with the default empty key the three branches stay healthy.
  auto row = [&](const char* k, const std::string& healthy) {
    s += std::string(k) + ") printf " + (key == k ? printf_args : healthy) + " ;;\n";
  };
  row("hw.memsize", "'17179869184\\n'");
  row("hw.pagesize", "'16384\\n'");
  row("vm.swapusage", "'total = 0.00M  used = 0.00M  free = 0.00M  (encrypted)\\n'");
  return s + "esac";
}

// Each of the junk shapes a tool may answer with exit 0, for each tool the
// memory figures come from: the pressure is not checked (neither "High" nor
// "Normal"), and neither is the health score's memory factor.
TEST(MemoryProbe, JunkFromAnyToolJudgesNothing) {
  TempHome home;
  FakeTools tools;
  // health_score also weighs startup items, so launchctl and osascript get answers here and the
  // junk stays confined to the memory tools.
  tools.add("launchctl", "PID\tStatus\tLabel\n");
  tools.add("osascript", "");
  struct Shape {
    const char* what;
    std::string vm_stat;  // as printf's arguments
    std::string sysctl;
  };
  // clang-format off
  const std::vector<Shape> shapes = {
      {"empty", "''", "''"},
      {"not its format", "'<html>Service Unavailable</html>\\n'", "'<html>Service Unavailable</html>\\n'"},
      {"binary", "'\\000\\001\\002PK\\003\\004'", "'\\000\\001\\002PK\\003\\004'"},
      {"cut in a line", "'Mach Virtual Memory Statistics: (page size of 16384 bytes)\\nPages free:   50'",
       "'17'"},
      {"numbers in words",
       "'Mach Virtual Memory Statistics: (page size of 16384 bytes)\\nPages free: few.\\n"
       "Pages inactive: some.\\nPages speculative: none.\\n'",
       "'sixteen gigabytes\\n'"},
  };
  // clang-format on
  const std::string healthy = std::string("printf '%s' ") + sh_quote(kVmStat);
  tools.add_script("vm_stat", healthy);
  tools.add_script("sysctl", sysctl_script());
  // The baseline proves that the healthy scripts do give a verdict. Free, inactive and speculative
  // pages count as free: (500000 + 100000 + 1000) * 16384 = 9846784000 bytes, and used is the
  // total less that.
  ASSERT_EQ(call_text("memory_status"), R"(ok {"total":17179869184,"used":7333085184,"free":9846784000,)"
                                        R"("swap_used":0,"pressure":"Normal","ok":true})");
  for (const auto& s : shapes) {
    // One tool answer is junk per case: vm_stat as a whole, or one of the three sysctl figures
    // while the other two stay healthy.
    std::vector<std::pair<std::string, std::string>> cases = {{"vm_stat", "printf " + s.vm_stat}};
    for (const char* key : {"hw.memsize", "hw.pagesize", "vm.swapusage"})
      cases.emplace_back(std::string("sysctl ") + key, sysctl_script(key, s.sysctl));
    for (const auto& [what, script] : cases) {
      // Both scripts are written again in each round, otherwise the junk of the round before would
      // still be in place and hide which tool caused the result.
      tools.add_script("vm_stat", what == "vm_stat" ? script : healthy);
      tools.add_script("sysctl", what == "vm_stat" ? sysctl_script() : script);
      const std::string mem = call_text("memory_status");
      // Only the end of the answer is compared, because the figures before it depend on which tool
      // gave junk.
      EXPECT_TRUE(mem.ends_with(R"("pressure":"Not checked","ok":false})")) << s.what << ", " << what << ": " << mem;
      const std::string health = call_text("health_score");
      // The detail is left open after "Couldn't check", since the reason that follows varies with
      // the tool.
      EXPECT_TRUE(health.contains(R"("label":"Memory pressure","status":"Not checked","detail":"Couldn't check)"))
          << s.what << ", " << what << ": " << health;
    }
  }
}

// sysctl answering each query with its line of `answers`.
void fake_sysctl(FakeTools& tools, const std::string& memsize, const std::string& pagesize) {
  // echo adds the newline that sysctl_count insists on. An empty argument therefore yields a lone
  // newline, which is an unreadable figure and not a missing tool.
  tools.add_script("sysctl",
                   "case \"$2\" in\n"
                   "hw.memsize) echo '" +
                       memsize +
                       "' ;;\n"
                       "hw.pagesize) echo '" +
                       pagesize +
                       "' ;;\n"
                       "vm.swapusage) echo 'total = 2048.00M  used = 1024.50M  free = 1023.50M  (encrypted)' ;;\n"
                       "esac");
}

TEST(MemoryProbe, CommandReadsTheTools) {
  FakeTools tools;
  fake_sysctl(tools, "1000000000", "16384");
  tools.add("vm_stat",
            "Mach Virtual Memory Statistics: (page size of 16384 bytes)\n"
            "Pages free: 100.\nPages inactive: 50.\nPages speculative: 10.\n");
  // 160 pages of 16384 bytes free: far below 8 % of the memory.
  EXPECT_EQ(call_text("memory_status"),
            R"(ok {"total":1000000000,"used":997378560,"free":2621440,"swap_used":1074266112,)"
            R"("pressure":"High","ok":false})");
}

// A figure the tools did not give judges nothing: the pressure is not
// checked, the figures that were read stay.
TEST(MemoryProbe, FiguresThatCouldNotBeReadJudgeNothing) {
  FakeTools tools;
  // With no tools the total is 0, for which memory_pressure alone would say Normal; the command
  // must report the failed reading instead.
  EXPECT_EQ(call_text("memory_status"),
            R"(ok {"total":0,"used":0,"free":0,"swap_used":0,"pressure":"Not checked","ok":false})");
  // The page size is left empty, so the page counts cannot be turned into bytes although vm_stat
  // itself answers well.
  fake_sysctl(tools, "1000000000", "");
  tools.add("vm_stat",
            "Mach Virtual Memory Statistics: (page size of 16384 bytes)\nPages free: 100.\n"
            "Pages inactive: 0.\nPages speculative: 0.\n");
  // Used stays 0 as well: total less an unknown free would claim that the whole memory is in use.
  EXPECT_EQ(call_text("memory_status"), R"(ok {"total":1000000000,"used":0,"free":0,"swap_used":1074266112,)"
                                        R"("pressure":"Not checked","ok":false})");
  const MemReading r = read_meminfo();
  EXPECT_EQ(r.unread, "`sysctl` gave an answer that could not be read.");
}

TEST(UptimeProbe, BootTimeAndWeekBoundary) {
  EXPECT_EQ(parse_boot_time("{ sec = 1700000000, usec = 123456 } Tue Nov 14 22:13:20 2023"), 1700000000u);
  // 0 stands for an unknown boot time, so callers have to test for it before they subtract.
  EXPECT_EQ(parse_boot_time("sysctl: unknown oid 'kern.boottime'"), 0u);
  // Cut short, or in words: no boot time.
  for (const char* text : {"{ sec = 17000", "{ sec = 1700000000, usec = 12", "{ sec = many, usec = 0 } Tue",
                           "{ sec = 1700000000 }", "x { sec = 1700000000, usec = 0 }"})
    EXPECT_EQ(parse_boot_time(text), 0u) << text;
  const std::uint64_t now = 1800000000;
  // This is 603000 seconds, half an hour short of seven days. The spare 1800 seconds must be
  // dropped and not rounded up to a 24th hour.
  const auto almost = uptime_from(now - (6 * 86400 + 23 * 3600 + 1800), now);
  EXPECT_EQ(almost.days, 6u);
  EXPECT_EQ(almost.hours, 23u);
  EXPECT_TRUE(almost.ok);
  // 604800 seconds is exactly seven days, and the limit itself already counts as too long.
  const auto week = uptime_from(now - 604800, now);
  EXPECT_EQ(week.days, 7u);
  EXPECT_EQ(week.hours, 0u);
  EXPECT_FALSE(week.ok);
  EXPECT_FALSE(uptime_from(0, now).ok);
}

TEST(UptimeProbe, CommandAgainstTheClock) {
  FakeTools tools;
  for (auto [ago, want] : {std::pair{6 * 86400 + 23 * 3600 + 1800, R"(ok {"days":6,"hours":23,"ok":true})"},
                           std::pair{604800, R"(ok {"days":7,"hours":0,"ok":false})"}}) {
    // The boot time is worked out when the script runs, so the test does not depend on the date.
    // In the first case half an hour remains before the hour changes, which leaves room for a slow
    // run. The date text after the brace is fixed, so a right answer can only come from the
    // seconds.
    tools.add_script("sysctl", "s=$(/bin/date +%s)\necho \"{ sec = $((s - " + std::to_string(ago) +
                                   ")), usec = 0 } Mon Jan  1 00:00:00 2024\"");
    EXPECT_EQ(call_text("uptime_info"), want);
  }
  // A boot time that cannot be read is no uptime since 1970.
  for (const char* out : {"sysctl: unknown oid 'kern.boottime'", "{ sec = 0, usec = 0 }"}) {
    tools.add_script("sysctl", std::string("echo \"") + out + "\"");
    EXPECT_EQ(call_text("uptime_info"), "err " + std::string(kUptimeUnknownMessage)) << out;
  }
  // A missing tool gives the same message as an unreadable answer.
  tools.remove("sysctl");
  EXPECT_EQ(call_text("uptime_info"), "err " + std::string(kUptimeUnknownMessage));
}

}  // namespace
}  // namespace kb
