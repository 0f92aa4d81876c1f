#include "cleaning/trash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <utility>

#include "base/os_error.h"
#include "base/sys.h"
#include "base/sys_process.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/dir_size.h"
#include "services/folders.h"
#include "services/fs_walk.h"
#include "services/home.h"
#include "services/process.h"
#include "services/sys_path.h"
#include "services/unread_places.h"

namespace kb {

namespace {

constexpr std::size_t kMaxTrashItems = 100;
constexpr std::string_view kThisMac = "This Mac";

// The walk of ~/.Trash used when Finder cannot be asked: direct children of
// every kind (hidden ones too) and the bytes of every regular file below.
// The folders it could not read are noted in shut.
TrashInfo walk_trash(const std::string& dir, UnreadPlaces& shut) {
  TrashInfo info{true, 0, 0};
  DirWalk w(dir);
  while (const WalkEntry* e = w.next()) {
    if (e->is_error()) {
      if (e->is_unread_folder()) shut.note(e->path(), e->error());
      continue;
    }
    if (e->depth() == 1) ++info.count;
    if (e->is_file()) info.size += regular_length(*e);
  }
  return info;
}

// A size measured over folders that could not all be read is no size: 0,
// with the places named (the page then asks Finder for its own total).
void unless_shut(TrashInfo& info, const UnreadPlaces& shut) {
  if (!shut.any()) return;
  info.size = 0;
  info.unmeasured = shut.summary();
}

// The size of one top-level Trash entry: a folder's whole content, else its
// own length (both with links followed for the type test). The folders it
// could not read are noted in shut.
std::uint64_t entry_size(const std::string& path, UnreadPlaces& shut) {
  auto got = sys::stat(path, true);
  if (!got) {
    shut.note(path, got.error());
    return 0;
  }
  const struct stat& st = *got;
  if (S_ISDIR(st.st_mode)) return dir_size_noting(path, shut);
  return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Whether Finder's error text says it may not be controlled.
bool is_permission_refusal(const std::string& e) {
  const std::string lower = lower_utf8(e);
  return e.find("-1743") != std::string::npos || lower.find("not allowed") != std::string::npos ||
         lower.find("not authorized") != std::string::npos;
}

// One Finder script through osascript: its standard output after a normal
// exit with code 0. Otherwise why there is none: the text of a run
// that gave no answer ("`osascript` could not be started.", its deadline),
// the permission message for a refused Apple event, Finder's own trimmed
// words, or silent when Finder said nothing.
std::expected<std::string, std::string> finder_says(std::string_view script, std::string_view silent,
                                                    RunOptions options) {
  auto r = run_check("osascript", {"-e", std::string(script)}, options);
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->success()) return std::move(r->out);
  std::string words(trim_white_space(r->err));
  if (is_permission_refusal(words)) return std::unexpected(std::string(kFinderPermissionMessage));
  if (words.empty()) return std::unexpected(std::string(silent));
  return std::unexpected(std::move(words));
}

// A number from a Finder script, trimmed. osascript ends the result it
// prints with a line break: a result without one was cut, and reads as
// unreadable_text("osascript"); no result at all is silent.
std::expected<std::string, std::string> finder_number(std::string_view script, std::string_view silent,
                                                      RunOptions options) {
  auto out = finder_says(script, silent, options);
  if (!out) return out;
  if (trim_white_space(*out).empty()) return std::unexpected(std::string(silent));
  if (out->back() != '\n') return std::unexpected(unreadable_text("osascript"));
  return std::string(trim_white_space(*out));
}

// A failure of empty_trash: the permission message stands alone, anything
// else follows "Couldn't empty the Trash: ".
std::string couldnt_empty(std::string why) {
  if (why == kFinderPermissionMessage) return why;
  return "Couldn't empty the Trash: " + why;
}

// trash_info's figures, and why Finder gave no count when they could not
// tell an empty Trash apart from one that could not be seen into.
struct TrashReading {
  TrashInfo info;
  std::optional<std::string> unchecked;
  // The answer's failure as it stands (couldnt_read_text of ~/.Trash).
  std::optional<std::string> unread;
};

TrashReading read_trash(const Deadline& deadline) {
  const auto dir = trash_dir();
  auto counted = finder_trash_count({.deadline = deadline});
  UnreadPlaces shut;
  if (counted) {
    TrashInfo info{true, dir && sys::exists(*dir) ? dir_size_noting(*dir, shut) : 0, *counted};
    unless_shut(info, shut);
    // A count of none beside a ~/.Trash that could not be listed would read
    // as an empty Trash; a count of items stands (the page then asks Finder
    // for its total).
    const auto shut_trash = dir ? sys::unopenable_dir(*dir) : std::nullopt;
    if (shut_trash && *counted == 0) return {info, std::nullopt, couldnt_read_text(shown_path(*dir), *shut_trash)};
    return {info, std::nullopt, std::nullopt};
  }
  // Without Finder's count the walk of ~/.Trash stands in where it finds
  // items. Finding none says nothing: ~/.Trash may be kept private, and
  // the Trash folders of other volumes are Finder's to count.
  TrashInfo walked = dir && sys::exists(*dir) ? walk_trash(*dir, shut) : TrashInfo{false, 0, 0};
  unless_shut(walked, shut);
  if (walked.count > 0) return {walked, std::nullopt, std::nullopt};
  walked.available = false;
  return {walked, std::move(counted.error()), std::nullopt};
}

}  // namespace

std::optional<std::string> trash_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return join_path(*home, ".Trash");
}

