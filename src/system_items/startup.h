// What starts at login: the user's launch agents (the property lists in
// ~/Library/LaunchAgents) and the login items System Events reports.
//
// Two views of the same items:
//   - list_startup_impl: StartupItem {name, path, kind}; the performance
//     report removes items from it with disable_startup_item (unload and move
//     the property list to the Trash, or delete the login item);
//   - startup_entries_impl: StartupEntry {name, detail, kind, id, enabled};
//     the Startup view switches them with set_startup_enabled, and the health
//     score counts the enabled ones.
// Agents come first, then login items; the list is then sorted stably by
// the lower-cased name (cmp_lowercase). An agent counts as enabled when its
// name occurs anywhere in the `launchctl list` text. Login items come from
// one osascript run whose answer is split at ",". An agent whose path is not
// valid UTF-8 is left out of both (its text would name another file).
//
// A listing whose tools gave no answer fails with the reason, never with
// fewer items or every switch off: `launchctl list` (startup_entries_impl
// only) or the login-item script could not be started, did not answer,
// refused (refusal_text: osascript's "Not authorized to send Apple events to
// System Events. (-1743)" among them) or printed something else
// (unreadable_text).
//
// Failure texts:
//   "Unknown startup item."                                  any kind but "agent"/"login"
//   "Re-add a removed login item from the app's own settings." switching a login item on
//   "Refusing to switch a path that isn't a launch item."    set_startup_enabled, bad id
//   "Refusing to remove a path that isn't a launch item."    disable_startup_item, bad path
//   "launchctl failed with exit status {n}."                 load/unload refused, no stderr
//
//   if (auto entries = startup_entries_impl()) for (const auto& e : *entries) n += e.enabled;
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "services/process.h"
#include "system_items/records.h"

namespace kb {

inline constexpr std::string_view kUnknownStartupItem = "Unknown startup item.";
inline constexpr std::string_view kReAddLoginItem = "Re-add a removed login item from the app's own settings.";
inline constexpr std::string_view kRefuseSwitch = "Refusing to switch a path that isn't a launch item.";
inline constexpr std::string_view kRefuseRemove = "Refusing to remove a path that isn't a launch item.";

std::expected<std::vector<StartupItem>, std::string> list_startup_impl();
// Every run it makes (launchctl, then osascript) shares the deadline.
std::expected<std::vector<StartupEntry>, std::string> startup_entries_impl(const Deadline& deadline = Deadline());

// Loads (enable) or unloads a launch agent in place with `launchctl
// load|unload -w <canonical id>`, or deletes a login item (only switching
// off). An agent's id must be an absolute path without a NUL byte whose
// canonical form, resolved once, is a launch item (see is_launch_item_path);
// a missing item has no such form and is refused too.
std::expected<void, std::string> set_startup_enabled(const std::string& kind, const std::string& id, bool enable);

// Deletes a login item ("login"), or unloads a launch item and moves its
// property list to the Trash (no undo journal entry). The path is judged
// once (judge_for_move): its canonical form must be a launch item, is what
// launchctl unloads, and the move takes exactly the entry judged, so an
// entry swapped meanwhile fails the call with kMoveChanged and stays put.
// A path holding a NUL byte is refused.
std::expected<void, std::string> disable_startup_item(const std::string& kind, const std::string& name,
                                                      const std::string& path);

// Whether a path may be handled as a launch item: its name has the
// extension "plist" and its resolved form lies in /Library/LaunchAgents,
// /Library/LaunchDaemons or ~/Library/LaunchAgents. A path that cannot be
// resolved (nothing there) has its "." and ".." steps resolved as text.
// A path holding a NUL byte never is one.
bool is_launch_item_path(const std::string& path);

// A name as the quoted text of an AppleScript string: backslashes doubled
// first, then a backslash before every double quote.
std::string login_item_escape(std::string_view name);

}  // namespace kb
