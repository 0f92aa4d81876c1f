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

TEST(Simulators, ParsesDevicesLargestFirstWithDefaults) {
  const char* json = R"({"devices":{
    "com.apple.CoreSimulator.SimRuntime.iOS-17-2":[
      {"udid":"B","name":"iPhone 15","state":"Booted","dataPathSize":100,"lastBootedAt":"2024-01-02T03:04:05Z","isAvailable":true},
      {"udid":"C","name":"Frac","dataPathSize":1.5},
      {"udid":"D","name":"Neg","dataPathSize":-3,"isAvailable":"yes"},
      7],
    "com.apple.CoreSimulator.SimRuntime.iOS-16-0":[{"udid":"A","name":"Old","dataPathSize":100}],
    "com.apple.CoreSimulator.SimRuntime.tvOS-17-0":{"udid":"X"},
    "big":[{"udid":"E","dataPathSize":5000.0}]}})";
  auto v = parse_simctl_devices(json).value();
  std::string s;
  for (const auto& d : v) {
    s += d.udid + "|" + d.name + "|" + d.os + "|" + d.state + "|" + std::to_string(d.size) + "|" + d.last_booted + "|" +
         (d.available ? "y" : "n") + ";";
  }
  EXPECT_EQ(s,
            "E||big||5000||n;"
            "A|Old|iOS 16.0||100||n;"
            "B|iPhone 15|iOS 17.2|Booted|100|2024-01-02T03:04:05Z|y;"
            "C|Frac|iOS 17.2||0||n;D|Neg|iOS 17.2||0||n;||iOS 17.2||0||n;");
  for (const char* bad : {"", "[]", R"({"devices":[]})", R"({"x":1})", "{\"devices\":{} trailing"}) {
    EXPECT_FALSE(parse_simctl_devices(bad)) << bad;
  }
  EXPECT_EQ(parse_simctl_devices(R"({"devices":{}})"), std::vector<Simulator>{});
}

TEST(Simulators, ListingIgnoresStandardErrorAndStatus) {
  TempHome home;
  FakeTools tools;
  tools.add("xcrun", R"({"devices":{"iOS-18-0":[{"udid":"U","name":"N","dataPathSize":9}]}})", 72, "note: slow\n");
  EXPECT_EQ(call_text("list_simulators"),
            R"(ok [{"udid":"U","name":"N","os":"iOS 18.0","state":"","size":9,"last_booted":"","available":false}])");
  EXPECT_EQ(tools.calls("xcrun").at(0).argv, (std::vector<std::string>{"simctl", "list", "devices", "--json"}));
  // No developer tools: xcrun's own refusal, or no xcrun at all, is no
  // simulators; any other refusal is no answer.
  tools.add("xcrun", "", 1, "xcrun: error: invalid active developer path (/Library/Developer/CommandLineTools)\n");
  EXPECT_EQ(call_text("list_simulators"), "ok []");
  tools.add("xcrun", "", 1, "CoreSimulatorService connection became invalid\n");
  EXPECT_EQ(call_text("list_simulators"), "err `xcrun` failed: CoreSimulatorService connection became invalid");
  tools.remove("xcrun");
  EXPECT_EQ(call_text("list_simulators"), "ok []");
}

TEST(Simulators, DeleteCountsSuccessesAndSkipsOddIds) {
  TempHome home;
  FakeTools tools;
  tools.add_script("xcrun", "[ \"$3\" = \"BAD-0\" ] && exit 1\nexit 0\n");
  EXPECT_EQ(call_text("delete_simulators", R"({"udids":["ab-12","g00d","BAD-0","a b","../x","","EF"]})"), "ok 3");
  std::vector<std::string> ids;
  for (const auto& c : tools.calls("xcrun")) {
    ASSERT_EQ(c.argv.size(), 3u);
    EXPECT_EQ(c.argv[0], "simctl");
    EXPECT_EQ(c.argv[1], "delete");
    ids.push_back(c.argv[2]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"ab-12", "BAD-0", "", "EF"}));
  EXPECT_EQ(call_text("delete_simulators", R"({"udids":[]})"), "ok 0");
  tools.remove("xcrun");
  EXPECT_EQ(call_text("delete_simulators", R"({"udids":["AB"]})"), "ok 0");
}

}  // namespace
}  // namespace kb
