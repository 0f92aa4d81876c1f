#include "protection/timemachine.h"

#include "base/text.h"
#include "services/process.h"

namespace kb {

std::optional<std::string> backup_date(std::string_view path) {
  while (true) {
    const auto slash = path.rfind('/');
    const std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const bool boundary = part.size() == 10 || (part.size() > 10 && (static_cast<unsigned char>(part[10]) & 0xC0) != 0x80);
    if (part.size() >= 10 && boundary && part[4] == '-' && part[7] == '-') return std::string(part.substr(0, 10));
    if (slash == std::string_view::npos) return std::nullopt;
    path = path.substr(0, slash);
  }
}

SecurityItem backup_line(std::string_view destinationinfo, std::string_view latestbackup) {
  const bool destination =
      !lower_utf8(destinationinfo).contains("no destinations") && destinationinfo.contains("Name");
  const std::string_view latest = trim_white_space(latestbackup);
  const bool backup = !latest.empty() && latest.starts_with('/');
  if (!destination)
    return {"backup", "Time Machine", "Off", false,
            "No backup destination is set up. A backup is your strongest defense against ransomware, theft and "
            "disk failure."};
  if (!backup)
    return {"backup", "Time Machine", "No backups yet", false,
            "A destination is configured but no backup has completed. Run one from System Settings \u2192 "
            "General \u2192 Time Machine."};
  if (const auto date = backup_date(latest))
    return {"backup", "Time Machine", "On", true, "Backups are running \u2014 most recent: " + *date + "."};
  return {"backup", "Time Machine", "On", true, "Backups are configured and running."};
}

std::vector<SecurityItem> timemachine_audit() {
  const std::string dest = cmd_out("tmutil", {"destinationinfo"});
  const std::string latest = cmd_out("tmutil", {"latestbackup"});
  return {backup_line(dest, latest)};
}

}  // namespace kb
