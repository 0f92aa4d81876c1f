// The two weekly launch agents: a security check that notifies when new
// launch agents or daemons appeared since the week before, and a cleanup that
// empties the user's cache and log folders and tells how much it freed.
//
// The application only installs, removes and reports them. Installing writes
// a bash script into the application support folder and a property list into
// ~/Library/LaunchAgents and has launchctl load it; removing unloads it and
// deletes both files. Whether an agent is installed is read from its property
// list alone. launchd later runs the scripts through /bin/bash, outside the
// application.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kb {

// Where one agent lives.
struct AgentPaths {
  std::string script;  // ~/Library/Application Support/Keelbrix/<script name>
  std::string plist;   // ~/Library/LaunchAgents/<label>.plist
};

inline constexpr std::string_view kWeeklyCheckLabel = "com.keelbrix.weeklycheck";
inline constexpr std::string_view kWeeklyCleanLabel = "com.keelbrix.weeklyclean";

// The script the check agent runs (it embeds no path of its own: everything
// hangs off $HOME at run time).
inline constexpr std::string_view kWeeklyCheckScript =
    "#!/bin/bash\n"
    "# Keelbrix weekly security check — compares startup items to last week's baseline\n"
    "# and notifies if anything new appeared. 100% local.\n"
    "SUP=\"$HOME/Library/Application Support/Keelbrix\"\n"
    "mkdir -p \"$SUP\"\n"
    "BASE=\"$SUP/agents-baseline.txt\"\n"
    "CUR=\"$(find \"$HOME/Library/LaunchAgents\" /Library/LaunchAgents /Library/LaunchDaemons "
    "-maxdepth 1 -name '*.plist' 2>/dev/null | sort)\"\n"
    "if [ -f \"$BASE\" ]; then\n"
    "  NEW=\"$(comm -13 \"$BASE\" <(printf '%s\\n' \"$CUR\"))\"\n"
    "  if [ -n \"$NEW\" ]; then\n"
    "    osascript -e 'display notification \"New startup items appeared since last week — open "
    "Keelbrix to review.\" with title \"Keelbrix Protection\"'\n"
    "  fi\n"
    "fi\n"
    "printf '%s\\n' \"$CUR\" > \"$BASE\"\n";

// The script the cleanup agent runs. Its paths hang off $HOME, so it first
// gives up when HOME is empty or only slashes: the folders it would empty
// then are the system's own /Library/Caches and /Library/Logs.
inline constexpr std::string_view kWeeklyCleanupScript =
    "#!/bin/bash\n"
    "[ -n \"${HOME//\\/}\" ] || exit 1\n"
    "# Keelbrix weekly auto-cleanup — clears regenerable caches & logs, then notifies.\n"
    "# 100% local. Only caches/logs children are removed; user data is never touched.\n"
    "sz() { du -sk \"$@\" 2>/dev/null | awk '{s+=$1} END{print s+0}'; }\n"
    "before=\"$(sz \"$HOME/Library/Caches\" \"$HOME/Library/Logs\")\"\n"
    "find \"$HOME/Library/Caches\" -mindepth 1 -maxdepth 1 -exec rm -rf {} + 2>/dev/null\n"
    "find \"$HOME/Library/Logs\" -mindepth 1 -maxdepth 1 -exec rm -rf {} + 2>/dev/null\n"
    "after=\"$(sz \"$HOME/Library/Caches\" \"$HOME/Library/Logs\")\"\n"
    "freed_mb=$(( (before - after) / 1024 ))\n"
    "if [ \"$freed_mb\" -gt 0 ]; then\n"
    "  osascript -e \"display notification \\\"Freed ${freed_mb} MB of caches & logs this week.\\\" "
    "with title \\\"Keelbrix auto-cleanup\\\"\"\n"
    "fi\n";

// The paths of each agent; none without a home folder.
std::optional<AgentPaths> weekly_paths();
std::optional<AgentPaths> weekly_clean_paths();

// The launch-agent property list: run the script with /bin/bash on Mondays
// at hour:00, not at load. The label and the script's path are XML-escaped.
std::string agent_plist(std::string_view label, std::string_view script_path, int hour);

// The six switches. Enabling writes both files and reloads the agent; it
// fails with "No HOME directory", the system error text of a write, the
// text of a `launchctl load` that gave no answer ("`launchctl` did not
// answer within 5 s.", "`launchctl` could not be started.") or one that
// refused ("`launchctl` could not load the agent: <its words>"). After a
// failure the files on disk say what the status says: a failed load takes
// the agent's files away again (its unload has already run), an earlier
// failure leaves what was there before. Disabling unloads the agent and
// removes both files; it fails, with the system error text, only when the
// property list is still there afterwards. The status is whether the
// property list is there; "Couldn't check — ~/Library/LaunchAgents can't be
// read. …" when that folder cannot be looked into. An enable whose
// `launchctl load` exits 0 but says it failed (the older launchctl) is
// refused.
std::expected<void, std::string> enable_weekly_check();
std::expected<void, std::string> disable_weekly_check();
std::expected<bool, std::string> weekly_check_status();
std::expected<void, std::string> enable_weekly_cleanup();
std::expected<void, std::string> disable_weekly_cleanup();
std::expected<bool, std::string> weekly_cleanup_status();

}  // namespace kb
