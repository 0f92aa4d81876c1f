/*
 * Checks how simulator devices are read from simctl's JSON, listed and deleted. The first tests
 * feed text straight to runtime_display_name and parse_simctl_devices; the later ones run the
 * commands through call_text against a fake xcrun, whose output, exit status and recorded calls
 * they control. Parsing is all or nothing for a malformed device, while deletion handles ids one
 * by one and answers with the number that succeeded.
 */
#include "system_items/simulators.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using test::call_text;
using test::FakeTools;
using test::TempHome;

// The part after the last dot is kept, its first dash becomes a space and later ones become dots:
// tvOS-17-0-1 gives "tvOS 17.0.1". A key without a dash keeps its last part as it is, and a
// trailing dash leaves a trailing space.
TEST(Simulators, RuntimeKeyTable) {
  // clang-format off
  const std::pair<const char*, const char*> rows[] = {
      {"com.apple.CoreSimulator.SimRuntime.iOS-17-2", "iOS 17.2"},
      {"com.apple.CoreSimulator.SimRuntime.watchOS-10-2", "watchOS 10.2"},
      {"com.apple.CoreSimulator.SimRuntime.xrOS", "xrOS"},
      {"tvOS-17-0-1", "tvOS 17.0.1"},
      {"plain", "plain"},
      {"a.b-", "b "},
  };
  // clang-format on
  for (auto [key, name] : rows) EXPECT_EQ(runtime_display_name(key), name) << key;
}

// A device UDID ending in the digit d.
std::string udid(char d) { return std::string("5A9F0C1E-2B3D-4E5F-8A7B-00000000000") + d; }

// Sizes 1.5 and -3 become 0, while 5000.0 is whole and counts as 5000. A runtime whose value is
// not an array is passed over, and absent fields read as empty, 0 or unavailable. Among equal
// sizes, Old on iOS 16.0 precedes iPhone 15 although the text gives iOS 17.2 first.
TEST(Simulators, ParsesDevicesLargestFirstWithDefaults) {
  const std::string json =
      R"({"devices":{
    "com.apple.CoreSimulator.SimRuntime.iOS-17-2":[
      {"udid":")" +
      udid('2') +
      R"(","name":"iPhone 15","state":"Booted","dataPathSize":100,"lastBootedAt":"2024-01-02T03:04:05Z","isAvailable":true},
      {"udid":")" +
      udid('3') + R"(","name":"Frac","dataPathSize":1.5},
      {"udid":")" +
      udid('4') + R"(","name":"Neg","dataPathSize":-3,"isAvailable":false}],
    "com.apple.CoreSimulator.SimRuntime.iOS-16-0":[{"udid":")" +
      udid('1') + R"(","name":"Old","dataPathSize":100}],
    "com.apple.CoreSimulator.SimRuntime.tvOS-17-0":{"udid":"X"},
    "big":[{"udid":")" +
      udid('5') + R"(","dataPathSize":5000.0}]}})";
  auto v = parse_simctl_devices(json).value();
  std::string s;
  for (const auto& d : v) {
    // A UDID has 36 characters, so index 35 is the digit that udid() appended.
    s += d.udid.substr(35) + "|" + d.name + "|" + d.os + "|" + d.state + "|" + std::to_string(d.size) + "|" +
         d.last_booted + "|" + (d.available ? "y" : "n") + ";";
  }
  EXPECT_EQ(s,
            "5||big||5000||n;"
            "1|Old|iOS 16.0||100||n;"
            "2|iPhone 15|iOS 17.2|Booted|100|2024-01-02T03:04:05Z|y;"
            "3|Frac|iOS 17.2||0||n;4|Neg|iOS 17.2||0||n;");
  for (const char* bad : {"", "[]", R"({"devices":[]})", R"({"x":1})", "{\"devices\":{} trailing"}) {
    EXPECT_FALSE(parse_simctl_devices(bad)) << bad;
  }
  // An empty devices object is a valid answer with no rows, unlike the texts above, which are no
  // answer.
  EXPECT_EQ(parse_simctl_devices(R"({"devices":{}})"), std::vector<Simulator>{});
}

