#include "performance/tools.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/paths.h"
#include "base/saturating.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "performance/figures.h"
#include "services/dir_size.h"
#include "services/home.h"
#include "services/process.h"
#include "services/sys_path.h"
#include "services/unread_places.h"

namespace kb {

namespace {

// Why a program that ran to its end failed, none when it exited with 0.
std::optional<std::string> failure_of(const std::string& shown, const ProgramResult& r) {
  if (r.success()) return std::nullopt;
  const std::string_view err = trim_white_space(r.err);
  if (!err.empty()) return shown + " failed: " + std::string(err);
  if (r.signal != 0) return shown + " failed with signal " + std::to_string(r.signal) + ".";
  return shown + " failed with exit status " + std::to_string(r.exit_code) + ".";
}

// Runs one program to its end (standard input empty unless given) and turns
// its outcome into an error text, none when it ran and exited with 0. A
// program that could not be started is named, not the system's error.
std::optional<std::string> run_checked(std::string_view program, const std::vector<std::string>& args,
                                       std::optional<std::string_view> input = std::nullopt,
                                       Limit limit = Limit::standard) {
  const std::string shown(last_component(program).value_or(program));
  auto r = run_tool(program, args, RunOptions{.input = input, .deadline = Deadline(limit)});
  if (!r && r.error().kind == RunFailure::start) return not_started_text(shown);
  if (!r) return "Couldn't run " + shown + ": " + r.error().message;
  return failure_of(shown, *r);
}

struct SimpleTool {
  std::string_view id;
  std::string_view program;
  std::vector<std::string> args;
  std::string_view sentence;
};

const std::vector<SimpleTool>& simple_tools() {
  // clang-format off
  static const std::vector<SimpleTool> tools = {
      {"flush_dns", "dscacheutil", {"-flushcache"}, "DNS cache flushed."},
      {"quicklook", "qlmanage", {"-r", "cache"}, "QuickLook thumbnail cache rebuilt."},
      {"flush_mdns", "killall", {"-HUP", "mDNSResponder"}, "Multicast DNS responder restarted."},
      {"restart_dock", "killall", {"Dock"}, "Dock restarted."},
      {"restart_finder", "killall", {"Finder"}, "Finder restarted."},
      {"flush_font_cache", "atsutil", {"databases", "-removeUser"},
       "Font caches cleared. Restart apps if fonts look off."},
  };
  // clang-format on
  return tools;
}

// The local snapshots `tmutil listlocalsnapshots /` lists on either of its
// streams, or why they could not be counted: the tool gave no answer, failed,
// or printed something else than its listing: its heading ("Snapshots for
// disk /:", which it prints even when there are none), then one snapshot's
// name a line, each line ending with its line break. An empty answer, or
// one cut in the middle of a name, counts nothing.
std::expected<std::uint64_t, std::string> count_snapshots() {
  auto r = run_check("tmutil", {"listlocalsnapshots", "/"});
  if (!r) return std::unexpected(couldnt_check(r.error()));
  if (auto why = failure_of("tmutil", *r)) return std::unexpected(couldnt_check(*why));
  std::uint64_t n = 0;
  bool readable = true, heading = false;
  for (const std::string* stream : {&r->out, &r->err}) {
    if (stream->empty()) continue;
    if (!stream->ends_with('\n') || stream->find('\0') != std::string::npos) readable = false;
    for_each_line_crlf(*stream, [&](std::string_view line) {
      line = trim_white_space(line);
      if (line.empty()) return;
      if (line.starts_with("Snapshots for ") && line.ends_with(':')) {
        heading = true;
      } else if (!heading || !line.starts_with("com.apple.") ||
                 std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        readable = false;
      } else if (line.starts_with("com.apple.TimeMachine.")) {
        ++n;
      }
    });
  }
  if (!readable || !heading) return std::unexpected(couldnt_check(unreadable_text("tmutil")));
  return n;
}

std::expected<std::string, std::string> reclaim_snapshots() {
  const auto before = count_snapshots();
  if (!before) return std::unexpected(before.error());
  if (*before == 0) return "No local snapshots to reclaim — you're already lean.";
  auto r = run_program("tmutil", {"thinlocalsnapshots", "/", "9999999999999", "4"},
                       RunOptions{.deadline = Deadline(Limit::watched)});
  if (!r) return std::unexpected(r.error());
  if (!r->success()) {
    const std::string err = lower_utf8(r->err);
    if (err.find("not permitted") != std::string::npos || err.find("permission") != std::string::npos)
      return std::unexpected(
          std::string("macOS needs Full Disk Access to thin snapshots — grant it and reopen Keelbrix."));
    // Any other refusal is no "still in use": thinning did not run.
    return std::unexpected(refusal_text("tmutil", *r));
  }
  const auto after = count_snapshots();
  if (!after) return std::unexpected(after.error());
  const std::uint64_t reclaimed = *before > *after ? *before - *after : 0;
  if (reclaimed > 0)
    return "Reclaimed " + std::to_string(reclaimed) +
           " local snapshot(s). The freed “purgeable” space is now available.";
  return "Snapshots are still in use by macOS right now — try again later.";
}

std::expected<std::string, std::string> sim_cleanup() {
  if (!sys::exists(sys_path("/usr/bin/xcrun"))) return "Xcode command-line tools aren't installed — nothing to clean.";
  // Deleting runtimes by age is left out: it also removes runtimes that
  // devices still use, more than the card offers.
  auto r = run_program("xcrun", {"simctl", "delete", "unavailable"}, RunOptions{.deadline = Deadline(Limit::watched)});
  if (!r) return std::unexpected(r.error());
  if (r->success()) return "Removed unavailable iOS/watchOS Simulators.";
  // A failing exit is never "nothing to remove", whatever it printed.
  const std::string_view err = trim_white_space(r->err);
  if (err.empty()) return std::unexpected(refusal_text("xcrun", *r));
  return std::unexpected("simctl couldn't finish: " + std::string(err));
}

std::expected<std::string, std::string> rebuild_launchservices() {
  // Rebuilding the database reads every app on the disk: the watched limit.
  if (auto why = run_checked(sys_path(kLsregister),
                             {"-kill", "-r", "-domain", "local", "-domain", "system", "-domain", "user"}, std::nullopt,
                             Limit::watched))
    return std::unexpected(std::move(*why));
  // Finder picks the new database up when it restarts; whether it could be
  // restarted does not change what was rebuilt.
  (void)run_program("killall", {"Finder"});
  return "Rebuilt the “Open With” database — duplicates should be gone.";
}

bool kept_localization(std::string_view lower_name) {
  static constexpr std::array<std::string_view, 5> kKept = {"en", "english", "base", "en_us", "en_gb"};
  return std::find(kKept.begin(), kKept.end(), lower_name) != kKept.end();
}

}  // namespace

std::expected<std::string, std::string> lang_scan_report() {
  constexpr std::size_t kMaxEntries = 400;
  std::uint64_t total = 0, apps = 0;
  const std::string root = sys_path("/Applications");
  UnreadPlaces unread;
  {
    const auto entries = unread.list(root);
    const std::size_t n = std::min(entries.size(), kMaxEntries);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string resources = join_path(join_path(root, entries[i].name), "Contents/Resources");
      // An app shut on the way to its resources is named (note says nothing
      // of one that has none).
      const auto st = sys::stat(resources, /*follow=*/true);
      if (!st) {
        unread.note(join_path(root, entries[i].name), st.error());
        continue;
      }
      if (!S_ISDIR(st->st_mode)) continue;
      const auto items = unread.list(resources);
      std::uint64_t sum = 0;
      for (const auto& item : items) {
        const std::string lower = lower_utf8(item.name);
        if (!lower.ends_with(".lproj")) continue;
        if (kept_localization(std::string_view(lower).substr(0, lower.size() - 6))) continue;
        // A language folder shut inside is named, never counted as smaller.
        sum = sat_add(sum, dir_size_noting(join_path(resources, item.name), unread));
      }
      if (sum > 0) {
        ++apps;
        total = sat_add(total, sum);
      }
    }
  }
  // An app whose folder could not be read is never counted as having no
  // extra files: the answer says which could not be read.
  if (unread.nothing_read()) return std::unexpected(unread.failure());
  const std::string unread_note = unread.any() ? " " + *unread.summary() : "";
  if (total == 0)
    return unread.any() ? "No extra language files found in the apps that could be read." + unread_note
                        : std::string("No extra language files found.");
  return "About " + fmt_bytes_short(total) + " of unused language files across " + std::to_string(apps) +
         " app(s). Keelbrix doesn't strip these automatically — removing them breaks apps' code signatures, so "
         "macOS may block them. Remove only if you know the app allows it." +
         unread_note;
}

