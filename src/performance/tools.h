// The maintenance tools behind run_tool: one-click fixes that run a macOS
// tool, and two read-only reports. Each answers one sentence for a toast,
// or an error text.
//
//   run_tool_impl("flush_dns")   "DNS cache flushed.", or why it failed
//
// A fix that runs one program answers its sentence only when the program ran
// and exited with 0; otherwise "Couldn't run {program}: {system error}",
// "{program} failed: {its trimmed standard error}", "{program} failed with
// exit status {n}." or "{program} failed with signal {n}.". Thinning the
// snapshots counts them before and after: a count that could not be made
// (tmutil gave no answer, failed or printed what is not a snapshot listing,
// its heading first) fails the call with couldnt_check(why), and a thinning
// that failed for another reason than a missing permission with its
// refusal_text. The two reports name the folders they could not list
// (UnreadPlaces' summary after the sentence) and fail when they could list
// none. Ids are matched
// exactly ("Flush_DNS" is kUnknownTool). Nothing here touches the progress
// state or any file of the program.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kb {

inline constexpr std::string_view kUnknownTool = "Unknown tool.";

// The full path of the tool that rebuilds the Open With database.
inline constexpr std::string_view kLsregister =
    "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister";

std::expected<std::string, std::string> run_tool_impl(const std::string& id);

// The two reports, on their own.
std::expected<std::string, std::string> lang_scan_report();
std::expected<std::string, std::string> dup_apps_report();

}  // namespace kb
