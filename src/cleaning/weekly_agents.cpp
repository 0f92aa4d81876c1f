#include "cleaning/weekly_agents.h"

#include <unistd.h>

#include <vector>

#include "base/paths.h"
#include "base/sys.h"
#include "services/folders.h"
#include "services/home.h"
#include "base/os_error.h"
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

// A switch is a small task off the event loop; every program it runs shares
// one quick deadline, so a launchctl that hangs answers the switch within
// seconds while the rest of the program goes on answering.
std::expected<void, std::string> enable_agent(const Agent& a) {
  const RunOptions quick{.deadline = Deadline(Limit::quick)};
  auto p = agent_paths(a);
  if (!p) return std::unexpected(std::string("No HOME directory"));

  if (auto parent = parent_path(p->script); parent && !parent->empty()) {
    if (auto made = sys::make_dirs(std::string(*parent)); !made) return std::unexpected(os_error(made.error()));
  }
  if (auto w = write_whole(p->script, a.script_text); !w) return w;
  (void)run_and_wait("chmod", {"+x", p->script}, quick);

  // ~/Library/LaunchAgents is not created: without it this write fails.
  if (auto w = write_whole(p->plist, agent_plist(a.label, p->script, a.hour)); !w) return w;
  (void)run_and_wait("launchctl", {"unload", "-w", p->plist}, quick);
  if (auto r = run_and_wait("launchctl", {"load", "-w", p->plist}, quick); !r) return std::unexpected(r.error());
  return {};
}

Nothing disable_agent(const Agent& a) {
  auto p = agent_paths(a);
  if (!p) return {};
  (void)run_and_wait("launchctl", {"unload", "-w", p->plist}, RunOptions{.deadline = Deadline(Limit::quick)});
  ::unlink(p->plist.c_str());
  ::unlink(p->script.c_str());
  return {};
}

bool agent_status(const Agent& a) {
  auto p = agent_paths(a);
  if (!p) return false;
  return sys::exists(p->plist);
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
Nothing disable_weekly_check() { return disable_agent(kCheck); }
bool weekly_check_status() { return agent_status(kCheck); }
std::expected<void, std::string> enable_weekly_cleanup() { return enable_agent(kClean); }
Nothing disable_weekly_cleanup() { return disable_agent(kClean); }
bool weekly_cleanup_status() { return agent_status(kClean); }

}  // namespace kb
