#include "protection/timemachine.h"

#include "base/fields.h"
#include "base/text.h"
#include "protection/security_checkup.h"
#include "services/process.h"

namespace kb {

std::optional<std::string> backup_date(std::string_view path) {
  while (true) {
    const auto slash = path.rfind('/');
    const std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const bool boundary =
        part.size() == 10 || (part.size() > 10 && (static_cast<unsigned char>(part[10]) & 0xC0) != 0x80);
    if (part.size() >= 10 && boundary && part[4] == '-' && part[7] == '-') return std::string(part.substr(0, 10));
    if (slash == std::string_view::npos) return std::nullopt;
    path = path.substr(0, slash);
  }
}

SecurityItem backup_line(std::string_view destinationinfo, std::string_view latestbackup) {
  const bool destination = !lower_utf8(destinationinfo).contains("no destinations") && destinationinfo.contains("Name");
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
  if (const auto date = backup_date(latest); date && is_date_text(*date))
    return {"backup", "Time Machine", "On", true, "Backups are running \u2014 most recent: " + *date + "."};
  return {"backup", "Time Machine", "On", true, "Backups are configured and running."};
}

std::vector<SecurityItem> timemachine_audit() {
  const Deadline budget;
  const auto unchecked = [](std::string_view why) {
    return std::vector<SecurityItem>{not_checked_line("backup", "Time Machine", why)};
  };
  auto dest_run = run_check("tmutil", {"destinationinfo"}, {.deadline = budget});
  if (!dest_run) return unchecked(dest_run.error());
  const std::string dest = dest_run->out + dest_run->err;
  // "No destinations configured." is tmutil's answer whatever its exit status.
  if (dest_run->signal == 0 && lower_utf8(dest).contains("no destinations")) return {backup_line(dest, "")};
  if (!dest_run->success()) return unchecked(refusal_text("tmutil", *dest_run));
  bool named = false;
  for_each_line_crlf(dest, [&](std::string_view line) {
    const std::string_view t = trim_white_space(line);
    if (t.starts_with("Name") && t.contains(':')) named = true;
  });
  // Its listing ends with a line break: one cut short is no answer.
  if (!named || !dest.ends_with('\n') || !printed_text(dest)) return unchecked(unreadable_text("tmutil"));

  const auto latest = run_check("tmutil", {"latestbackup"}, {.deadline = budget});
  if (!latest) return unchecked(latest.error());
  if (latest->signal != 0) return unchecked(refusal_text("tmutil", *latest));
  // A failed run says there is no backup to name.
  if (!latest->success()) return {backup_line(dest, "")};
  // A success names the backup: one path and its line break. Nothing, a
  // path cut short or more than one line is no answer.
  const std::string& out = latest->out;
  const std::string_view path = trim_white_space(out);
  if (!out.ends_with('\n') || !path.starts_with('/') || path.contains('\n') || !printed_text(path))
    return unchecked(unreadable_text("tmutil"));
  // Every backup is named by its date and time ("2024-01-02-030405",
  // "2024-01-02-030405.backup"): a path with no date in it names none.
  if (const auto date = backup_date(path); !date || !is_date_text(*date)) return unchecked(unreadable_text("tmutil"));
  return {backup_line(dest, path)};
}

}  // namespace kb
