// Xcode's simulated devices: listed from `xcrun simctl list devices --json`
// (largest data folder first) and deleted with `xcrun simctl delete <udid>`.
//
//   list_simulators_impl()        every device, runtime keys in byte order,
//                                 then a stable sort by size, largest first
//   delete_simulators(udids)      the number of devices deleted; an udid with
//                                 any character but "-", 0-9, A-F, a-f is skipped;
//                                 once xcrun hangs, it is not run for the rest
//
// The listing answers no simulators when the developer tools are absent (no
// xcrun, or xcrun's "xcrun: error: ..." refusal), and fails with the reason
// when xcrun did not answer or printed no device list (check_failure_text,
// refusal_text, unreadable_text). Deletion never fails: it counts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system_items/records.h"

namespace kb {

std::expected<std::vector<Simulator>, std::string> list_simulators_impl();

// Parses the text of `simctl list devices --json`; none when it is not one
// JSON object with a "devices" object, or a device in it is not an object
// with its UDID (is_udid) whose fields are of their own shapes: a one-line
// name and state, a date (is_date_text) for lastBootedAt, a number for
// dataPathSize (negative or fractional counts 0), a boolean isAvailable.
std::optional<std::vector<Simulator>> parse_simctl_devices(std::string_view json_text);

// The display name of a runtime key: "com.apple.CoreSimulator.SimRuntime.iOS-17-2" -> "iOS 17.2".
std::string runtime_display_name(std::string_view key);

std::uint32_t delete_simulators(const std::vector<std::string>& udids);

}  // namespace kb
