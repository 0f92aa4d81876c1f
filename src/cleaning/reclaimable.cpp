/*
 * Turns a cleanup scan into the menu-bar texts and the dashboard's record. update_tray_reclaimable
 * passes the scan's total and the cleanup history to the text builders, while
 * reclaimable_summary_impl adds up the categories marked safe and the Trash, then fills in the
 * snapshot count and the disk figures. Snapshots are counted from tmutil's text:
 * count_local_snapshots runs the tool, and read_snapshot_listing accepts its listing whole or not
 * at all.
 */
#include "cleaning/reclaimable.h"

#include <algorithm>

#include "base/json_writer.h"
#include "base/saturating.h"
#include "base/text.h"
#include "base/time.h"
#include "cleaning/cleanup_scan.h"
#include "cleaning/history.h"
#include "cleaning/trash.h"
#include "services/probes.h"
#include "services/process.h"
#include "services/records.h"
#include "shell/shell.h"
#include "shell/tray.h"

namespace kb {

std::string tray_title_text(std::uint64_t reclaimable, bool partial) {
  // The threshold is 200 * 1024 * 1024 = 209715200 bytes: exactly that many give a title, one byte
  // less gives none.
  if (reclaimable < kTrayTitleThreshold) return std::string();
  return (partial ? "\u2265" : "") + fmt_bytes_short(reclaimable);
}

// Units are whole and rounded down: 3599 seconds read "59m ago", 86399 read "23h ago" and 172799
// read "1d ago". Days are tested before the last line, so hours stop at 23.
std::string ago_text(std::uint64_t d) {
  if (d < 60) return "just now";
  if (d < 3600) return std::to_string(d / 60) + "m ago";
  if (d >= 86400) return std::to_string(d / 86400) + "d ago";
  return std::to_string(d / 3600) + "h ago";
}

std::string tray_tooltip_text(std::uint64_t reclaimable, const std::vector<CleanupEvent>& history, std::uint64_t now,
                              bool partial) {
  std::string t = partial ? "Keelbrix \u2014 at least " + fmt_bytes_short(reclaimable) +
                                " reclaimable (some folders couldn't be read)"
                          : "Keelbrix \u2014 " + fmt_bytes_short(reclaimable) + " reclaimable";
  std::uint64_t freed = 0;
  for (const auto& e : history) {
    // A total past the 64-bit range stays at the largest value.
    freed = sat_add(freed, e.bytes);
  }
  if (freed != 0) t += " \u00b7 " + fmt_bytes_short(freed) + " freed all-time";
  if (!history.empty()) {
    const std::uint64_t ts = history.back().ts;
    // An event can lie ahead of now when the clock was set back. Its age is then taken as 0 and
    // reads "just now", since the unsigned subtraction would wrap to a huge number.
    t += " \u00b7 last cleaned " + ago_text(now > ts ? now - ts : 0);
  }
  t += " \u00b7 click to open";
  return t;
}

std::uint64_t count_snapshot_lines(std::string_view out) {
  std::uint64_t n = 0;
  for_each_line(out, [&](std::string_view line) {
    if (line.find("com.apple.TimeMachine") != std::string_view::npos) ++n;
  });
  return n;
}

namespace {

// "com.apple.TimeMachine.2024-01-31-093015.local": the date and time in digits.
bool is_time_machine_name(std::string_view name) {
  constexpr std::string_view kPrefix = "com.apple.TimeMachine.";
  constexpr std::string_view kSuffix = ".local";
  // In this pattern d stands for one digit and a hyphen for itself.
  constexpr std::string_view kStamp = "dddd-dd-dd-dddddd";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  // Prefix and suffix can share a dot, as in "com.apple.TimeMachine.local". The length then wraps
  // round, substr stops at the end of the name, and the size test below refuses the "local" that
  // is left.
  const std::string_view stamp = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (stamp.size() != kStamp.size()) return false;
  for (std::size_t i = 0; i < stamp.size(); ++i)
    if (kStamp[i] == 'd' ? stamp[i] < '0' || stamp[i] > '9' : stamp[i] != kStamp[i]) return false;
  // The checks above make these positions valid and their characters digits: 2024-01-31-093015
  // gives month 1 from positions 5 and 6, and day 31 from 8 and 9.
  const int month = (stamp[5] - '0') * 10 + (stamp[6] - '0');
  const int day = (stamp[8] - '0') * 10 + (stamp[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// The name of another of the system's snapshots ("com.apple.os.update-…"):
// letters, digits, dots, hyphens and underscores.
bool is_system_snapshot_name(std::string_view name) {
  if (!name.starts_with("com.apple.")) return false;
  // A space is refused, so a sentence that merely begins with the prefix does not pass for a name.
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
          c == '_'))
      return false;
  return true;
}

}  // namespace

std::expected<std::uint64_t, std::string> read_snapshot_listing(std::string_view out) {
  const auto unreadable = [] { return std::unexpected(unreadable_text("tmutil")); };
  // The test for empty comes first because back() on an empty view is undefined.
  if (out.empty() || out.back() != '\n') return unreadable();
  bool heading = false;
  bool readable = true;
  std::uint64_t n = 0;
  for_each_line_crlf(out, [&](std::string_view line) {
    line = trim_white_space(line);
    // Once a line was refused, the rest are passed over: the result is already settled.
    if (line.empty() || !readable) return;
    if (!heading) {
      heading = line == "Snapshots for disk /:";
      readable = heading;
    } else if (line.find("com.apple.TimeMachine") != std::string_view::npos) {
      // A line that mentions Time Machine but is not a full snapshot name refuses the whole
      // listing, since leaving it out would give a count that is too low.
      if (is_time_machine_name(line))
        ++n;
      else
        readable = false;
    } else if (!is_system_snapshot_name(line)) {
      readable = false;
    }
  });
  // Both flags are needed: output of blank lines alone leaves readable true but never sets
  // heading.
  if (!heading || !readable) return unreadable();
  return n;
}

std::expected<std::uint64_t, std::string> count_local_snapshots(const Deadline& budget) {
  auto r = run_tool("tmutil", {"listlocalsnapshots", "/"}, {.deadline = budget});
  // This must come before the general test, which would turn a missing tool into an error text.
  if (!r && r.error().kind == RunFailure::start) return 0;
  if (!r) return std::unexpected(couldnt_check(check_failure_text("tmutil", r.error())));
  if (!r->success()) return std::unexpected(couldnt_check(refusal_text("tmutil", *r)));
  // The listing on either stream, standard output first.
  auto n = read_snapshot_listing(r->out + r->err);
  if (!n) return std::unexpected(couldnt_check(n.error()));
  return *n;
}

void update_tray_reclaimable(AppHandle& app) {
  auto report = cleanup_scan_impl();
  // A failed scan counts as 0 bytes, which is below the threshold and so clears the title.
  const std::uint64_t r = report ? report->total : 0;
  // A category that could not read all its folders measured short: the
  // total is then only a floor.
  const bool partial = report && std::any_of(report->categories.begin(), report->categories.end(),
                                             [](const CleanCat& c) { return !c.note.empty(); });
  if (!app.has_tray(kTrayId)) return;
  app.set_tray_title(tray_title_text(r, partial));
  app.set_tray_tooltip(tray_tooltip_text(r, load_cleanups(), unix_seconds(), partial));
}

namespace {

// The notes of what the figures could not read, each said once: up to
// three, then how many more. None while there are none.
std::optional<std::string> join_notes(const std::vector<std::string>& notes) {
  constexpr std::size_t kShown = 3;
  if (notes.empty()) return std::nullopt;
  std::string text;
  // Five notes give the first three joined by middle dots, then "and 2 more."
  for (std::size_t i = 0; i < notes.size() && i < kShown; ++i) text += (i == 0 ? "" : " \u00b7 ") + notes[i];
  if (notes.size() > kShown) text += " \u00b7 and " + std::to_string(notes.size() - kShown) + " more.";
  return text;
}

void add_note(std::vector<std::string>& notes, std::string note) {
  // Notes are compared as whole texts, so one shared by two categories is kept once, at its first
  // place. An empty note means there is nothing to report.
  if (!note.empty() && std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
}

}  // namespace

ReclaimSummary reclaimable_summary_impl() {
  // The braces zero the figures, so junk reads 0 when the scan fails.
  ReclaimSummary s{};
  std::vector<std::string> notes;
  if (auto report = cleanup_scan_impl()) {
    for (const auto& c : report->categories) {
      // A category not marked safe adds neither its size nor its note, so the note speaks only of
      // figures that are shown.
      if (!c.safe) continue;
      s.junk += c.size;
      add_note(notes, c.note);
    }
  }
  // Finder's count and the snapshot listing share one standard deadline.
  const Deadline budget;
  TrashInfo trash = trash_info_impl(budget);
  s.trash = trash.size;
  if (trash.unmeasured) add_note(notes, std::move(*trash.unmeasured));
  // Joined only after the Trash has added its note. With three different junk notes already there,
  // a further one from the Trash shows only as "and 1 more."
  s.note = join_notes(notes);
  if (auto snapshots = count_local_snapshots(budget))
    s.snapshots = *snapshots;
  else
    s.snapshots_note = std::move(snapshots.error());
  // The snapshots stay out of this sum, because their figure is a count and not bytes.
  s.total = sat_add(s.junk, s.trash);
  const DiskUsage d = disk_usage_impl();
  s.free = d.free;
  s.disk_total = d.total;
  return s;
}

}  // namespace kb