std::optional<std::uint64_t> parse_finder_count(std::string_view text) { return parse_u64_plus(text); }

std::optional<std::uint64_t> parse_finder_size(std::string_view text) {
  if (auto whole = parse_finder_count(text)) return whole;
  // AppleScript integers stop at 2^29 - 1; a larger sum comes back as a
  // real, printed as digits, an optional fraction and an optional exponent.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (!digits()) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return std::nullopt;
  }
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  const double r = std::floor(v + 0.5);
  if (r < 0 || r >= 18446744073709551616.0) return std::nullopt;
  return static_cast<std::uint64_t>(r);
}

std::expected<std::uint64_t, std::string> finder_trash_count(RunOptions options) {
  auto out = finder_number(kFinderCountScript, kFinderSilentMessage, options);
  if (!out) return std::unexpected(std::move(out.error()));
  if (auto n = parse_finder_count(*out)) return *n;
  return std::unexpected(std::string(kFinderSilentMessage));
}

std::expected<std::uint64_t, std::string> finder_trash_size(RunOptions options) {
  auto out = finder_number(kFinderSizeScript, kFinderSilentSizeMessage, options);
  if (!out) return std::unexpected(std::move(out.error()));
  if (auto n = parse_finder_size(*out)) return *n;
  return std::unexpected(std::string(kFinderSilentSizeMessage));
}

std::expected<std::uint64_t, std::string> trash_size_impl() {
  auto size = finder_trash_size();
  if (!size) return std::unexpected(couldnt_check(size.error()));
  return *size;
}

std::expected<TrashInfo, std::string> trash_info_checked(const Deadline& deadline) {
  TrashReading r = read_trash(deadline);
  if (r.unread) return std::unexpected(std::move(*r.unread));
  if (r.unchecked) return std::unexpected(couldnt_check(*r.unchecked));
  return r.info;
}

TrashInfo trash_info_impl(const Deadline& deadline) { return read_trash(deadline).info; }

std::expected<std::vector<TrashItem>, std::string> trash_items_impl() {
  struct Location {
    std::string label;
    std::string dir;
  };
  std::vector<Location> locations;
  if (auto dir = trash_dir()) locations.push_back({std::string(kThisMac), *dir});
  const std::string volumes = sys_path("/Volumes");
  const std::string uid = std::to_string(sys::user_id());
  UnreadPlaces mounted;  // the volumes' folder, and their Trash folders
  for (const sys::DirEntry& e : mounted.list(volumes)) {
    std::string dir = join_path(join_path(join_path(volumes, e.name), ".Trashes"), uid);
    auto st = sys::stat(dir, true);
    if (!st)
      mounted.note(dir, st.error());
    else if (S_ISDIR(st->st_mode))
      locations.push_back({utf8_lossy(e.name), std::move(dir)});
  }

  // What could not be read in each location: its own listing, and folders
  // inside its items that measured short.
  std::vector<std::unique_ptr<UnreadPlaces>> shut;
  std::vector<TrashItem> items;
  for (const Location& loc : locations) {
    shut.push_back(std::make_unique<UnreadPlaces>());
    for (const sys::DirEntry& e : shut.back()->list(loc.dir)) {
      if (e.name.starts_with('.')) continue;
      std::string path = join_path(loc.dir, e.name);
      const std::uint64_t size = entry_size(path, *shut.back());
      items.push_back(TrashItem{utf8_lossy(e.name), utf8_lossy(path), size, loc.label});
    }
  }
  // No Trash folder could be listed: an empty list would read as an empty
  // Trash.
  const bool none_listed = std::all_of(shut.begin(), shut.end(), [](const auto& u) { return u->nothing_read(); });
  if (!shut.empty() && none_listed && shut.front()->any()) return std::unexpected(shut.front()->failure());
  std::stable_sort(items.begin(), items.end(), [](const TrashItem& a, const TrashItem& b) { return a.size > b.size; });
  if (items.size() > kMaxTrashItems) items.resize(kMaxTrashItems);
  // Each place that could not be read is a row of its own after the items,
  // its name saying so ("Couldn't check — …"), size 0.
  const auto name_places = [&](const UnreadPlaces& u, const std::string& label) {
    for (const UnreadPlaces::Place& p : u.places())
      items.push_back(
          TrashItem{couldnt_check(cant_be_read_text(shown_path(p.path), p.err)), utf8_lossy(p.path), 0, label});
  };
  for (std::size_t i = 0; i < locations.size(); ++i) name_places(*shut[i], locations[i].label);
  name_places(mounted, std::string(kThisMac));
  return items;
}

