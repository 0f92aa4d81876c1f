#include "system_items/apps.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "base/base64.h"
#include "base/blake3.h"
#include "base/fields.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/dir_size.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/probes.h"
#include "services/process.h"
#include "services/progress.h"
#include "services/tool_answers.h"
#include "services/unread_places.h"
#include "services/work_share.h"

namespace kb {

namespace {

constexpr std::string_view kPngPrefix = "data:image/png;base64,";
constexpr std::string_view kUsageUnknown = "Usage unknown";
constexpr std::int64_t kUnusedAfter = 181;

// YYYY-MM-DD: the year at least four digits, month and day two, zero-padded.
std::string date_text(long long y, long long m, long long d) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", y, m, d);
  return buf;
}

bool is_bundle_name(std::string_view name) { return extension(name) == std::optional<std::string_view>("app"); }

// The entries of one folder, listing order, that are still there (an entry
// that went away between the listing and its type is dropped).
std::vector<sys::DirEntry> present_entries(std::vector<sys::DirEntry> list) {
  std::erase_if(list, [](const sys::DirEntry& e) { return e.type == sys::FileType::unknown; });
  return list;
}

// The entries of a folder whose listing is only a help (an icon's
// resources): a failure gives none.
std::vector<sys::DirEntry> readable_entries(const std::string& dir) {
  auto list = sys::list_dir(dir);
  if (!list) return {};
  return present_entries(std::move(*list));
}

// The bytes of a converted picture as a data URL; none when the file cannot
// be read or is no PNG (a sips that printed something else in its place).
std::optional<std::string> png_data_url(const std::string& file) {
  auto bytes = sys::read_file(file);
  if (!bytes || !has_png_signature(*bytes)) return std::nullopt;
  return std::string(kPngPrefix) + base64_encode(*bytes);
}

std::optional<std::string> utc_date_of(const std::string& path) {
  auto st = sys::stat(path, /*follow=*/true);
  if (!st || st->st_mtim.tv_sec < 0) return std::nullopt;
  using namespace std::chrono;
  const sys_days day{days{st->st_mtim.tv_sec / 86400}};
  const year_month_day ymd{day};
  return date_text(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// The icon file a bundle names in its Info.plist text, else its first .icns.
std::optional<std::string> list_icon_source(const std::string& bundle) {
  const std::string resources = join_path(bundle, "Contents/Resources");
  auto text = sys::read_file(join_path(bundle, "Contents/Info.plist"));
  if (text && utf8_valid(*text)) {
    std::string_view t = *text;
    std::size_t k = t.find("CFBundleIconFile");
    std::size_t open = k == t.npos ? t.npos : t.find("<string>", k);
    std::size_t close = open == t.npos ? t.npos : t.find("</string>", open + 8);
    if (close != t.npos) {
      const std::string name(trim_white_space(t.substr(open + 8, close - open - 8)));
      if (!name.empty()) {
        std::string p = join_path(resources, name);
        if (sys::exists(p)) return p;
        p += ".icns";
        if (sys::exists(p)) return p;
      }
    }
  }
  for (const auto& e : readable_entries(resources)) {
    if (extension(e.name) == std::optional<std::string_view>("icns")) return join_path(resources, e.name);
  }
  return std::nullopt;
}

std::mutex g_icon_mutex;
std::map<std::string, std::string>& icon_cache() {
  static std::map<std::string, std::string> cache;  // ICON_CACHE: app path -> icon text
  return cache;
}

// The icon, or "" when none could be made; keep says whether that answer
// may be kept (a tool that gave no answer is asked again next time).
std::string make_cached_icon(const std::string& bundle, const std::string& key, StallGuard* stalls, bool& keep) {
  keep = true;
  const std::string info = join_path(bundle, "Contents/Info");
  if (!utf8_valid(info) || !tool_can_open(info + ".plist")) return "";
  auto read = run_check("defaults", {"read", info, "CFBundleIconFile"}, RunOptions{.stalls = stalls});
  if (!read) {
    keep = false;
    return "";
  }
  // A refusal is defaults saying the bundle names no icon.
  if (!read->success()) return "";
  std::string name(trim_white_space(read->out));
  // One file name in Resources; anything else (a message, junk, a path)
  // names no icon of this bundle.
  if (!is_one_line_name(name) || name.find('/') != std::string::npos) return "";
  if (!name.ends_with(".icns")) name += ".icns";
  const std::string icon = join_path(join_path(bundle, "Contents/Resources"), name);
  if (!sys::exists(icon) || !tool_can_open(icon)) return "";
  const std::string png = join_path(temp_folder(), "kbx-icon-" + blake3_hex(key).substr(0, 12) + ".png");
  if (!utf8_valid(icon) || !utf8_valid(png)) return "";
  auto r = run_check("sips", {"-s", "format", "png", "-Z", "64", icon, "--out", png}, RunOptions{.stalls = stalls});
  if (!r) {
    keep = false;
    return "";
  }
  if (!r->success()) return "";
  return png_data_url(png).value_or("");
}

}  // namespace

std::vector<std::string> app_bundles(UnreadPlaces& unread, bool one_level_down) {
  std::vector<std::string> out;
  for (const std::string& root : app_roots()) {
    for (const auto& e : present_entries(unread.list(root))) {
      const std::string p = join_path(root, e.name);
      if (is_bundle_name(e.name)) {
        out.push_back(p);
      } else if (one_level_down && sys::is_dir(p, /*follow=*/false)) {
        for (const auto& inner : present_entries(unread.list(p))) {
          if (is_bundle_name(inner.name)) out.push_back(join_path(p, inner.name));
        }
      }
    }
  }
  return out;
}

std::vector<std::int64_t> date_numbers(std::string_view text) {
  std::vector<std::int64_t> out;
  while (true) {
    const std::size_t dash = text.find('-');
    std::string_view piece = text.substr(0, dash);
    // A leading "+" is allowed before digits, as a signed decimal may carry.
    if (piece.size() > 1 && piece[0] == '+' && piece[1] >= '0' && piece[1] <= '9') piece.remove_prefix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (!piece.empty() && ec == std::errc{} && end == piece.data() + piece.size()) out.push_back(v);
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  return out;
}

std::optional<std::int64_t> pseudo_day_key(std::int64_t y, std::int64_t m, std::int64_t d) {
  std::int64_t a = 0, b = 0, r = 0;
  if (__builtin_mul_overflow(y, 372, &a) || __builtin_mul_overflow(m, 31, &b) || __builtin_add_overflow(a, b, &r) ||
      __builtin_add_overflow(r, d, &r))
    return std::nullopt;
  return r;
}

std::int64_t today_key(const Deadline& deadline) {
  auto r = run_check("date", {"+%Y-%m-%d"}, RunOptions{.deadline = deadline});
  if (!r || !r->success()) return 0;
  const std::string_view today = trim_white_space(r->out);
  if (!is_date_text(today)) return 0;
  const auto n = date_numbers(today);
  if (n.size() < 3) return 0;
  return pseudo_day_key(n[0], n[1], n[2]).value_or(0);
}

void keep_latest(std::optional<LastUse>& best, std::string_view candidate) {
  const auto n = date_numbers(candidate);
  if (n.size() < 3) return;
  const auto key = pseudo_day_key(n[0], n[1], n[2]);
  if (!key) return;
  if (best && *key <= best->key) return;
  best = LastUse{*key, date_text(n[0], n[1], n[2])};
}

std::expected<std::optional<LastUse>, std::string> app_last_used(const std::string& bundle,
                                                                 const std::string& bundle_id, bool run_mdls,
                                                                 StallGuard* stalls, const Deadline& deadline) {
  std::optional<LastUse> best;
  // Spotlight's date, in the one form `mdls -raw` prints it
  // ("2024-01-02 03:04:05 +0000", its line break optional), or "(null)" when
  // Spotlight knows none, and then the app's own files alone date it. Any
  // other answer (missing, hung, refused, empty, junk, a date cut short)
  // leaves the last use unknown: the files alone would make an app used
  // yesterday read as unused.
  if (!run_mdls) return std::unexpected(not_started_text("mdls"));
  auto out = tool_answer("mdls", {"-name", "kMDItemLastUsedDate", "-raw", bundle},
                         {.run = {.deadline = deadline, .stalls = stalls}});
  if (!out) return std::unexpected(std::move(out.error()));
  std::string_view spot = *out;
  if (spot.ends_with('\n')) spot.remove_suffix(1);
  if (spot != "(null)") {
    const bool shaped = spot.size() == 25 && spot[10] == ' ' && spot[19] == ' ' &&
                        (spot[20] == '+' || spot[20] == '-') && is_decimal(spot.substr(21)) && is_date_text(spot);
    if (!shaped) return std::unexpected(unreadable_text("mdls"));
    keep_latest(best, spot.substr(0, 10));
  }
  if (bundle_id.empty()) return best;
  const auto home = home_dir();
  if (!home) return best;
  for (std::string_view pattern : {"Library/Containers/{}/Data", "Library/Preferences/{}.plist",
                                   "Library/Saved Application State/{}.savedState"}) {
    std::string rel(pattern);
    rel.replace(rel.find("{}"), 2, bundle_id);
    if (auto date = utc_date_of(join_path(*home, rel))) keep_latest(best, *date);
  }
  return best;
}

bool is_unused(std::int64_t today, std::int64_t best) {
  if (today <= 0) return false;
  std::int64_t diff = 0;
  // Only a very early best overflows here, and that is far in the past.
  if (__builtin_sub_overflow(today, best, &diff)) return true;
  return diff >= kUnusedAfter;
}

std::string list_icon(const std::string& bundle, bool run_sips, StallGuard* stalls, const Deadline& deadline) {
  const auto source = list_icon_source(bundle);
  if (!source) return "";
  if (!run_sips || !tool_can_open(*source)) return "";
  auto made = sys::make_temp_file(temp_folder(), "keelbrix-icon-", ".png");
  if (!made) return "";
  const std::string png = std::move(made->path);
  made->fd.reset();
  auto r = run_program("sips", {"-s", "format", "png", "-Z", "44", *source, "--out", png},
                       RunOptions{.deadline = deadline, .stalls = stalls});
  if (!r || !r->success()) return "";
  auto url = png_data_url(png);
  (void)sys::remove_file(png);
  return url.value_or("");
}

namespace {

// One row of the list: the app's name, identifier, last use, size and icon.
// A folder inside the bundle that could not be read (its size is short) and
// an Info.plist that could not be read (no identifier) are noted in unread.
AppEntry list_one_app(const std::string& bundle, std::int64_t today, bool mdls, bool sips, StallGuard& stalls,
                      const Deadline& deadline, UnreadPlaces& unread) {
  SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
  AppEntry a;
  a.name = utf8_lossy(file_stem(last_component(bundle).value_or("")));
  a.bundle_id = read_bundle_id(bundle);
  if (a.bundle_id.empty()) {
    const std::string info = join_path(bundle, "Contents/Info.plist");
    // Opened without waiting on a pipe: only whether it can be read counts.
    if (auto fd = sys::open(info, O_RDONLY | O_NONBLOCK); !fd) unread.note(info, fd.error());
  }
  auto last = app_last_used(bundle, a.bundle_id, mdls, &stalls, deadline);
  if (!last) {
    a.last_used = couldnt_check(last.error());
    a.unused = false;
  } else if (*last) {
    a.last_used = std::move((*last)->text);
    a.unused = is_unused(today, (*last)->key);
  } else {
    a.last_used = kUsageUnknown;
    a.unused = false;
  }
  a.size = dir_size_notick_noting(bundle, unread);
  a.icon = list_icon(bundle, sips, &stalls, deadline);
  a.path = utf8_lossy(bundle);
  return a;
}

}  // namespace

std::expected<std::vector<AppEntry>, std::string> list_apps_impl() {
  return list_apps_on(available_processors().value_or(1));
}

std::expected<std::vector<AppEntry>, std::string> list_apps_on(unsigned threads) {
  // Every run of the listing (date, then mdls and sips for each app) shares
  // one deadline.
  const Deadline deadline;
  // An Applications folder that could not be listed hides its apps: the
  // listing fails when it is all there was, and says so otherwise.
  UnreadPlaces unread;
  // A bundle whose path is not valid UTF-8 is left out: its text would name
  // another bundle ("x\xff.app" reads as "x\uFFFD.app") or none, and the page
  // removes what the row names.
  std::vector<std::string> bundles = app_bundles(unread);
  if (unread.nothing_read()) return std::unexpected(unread.failure());
  std::erase_if(bundles, [](const std::string& b) { return !utf8_valid(b); });
  const std::int64_t today = today_key(deadline);
  const bool mdls = on_path("mdls"), sips = on_path("sips");
  SCAN_TOTAL.store(bundles.size());
  std::vector<AppEntry> apps(bundles.size());
  // Each app is one task: its tools run in their own order on one thread,
  // the threads take the apps in turn, and each row lands at its app's
  // place. A tool that hung is not run again for the apps after; the first
  // exception drops the apps not yet taken and is rethrown here.
  StallGuard stalls;
  for_each_index(bundles.size(), 1, threads, [&](std::size_t i) {
    apps[i] = list_one_app(bundles[i], today, mdls, sips, stalls, deadline, unread);
  });
  std::stable_sort(apps.begin(), apps.end(), [](const AppEntry& x, const AppEntry& y) { return x.size > y.size; });
  unread.report();
  return apps;
}

std::expected<std::string, std::string> app_icon_b64(const std::string& bundle, StallGuard* stalls) {
  const std::string key = utf8_lossy(bundle);
  {
    std::lock_guard lock(g_icon_mutex);
    auto it = icon_cache().find(key);
    if (it != icon_cache().end()) return it->second;
  }
  bool keep = true;
  std::string icon = make_cached_icon(bundle, key, stalls, keep);
  if (!keep) return icon;
  std::lock_guard lock(g_icon_mutex);
  icon_cache()[key] = icon;
  return icon;
}

}  // namespace kb
