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
// label is one of the labels of the `launchctl list` listing (the third
// column of each job line), whole: the Label key of its property list (read
// from the file itself, XML or binary), or its name where it has none.
// Login items come from one osascript run of a fixed script whose answer
// has a frame of its own, which no junk has: a line "login items:", one line
// "item: <name>" an item, a line "end of login items" and its line break;
// or nothing (a bare line break) when there are none. A name that cannot be
// shown on one line (a line break, a control character) lists the item as
// "Couldn't check — a login item's name holds a line break or a control
// character.". An agent
// whose path is not valid UTF-8 is left out of both (its text would name
// another file).
//
// A listing whose tools gave no answer fails with the reason, never with
// fewer items or every switch off: `launchctl list` (startup_entries_impl
// only) or the login-item script could not be started, did not answer,
// refused (refusal_text: osascript's "Not authorized to send Apple events to
// System Events. (-1743)" among them) or printed something else
// (unreadable_text: a job list without its heading first or cut inside a
// line, a login-item answer outside its frame or cut short). ~/Library/LaunchAgents
// existing but shut fails both listings with couldnt_read_text ("Couldn't
// read ~/Library/LaunchAgents — …"), never reads as no agents.
//
// Failure texts:
//   "Unknown startup item."                                  any kind but "agent"/"login"
//   "Re-add a removed login item from the app's own settings." switching a login item on
//   "Refusing to switch a path that isn't a launch item."    set_startup_enabled, bad id
//   "Refusing to remove a path that isn't a launch item."    disable_startup_item, bad path
//   "launchctl failed with exit status {n}."                 load/unload refused, no stderr
//   launchctl's own line ("Unload failed: 5: …")             load/unload that says it failed, exit 0 too
//   "The launch agent's folder changed while it was being switched."
//                                                            set_startup_enabled, path redirected
//
//   if (auto entries = startup_entries_impl()) for (const auto& e : *entries) n += e.enabled;
#pragma once

#include <expected>
#include <functional>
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
inline constexpr std::string_view kSwitchMoved = "The launch agent's folder changed while it was being switched.";

std::expected<std::vector<StartupItem>, std::string> list_startup_impl();
// Every run it makes (launchctl, then osascript) shares the deadline.
std::expected<std::vector<StartupEntry>, std::string> startup_entries_impl(const Deadline& deadline = Deadline());

// Loads (enable) or unloads a launch agent in place with `launchctl
// load|unload -w <canonical id>`, or deletes a login item (only switching
// off). An agent's id must be an absolute path without a NUL byte whose
// canonical form, resolved once, is a launch item (see is_launch_item_path)
// and leads to a regular file with no link on the way; a missing item has
// no such form and is refused too. When, after launchctl ran, that path no
// longer leads to the same file without a link (a folder on the way was
// swapped meanwhile), the call fails with kSwitchMoved, and a load is
// undone by `launchctl remove <label>`, the label of what the path reached
// just after the load (never by the path again, which may by then reach
// another agent). A folder swapped and put back while launchctl itself runs
// is not seen.
std::expected<void, std::string> set_startup_enabled(const std::string& kind, const std::string& id, bool enable);
// The same with a seam for tests: before_switch runs between the judging
// and launchctl.
std::expected<void, std::string> set_startup_enabled_seamed(const std::string& kind, const std::string& id, bool enable,
                                                            const std::function<void()>& before_switch);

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
