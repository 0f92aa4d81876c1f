#include "cleaning/weekly_agents.h"

#include <unistd.h>

#include <vector>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/process.h"

namespace kb {

namespace {

struct Agent {
  std::string_view label;
  std::string_view script_name;
  std::string_view script_text;
  int hour;
};

constexpr Agent kCheck{kWeeklyCheckLabel, "weekly-check.sh", kWeeklyCheckScript, 10};
constexpr Agent kClean{kWeeklyCleanLabel, "weekly-cleanup.sh", kWeeklyCleanupScript, 11};

std::optional<AgentPaths> agent_paths(const Agent& a) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  std::string script = join_path(join_path(*home, "Library/Application Support/Keelbrix"), a.script_name);
  std::string plist = join_path(join_path(*home, "Library/LaunchAgents"), std::string(a.label) + ".plist");
  return AgentPaths{std::move(script), std::move(plist)};
}

// Text for an XML element's content.
std::string xml_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes the whole text to path, replacing what is there atomically, so a
// failed write never leaves a half-written script or property list behind
// (and a link at the path is replaced, not written through). Gives the
// system error text on failure.
std::expected<void, std::string> write_whole(const std::string& path, std::string_view text) {
  if (auto w = sys::write_file_atomic(path, text); !w) return std::unexpected(os_error(w.error()));
  return {};
}

// Removes a file; gives the system error text when something is still
// there afterwards.
std::expected<void, std::string> remove_if_there(const std::string& path) {
  if (auto r = sys::remove_file(path); !r && sys::exists(path, false)) return std::unexpected(os_error(r.error()));
  return {};
}

// The words of a launchctl load that ran and refused.
std::string load_refused(const ProgramResult& r) {
  std::string said(trim_white_space(r.err.empty() ? r.out : r.err));
  if (said.empty()) return "`launchctl` could not load the agent.";
  return "`launchctl` could not load the agent: " + said;
}

// Whether a launchctl load that exited 0 still said it failed: the older
// launchctl reports "Load failed: …" (or "… service already loaded" and
// the like) and exits 0 all the same.
bool load_said_failed(const ProgramResult& r) {
  const std::string said = lower_utf8(r.err + r.out);
  return said.contains("failed") || said.contains("could not") || said.contains("error");
}

// A switch is a small task off the event loop; every program it runs shares
// one quick deadline, so a launchctl that hangs answers the switch within
// seconds while the rest of the program goes on answering.
//
// A failed enable leaves the agent as the files on disk say, so that the
// status (the property list alone) and what launchd loads at the next login
// agree: before launchctl ran, a script this call created goes again and an
// earlier property list stays as it was; once `launchctl unload -w` has run
// (which unloads the agent and marks it disabled), a failed load removes
// both files, as disabling does.
std::expected<void, std::string> enable_agent(const Agent& a) {
  const Deadline quick(Limit::quick);
  const auto opts = [&] { return RunOptions{.deadline = quick}; };
  auto p = agent_paths(a);
  if (!p) return std::unexpected(std::string("No HOME directory"));

  if (auto parent = parent_path(p->script); parent && !parent->empty()) {
    if (auto made = sys::make_dirs(std::string(*parent)); !made) return std::unexpected(os_error(made.error()));
  }
  const bool had_script = sys::exists(p->script, false);
  auto undo_script = [&](std::string why) -> std::expected<void, std::string> {
    if (!had_script) (void)remove_if_there(p->script);
    return std::unexpected(std::move(why));
  };
  if (auto w = write_whole(p->script, a.script_text); !w) return undo_script(w.error());
  (void)run_and_wait("chmod", {"+x", p->script}, opts());

  // ~/Library/LaunchAgents is not created: without it this write fails.
  if (auto w = write_whole(p->plist, agent_plist(a.label, p->script, a.hour)); !w) return undo_script(w.error());
  (void)run_and_wait("launchctl", {"unload", "-w", p->plist}, opts());
  auto loaded = run_check("launchctl", {"load", "-w", p->plist}, opts());
  if (loaded && loaded->success() && !load_said_failed(*loaded)) return {};
  (void)remove_if_there(p->plist);
  (void)remove_if_there(p->script);
  return std::unexpected(loaded ? load_refused(*loaded) : loaded.error());
}

// Unloads the agent and removes both files; fails only when its property
// list is still there afterwards (the status would still read on).
std::expected<void, std::string> disable_agent(const Agent& a) {
  auto p = agent_paths(a);
  if (!p) return {};
  (void)run_and_wait("launchctl", {"unload", "-w", p->plist}, RunOptions{.deadline = Deadline(Limit::quick)});
  auto gone = remove_if_there(p->plist);
  (void)remove_if_there(p->script);
  return gone;
}

// On when the property list is there; a LaunchAgents folder that cannot be
// looked into says nothing either way.
std::expected<bool, std::string> agent_status(const Agent& a) {
  auto p = agent_paths(a);
  if (!p) return false;
  auto st = sys::stat(p->plist, true);
  if (st) return true;
  if (nothing_there(st.error())) return false;
  const std::string folder(parent_path(p->plist).value_or(p->plist));
  return std::unexpected(couldnt_check(cant_be_read_text(shown_path(folder), st.error())));
}

}  // namespace

std::optional<AgentPaths> weekly_paths() { return agent_paths(kCheck); }
std::optional<AgentPaths> weekly_clean_paths() { return agent_paths(kClean); }

std::string agent_plist(std::string_view label, std::string_view script_path, int hour) {
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  s += "<plist version=\"1.0\">\n";
  s += "<dict>\n";
  s += "  <key>Label</key><string>" + xml_text(label) + "</string>\n";
  s += "  <key>ProgramArguments</key>\n";
  s += "  <array><string>/bin/bash</string><string>" + xml_text(script_path) + "</string></array>\n";
  s += "  <key>StartCalendarInterval</key>\n";
  s += "  <dict><key>Weekday</key><integer>1</integer><key>Hour</key><integer>" + std::to_string(hour) +
       "</integer><key>Minute</key><integer>0</integer></dict>\n";
  s += "  <key>RunAtLoad</key><false/>\n";
  s += "</dict>\n";
  s += "</plist>\n";
  return s;
}

std::expected<void, std::string> enable_weekly_check() { return enable_agent(kCheck); }
std::expected<void, std::string> disable_weekly_check() { return disable_agent(kCheck); }
std::expected<bool, std::string> weekly_check_status() { return agent_status(kCheck); }
std::expected<void, std::string> enable_weekly_cleanup() { return enable_agent(kClean); }
std::expected<void, std::string> disable_weekly_cleanup() { return disable_agent(kClean); }
std::expected<bool, std::string> weekly_cleanup_status() { return agent_status(kClean); }

}  // namespace kb
