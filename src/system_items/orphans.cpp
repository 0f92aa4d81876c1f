#include "system_items/orphans.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/dir_size.h"
#include "services/fs_walk.h"
#include "services/home.h"
#include "services/probes.h"
#include "services/progress.h"
#include "services/unread_places.h"
#include "services/walk_filters.h"
#include "system_items/apps.h"
#include "system_items/leftovers.h"

namespace kb {

namespace {

constexpr std::array<std::string_view, 5> kSupportFolders = {"Library/Application Support", "Library/Caches",
                                                             "Library/Preferences", "Library/Saved Application State",
                                                             "Library/HTTPStorages"};

void strip_all(std::string& s, std::string_view suffix) {
  while (s.ends_with(suffix)) s.resize(s.size() - suffix.size());
}

}  // namespace

std::string folded_name(std::string_view name) {
  std::string out;
  for (char ch : lower_utf8(name)) {
    const auto u = static_cast<unsigned char>(ch);
    if (u >= 0x80 || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) out += ch;
  }
  return out;
}

std::expected<KnownApps, std::string> known_apps() {
  KnownApps known;
  // What is answered may be deleted: an app folder that could not be listed
  // leaves its apps unknown, and their files would read as orphans.
  UnreadPlaces unread;
  const std::vector<std::string> bundles = app_bundles(unread, /*one_level_down=*/true);
  if (unread.any()) return std::unexpected(unread.failure());
  for (const std::string& bundle : bundles) {
    const std::string id = read_bundle_id(bundle);
    const std::string stem(file_stem(last_component(bundle).value_or("")));
    // Without its identifier an app still claims, by its name, the data
    // that is plainly its own.
    if (id.empty()) {
      known.unidentified.push_back(folded_name(stem));
    } else {
      known.ids.push_back(lower_utf8(id));
    }
    known.ids.push_back(lower_utf8(stem));
  }
  return known;
}

std::optional<std::string> orphan_identifier(std::string_view lower_name) {
  if (std::count(lower_name.begin(), lower_name.end(), '.') < 2 || lower_name.starts_with("com.apple"))
    return std::nullopt;
  std::string id(lower_name);
  strip_all(id, ".plist");
  strip_all(id, ".savedstate");
  return id;
}

bool is_claimed(std::string_view id, const std::vector<std::string>& known) {
  return std::any_of(known.begin(), known.end(),
                     [&](const std::string& k) { return id.starts_with(k) || std::string_view(k).starts_with(id); });
}

bool is_claimed(std::string_view id, const KnownApps& known) {
  if (is_claimed(id, known.ids)) return true;
  if (known.unidentified.empty()) return false;
  const std::string folded = folded_name(id);
  return std::any_of(known.unidentified.begin(), known.unidentified.end(),
                     [&](const std::string& name) { return name.empty() || folded.contains(name); });
}

std::uint64_t bounded_size(const std::string& path, std::size_t limit, int* unreadable) {
  std::uint64_t total = 0;
  std::size_t seen = 0;
  DirWalk w(path);
  while (const WalkEntry* e = w.next()) {
    if (e->is_error()) {
      if (unreadable && *unreadable == 0 && !gone_or_replaced(e->error())) *unreadable = e->error();
      continue;
    }
    if (!size_walk_filter(*e)) {
      w.skip_dir();
      continue;
    }
    if (++seen > limit) break;
    if (e->is_file()) total += regular_length(*e);
  }
  return total;
}

std::expected<std::vector<FileEntry>, std::string> find_orphans_impl() {
  const auto home = home_dir();
  if (!home) return std::vector<FileEntry>{};
  const auto known_or = known_apps();
  if (!known_or) return std::unexpected(known_or.error());
  const KnownApps& known = *known_or;
  std::vector<FileEntry> out;
  std::unordered_set<std::string> listed;
  // A support folder that could not be listed, and a candidate that could
  // not be measured, are named after the list: an orphan there is never
  // simply absent.
  UnreadPlaces unread;
  for (std::string_view rel : kSupportFolders) {
    const std::string folder = join_path(*home, rel);
    for (const auto& e : unread.list(folder)) {
      if (e.type == sys::FileType::unknown) continue;
      SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
      // A record names its entry by text: a name that is not valid UTF-8
      // would come out changed ("x\xff" as "x\uFFFD"), naming another entry
      // or none, and the page deletes what the record names.
      if (!utf8_valid(e.name)) continue;
      const auto id = orphan_identifier(lower_utf8(e.name));
      if (!id || is_claimed(*id, known)) continue;
      const std::string path = join_path(folder, e.name);
      std::uint64_t size = 0;
      int unreadable = 0;
      if (auto st = sys::stat(path, /*follow=*/true)) {
        size = S_ISDIR(st->st_mode) ? bounded_size(path, kOrphanWalkLimit, &unreadable)
                                    : static_cast<std::uint64_t>(std::max<off_t>(st->st_size, 0));
      } else if (!gone_or_replaced(st.error())) {
        unreadable = st.error();
      }
      if (size == 0) {
        // Nothing measured where something could not be read is no proof
        // of an empty folder.
        if (unreadable != 0) unread.note(path, unreadable);
        continue;
      }
      FileEntry f{path, e.name, size};
      if (!listed.insert(f.path).second) continue;
      out.push_back(std::move(f));
    }
  }
  // Not one support folder could be listed: there is no list to give.
  if (unread.nothing_read()) return std::unexpected(unread.failure());
  std::stable_sort(out.begin(), out.end(), [](const FileEntry& a, const FileEntry& b) { return a.size > b.size; });
  if (out.size() > kOrphanLimit) out.resize(kOrphanLimit);
  for (std::string& line : unread.lines()) out.push_back(unread_place_entry(std::move(line)));
  return out;
}

}  // namespace kb
