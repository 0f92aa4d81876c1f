#include "cleaning/weekly_agents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "commands/table.h"
#include "shell/folders.h"
#include "shell/home.h"
#include "base/os_error.h"
#include "shell/process.h"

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

// Writes the whole text to path, replacing what is there: the text goes to a
// fresh file beside it first, which then takes the path's place, so a failed
// write never leaves a half-written script or property list behind (and a
// link at the path is replaced, not written through). Gives the system error
// text on failure.
std::expected<void, std::string> write_whole(const std::string& path, std::string_view text) {
  static std::atomic<unsigned> seq{0};
  // A hidden name, so that nothing that lists the folder takes it for one of
  // its own files should the program stop half way.
  const std::filesystem::path target(path);
  const std::string stem = (target.parent_path() / ("." + target.filename().string())).string();
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = stem + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(seq.fetch_add(1));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(os_error(errno));
  int err = 0;
  for (std::size_t done = 0; done < text.size() && err == 0;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno != EINTR) err = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  }
  return {};
}

std::expected<void, std::string> enable_agent(const Agent& a) {
  auto p = agent_paths(a);
  if (!p) return std::unexpected(std::string("No HOME directory"));

  const std::filesystem::path parent = std::filesystem::path(p->script).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
  }
  if (auto w = write_whole(p->script, a.script_text); !w) return w;
  (void)run_and_wait("chmod", {"+x", p->script});

  // ~/Library/LaunchAgents is not created: without it this write fails.
  if (auto w = write_whole(p->plist, agent_plist(a.label, p->script, a.hour)); !w) return w;
  (void)run_and_wait("launchctl", {"unload", "-w", p->plist});
  if (auto r = run_and_wait("launchctl", {"load", "-w", p->plist}); !r) return std::unexpected(r.error());
  return {};
}

Nothing disable_agent(const Agent& a) {
  auto p = agent_paths(a);
  if (!p) return {};
  (void)run_and_wait("launchctl", {"unload", "-w", p->plist});
  ::unlink(p->plist.c_str());
  ::unlink(p->script.c_str());
  return {};
}

bool agent_status(const Agent& a) {
  auto p = agent_paths(a);
  if (!p) return false;
  struct stat st;
  return ::stat(p->plist.c_str(), &st) == 0;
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

void register_weekly_agent_commands(Table& t) {
  t.quick("enable_weekly_check", enable_weekly_check);
  t.quick("disable_weekly_check", disable_weekly_check);
  t.quick("weekly_check_status", weekly_check_status);
  t.quick("enable_weekly_cleanup", enable_weekly_cleanup);
  t.quick("disable_weekly_cleanup", disable_weekly_cleanup);
  t.quick("weekly_cleanup_status", weekly_cleanup_status);
}

}  // namespace kb