std::expected<std::uint64_t, std::string> empty_trash_impl() {
  // A count Finder refuses is a failure of its own: answering 0 would read
  // as an emptied Trash while every item stays.
  const auto before = finder_trash_count();
  if (!before) return std::unexpected(couldnt_empty(before.error()));
  const auto dir = trash_dir();
  // A ~/.Trash that cannot be listed cannot be measured: Finder's own total
  // stands in for it, and a count of none beside it is no empty Trash.
  const auto shut = dir ? sys::unopenable_dir(*dir) : std::nullopt;
  if (*before == 0) {
    if (shut) return std::unexpected(couldnt_read_text(shown_path(*dir), *shut));
    return 0;
  }
  // Counted into SCAN_COUNT: the page shows it as the progress of emptying.
  // A folder inside ~/.Trash that could not be read would make the figure
  // short: Finder's totals stand in then too.
  std::optional<UnreadPlaces::Place> unread_place;
  std::optional<std::uint64_t> bytes_before;
  if (shut) {
    unread_place = UnreadPlaces::Place{*dir, *shut};
  } else if (dir && sys::exists(*dir)) {
    UnreadPlaces unread;
    bytes_before = dir_size_noting(*dir, unread);
    if (unread.any()) unread_place = unread.places().front();
  } else {
    bytes_before = 0;
  }
  if (unread_place) {
    bytes_before.reset();
    if (auto size = finder_trash_size()) bytes_before = *size;
  }
  const auto unmeasured = [&] {
    return std::unexpected(std::string(kCouldntCheckFreed) +
                           cant_be_read_text(shown_path(unread_place->path), unread_place->err));
  };

  // Finder answers once it has emptied the Trash, however long that takes.
  if (auto done = finder_says(kFinderEmptyScript, kFinderNoReasonMessage, {.deadline = Deadline(Limit::watched)});
      !done)
    return std::unexpected(couldnt_empty(std::move(done.error())));

  // Only a smaller count shows that the Trash emptied: a script that
  // returned without emptying looks the same as one that did.
  const auto after = finder_trash_count();
  if (!after) return std::unexpected(std::string(kCouldntCheckEmptied) + after.error());
  if (*after >= *before) return std::unexpected(std::string(kTrashNotEmptiedMessage));
  if (!bytes_before) return unmeasured();
  // What Finder really removed: whatever is left in ~/.Trash (locked or
  // busy items) was not freed.
  std::uint64_t bytes_after = 0;
  if (unread_place) {
    if (*after > 0) {
      auto size = finder_trash_size();
      if (!size) return unmeasured();
      bytes_after = *size;
    }
  } else {
    bytes_after = dir && sys::exists(*dir) ? dir_size_notick(*dir) : 0;
  }
  return *bytes_before > bytes_after ? *bytes_before - bytes_after : 0;
}

namespace {

// Finder's preference as `defaults` reads it, or why there is no reading.
std::expected<bool, std::string> read_auto_empty(const Deadline& deadline) {
  auto r = run_check("defaults", {"read", "com.apple.finder", "FXRemoveOldTrashItems"}, {.deadline = deadline});
  if (!r) return std::unexpected(std::move(r.error()));
  const std::string_view out = trim_white_space(r->out);
  if (r->success() && (out == "1" || out == "0")) return out == "1";
  // A key never written is Finder's default: off.
  if (!r->success() && r->err.find("does not exist") != std::string::npos) return false;
  return std::unexpected(std::string(kDefaultsNoReading));
}

}  // namespace

std::expected<bool, std::string> auto_empty_trash_status() {
  auto on = read_auto_empty(Deadline());
  if (!on) return std::unexpected(couldnt_check(on.error()));
  return *on;
}

std::expected<std::string, std::string> set_auto_empty_trash(bool enable) {
  const Deadline budget;
  auto r = run_program("defaults",
                       {"write", "com.apple.finder", "FXRemoveOldTrashItems", "-bool", enable ? "true" : "false"},
                       {.deadline = budget});
  if (!r || !r->success()) return std::unexpected(std::string(kSettingNotUpdated));
  // A write that exits 0 is taken at its word only once the value reads
  // back as written.
  auto now = read_auto_empty(budget);
  if (!now) return std::unexpected(std::string(kCouldntCheckSetting) + now.error());
  if (*now != enable) return std::unexpected(std::string(kSettingNotUpdated));
  if (enable) return std::string("macOS will now remove items from the Trash after 30 days.");
  return std::string("Auto-empty Trash turned off.");
}

}  // namespace kb