// simctl's real list with a field in another shape (a UDID or a number in
// words, a date that is none, a name on two lines) is no list: never a row
// of junk, never a device left out.
TEST(Simulators, AFieldNotOfItsShapeIsNoList) {
  // A well-formed device goes before the one under test, so a refusal shows that the whole list is
  // given up, not just the bad row.
  const auto doc = [](const std::string& device) {
    return R"({"devices":{"iOS-17-2":[{"udid":")" + udid('1') + R"(","name":"Fine","dataPathSize":9},)" + device +
           "]}}";
  };
  // A UDID alone is enough. This proves the wrapper parses, so each row below fails because of its
  // own device.
  EXPECT_TRUE(parse_simctl_devices(doc(R"({"udid":")" + udid('2') + R"("})")));
  // clang-format off
  const char* rows[] = {
      R"(7)",
      R"({"name":"no udid"})",
      R"({"udid":"five-a-nine-f","name":"x"})",
      R"({"udid":"B"})",
      R"({"udid":"@U@","dataPathSize":"twelve"})",
      R"({"udid":"@U@","dataPathSize":"12"})",
      R"({"udid":"@U@","lastBootedAt":"yesterday"})",
      R"({"udid":"@U@","name":"two
lines"})",
      R"({"udid":"@U@","state":7})",
      R"({"udid":"@U@","isAvailable":"yes"})",
  };
  // clang-format on
  for (std::string row : rows) {
    // Rows with the @U@ mark get a valid UDID, which leaves the other field as the only thing
    // wrong; rows without it test the UDID itself or a device that is no object.
    if (auto at = row.find("@U@"); at != std::string::npos) row.replace(at, 3, udid('2'));
    EXPECT_FALSE(parse_simctl_devices(doc(row))) << row;
  }
  TempHome home;
  FakeTools tools;
  tools.add("xcrun", doc(R"({"udid":"five-a-nine-f"})"));
  // The command must report the unreadable answer, since an empty list would read as no
  // simulators.
  EXPECT_EQ(call_text("list_simulators"), "err `xcrun` gave an answer that could not be read.");
}

TEST(Simulators, ListingIgnoresStandardErrorAndStatus) {
  TempHome home;
  FakeTools tools;
  // Exit status 72 and a note on standard error don't matter here, because standard output holds a
  // readable list.
  tools.add("xcrun", R"({"devices":{"iOS-18-0":[{"udid":")" + udid('7') + R"(","name":"N","dataPathSize":9}]}})", 72,
            "note: slow\n");
  EXPECT_EQ(call_text("list_simulators"),
            R"(ok [{"udid":")" + udid('7') +
                R"(","name":"N","os":"iOS 18.0","state":"","size":9,"last_booted":"","available":false}])");
  EXPECT_EQ(tools.calls("xcrun").at(0).argv, (std::vector<std::string>{"simctl", "list", "devices", "--json"}));
  // No developer tools: xcrun's own refusal, or no xcrun at all, is no
  // simulators; any other refusal is no answer.
  tools.add("xcrun", "", 1, "xcrun: error: invalid active developer path (/Library/Developer/CommandLineTools)\n");
  EXPECT_EQ(call_text("list_simulators"), "ok []");
  tools.add("xcrun", "", 1, "CoreSimulatorService connection became invalid\n");
  // The exit status is 1 here as in the case above; only the text on standard error tells a
  // refusal from absent tools.
  EXPECT_EQ(call_text("list_simulators"), "err `xcrun` failed: CoreSimulatorService connection became invalid");
  tools.remove("xcrun");
  EXPECT_EQ(call_text("list_simulators"), "ok []");
}

TEST(Simulators, DeleteCountsSuccessesAndSkipsOddIds) {
  TempHome home;
  FakeTools tools;
  // The script sees simctl as $1 and delete as $2, so $3 is the id; only BAD-0 fails.
  tools.add_script("xcrun", "[ \"$3\" = \"BAD-0\" ] && exit 1\nexit 0\n");
  // Of seven ids, g00d, "a b" and ../x never reach xcrun. Four are handed over and BAD-0 fails,
  // which leaves 3.
  EXPECT_EQ(call_text("delete_simulators", R"({"udids":["ab-12","g00d","BAD-0","a b","../x","","EF"]})"), "ok 3");
  std::vector<std::string> ids;
  for (const auto& c : tools.calls("xcrun")) {
    // Each id has a call of its own, so the failure of BAD-0 doesn't keep EF from being deleted.
    // The size is asserted first because the lines below index into argv.
    ASSERT_EQ(c.argv.size(), 3u);
    EXPECT_EQ(c.argv[0], "simctl");
    EXPECT_EQ(c.argv[1], "delete");
    ids.push_back(c.argv[2]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"ab-12", "BAD-0", "", "EF"}));
  EXPECT_EQ(call_text("delete_simulators", R"({"udids":[]})"), "ok 0");
  tools.remove("xcrun");
  // With no xcrun to run, the deletion counts as not done and the answer is 0, not an error.
  EXPECT_EQ(call_text("delete_simulators", R"({"udids":["AB"]})"), "ok 0");
}

}  // namespace
}  // namespace kb
