/*
 * Turns a fixed table of browser cache folders into a scan result. privacy_targets makes the
 * absolute paths, and privacy_impl looks up, opens and measures each one in turn, adding sizes and
 * counts from folder to category to result. A place that exists but fails one of these steps
 * becomes a row from unreadable_entry, so it is shown without changing the totals.
 */
#include "cleaning/browser_scan.h"

#include <sys/stat.h>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/utf8.h"
#include "services/dir_size.h"
#include "services/file_entry.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/process.h"
#include "services/unread_places.h"

namespace kb {

FileEntry unreadable_entry(std::string_view home, const std::string& place, int err) {
  // The home prefix is shortened on the raw bytes and the result made valid UTF-8 afterwards;
  // replacing bytes first could stop a home path with invalid bytes from matching.
  const std::string shown = utf8_lossy(tilde_path(place, home));
  return FileEntry{utf8_lossy(place), couldnt_check(cant_be_read_text(shown, err)), 0};
}

std::vector<BrowserTarget> privacy_targets(std::string_view home) {
  struct Row {
    const char* key;
    const char* label;
    std::vector<std::string_view> rel;
  };
  // clang-format off
  static const Row rows[] = {
      {"safari", "Safari", {"Library/Caches/com.apple.Safari", "Library/Caches/com.apple.WebKit.WebContent"}},
      {"chrome",
       "Google Chrome",
       {"Library/Caches/Google/Chrome", "Library/Application Support/Google/Chrome/Default/Cache",
        "Library/Application Support/Google/Chrome/Default/Code Cache"}},
      {"firefox", "Firefox", {"Library/Caches/Firefox"}},
      {"edge",
       "Microsoft Edge",
       {"Library/Caches/Microsoft Edge", "Library/Application Support/Microsoft Edge/Default/Cache"}},
      {"brave",
       "Brave",
       {"Library/Caches/BraveSoftware",
        "Library/Application Support/BraveSoftware/Brave-Browser/Default/Cache"}},
  };
  // clang-format on
  std::vector<BrowserTarget> out;
  for (const Row& r : rows) {
    BrowserTarget t{r.key, r.label, {}};
    for (auto rel : r.rel) t.folders.push_back(join_path(home, rel));
    out.push_back(std::move(t));
  }
  return out;
}

std::expected<ScanResult, std::string> privacy_impl() {
  auto home = home_dir();
  if (!home) return std::unexpected("Home folder not found.");
  ScanResult res;
  res.root = *home + "/Library";
  for (BrowserTarget& t : privacy_targets(*home)) {
    Category cat{t.key, t.label, 0, 0, {}};
    for (const std::string& folder : t.folders) {
      auto st = sys::stat(folder, true);
      if (!st) {
        // A missing folder is normal for a browser that is not installed, so it gives no row.
        if (!nothing_there(st.error())) cat.files.push_back(unreadable_entry(*home, folder, st.error()));
        continue;
      }
      // A cache folder that cannot be opened would measure 0 and drop out
      // as if it were empty.
      if (auto err = S_ISDIR(st->st_mode) ? sys::unopenable_dir(folder) : std::nullopt) {
        cat.files.push_back(unreadable_entry(*home, folder, *err));
        continue;
      }
      // A folder shut deeper inside leaves the size short: named after it.
      UnreadPlaces shut;
      const std::uint64_t size = dir_size_noting(folder, shut);
      if (size != 0) {
        // Folders of 300 and 0 bytes plus a locked one give size 300, count 1 and two rows.
        cat.files.push_back(file_entry(folder, size));
        cat.size += size;
        cat.count += 1;
      }
      for (const UnreadPlaces::Place& p : shut.places()) cat.files.push_back(unreadable_entry(*home, p.path, p.err));
    }
    // A category with nothing but unreadable rows is kept, with size 0 and count 0.
    if (cat.files.empty()) continue;
    res.total_size += cat.size;
    res.file_count += cat.count;
    res.categories.push_back(std::move(cat));
  }
  return res;
}

}  // namespace kb