std::expected<std::string, std::string> dup_apps_report() {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("No home directory"));
  struct Group {
    std::string name;  // the first member's file name
    std::vector<std::uint64_t> sizes;
  };
  std::vector<Group> groups;  // in first-found order
  std::unordered_map<std::string, std::size_t> index;
  // Folders and bundles by their identity, not their path: ~/Applications
  // may be a link to /Applications, and an app may be a link to another,
  // and neither is a second copy.
  std::set<std::pair<dev_t, ino_t>> seen_folders, seen_apps;
  UnreadPlaces unread;
  auto first_time = [](std::set<std::pair<dev_t, ino_t>>& seen, const std::string& path) {
    auto st = sys::stat(path, /*follow=*/true);
    return st && seen.insert({st->st_dev, st->st_ino}).second;
  };
  for (const std::string& folder :
       {sys_path("/Applications"), sys_path("/Applications/Utilities"), join_path(*home, "Applications")}) {
    if (!sys::exists(folder) || !first_time(seen_folders, folder)) continue;
    for (const auto& e : unread.list(folder)) {
      if (extension(e.name) != "app" || !utf8_valid(e.name)) continue;
      if (!first_time(seen_apps, join_path(folder, e.name))) continue;
      // A copy shut inside is named: its size would read as smaller.
      const std::uint64_t size = dir_size_noting(join_path(folder, e.name), unread);
      auto [it, fresh] = index.try_emplace(lower_utf8(e.name), groups.size());
      if (fresh) groups.push_back(Group{e.name, {}});
      groups[it->second].sizes.push_back(size);
    }
  }
  struct Dup {
    std::string name;
    std::uint64_t extra;
  };
  std::vector<Dup> dups;
  for (const auto& g : groups) {
    if (g.sizes.size() < 2) continue;
    std::uint64_t sum = 0;
    for (auto s : g.sizes) sum = sat_add(sum, s);
    dups.push_back(Dup{g.name, sum - *std::max_element(g.sizes.begin(), g.sizes.end())});
  }
  // A folder that could not be listed may hold a second copy: never "one
  // place" then.
  if (unread.nothing_read()) return std::unexpected(unread.failure());
  const std::string unread_note = unread.any() ? " " + *unread.summary() : "";
  if (dups.empty())
    return unread.any() ? "No duplicate apps found in the folders that could be read." + unread_note
                        : std::string("No duplicate apps found — every app lives in one place.");
  std::stable_sort(dups.begin(), dups.end(), [](const Dup& a, const Dup& b) { return a.extra > b.extra; });
  std::uint64_t extra = 0;
  std::string names;
  for (std::size_t i = 0; i < dups.size(); ++i) {
    extra = sat_add(extra, dups[i].extra);
    if (i < 5) names += (i ? ", " : "") + dups[i].name;
  }
  return "Found " + std::to_string(dups.size()) + " app(s) installed in more than one place — about " +
         fmt_bytes_short(extra) + " in extra copies. Review in Applications: " + names + "." + unread_note;
}

std::expected<std::string, std::string> run_tool_impl(const std::string& id) {
  for (const auto& t : simple_tools()) {
    if (t.id != id) continue;
    if (auto why = run_checked(t.program, t.args)) return std::unexpected(std::move(*why));
    return std::string(t.sentence);
  }
  if (id == "purge_clipboard") {
    if (auto why = run_checked("pbcopy", {}, std::string_view())) return std::unexpected(std::move(*why));
    return std::string("Clipboard cleared.");
  }
  if (id == "rebuild_launchservices") return rebuild_launchservices();
  if (id == "reclaim_snapshots") return reclaim_snapshots();
  if (id == "sim_cleanup") return sim_cleanup();
  if (id == "lang_scan") return lang_scan_report();
  if (id == "dup_apps") return dup_apps_report();
  return std::unexpected(std::string(kUnknownTool));
}

}  // namespace kb
