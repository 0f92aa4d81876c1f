#include "system_items/leftovers.h"

#include <array>
#include <string_view>

#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/dir_size.h"
#include "services/home.h"
#include "services/unread_places.h"

namespace kb {

namespace {

constexpr std::array<std::string_view, 8> kLibraryFolders = {
    "Library/Application Support", "Library/Caches",
    "Library/Preferences",         "Library/Logs",
    "Library/Containers",          "Library/Saved Application State",
    "Library/HTTPStorages",        "Library/WebKit"};

// A folder (links followed) by its walk total, anything else by its length.
// A folder below it that could not be read (the total is short) is noted.
std::uint64_t entry_size(const std::string& path, UnreadPlaces& unread) {
  auto st = sys::stat(path, /*follow=*/true);
  if (!st) return 0;
  if (S_ISDIR(st->st_mode)) return dir_size_notick_noting(path, unread);
  return st->st_size < 0 ? 0 : static_cast<std::uint64_t>(st->st_size);
}

}  // namespace

FileEntry unread_place_entry(std::string line) { return FileEntry{"", std::move(line), 0}; }

std::expected<std::vector<FileEntry>, std::string> app_leftovers_impl(const std::string& app_path,
                                                                      const std::string& bundle_id,
                                                                      const std::string& name) {
  for (const std::string* text : {&app_path, &bundle_id, &name})
    if (text->find('\0') != std::string::npos) return std::unexpected(std::string(kInvalidAppPath));
  std::vector<FileEntry> out;
  // A folder that could not be listed may hold the app's files, and one
  // inside the bundle or a leftover folder leaves its size short: each is
  // named at the end of the list, never passed over.
  UnreadPlaces unread;
  if (sys::exists(app_path)) {
    out.push_back(FileEntry{app_path, name + std::string(kBundleItemSuffix), dir_size_notick_noting(app_path, unread)});
  }
  const auto home = home_dir();
  if (!home) {
    for (std::string& line : unread.lines()) out.push_back(unread_place_entry(std::move(line)));
    return out;
  }
  const std::string id_key = lower_utf8(bundle_id);
  const std::string name_key = lower_utf8(name);
  for (std::string_view rel : kLibraryFolders) {
    const std::string folder = join_path(*home, rel);
    for (const auto& e : unread.list(folder)) {
      if (e.type == sys::FileType::unknown) continue;
      const std::string lower = lower_utf8(e.name);
      const bool match = (!id_key.empty() && lower.find(id_key) != std::string::npos) ||
                         (name_key.size() > 2 && lower.find(name_key) != std::string::npos);
      if (!match) continue;
      const std::string path = join_path(folder, e.name);
      out.push_back(FileEntry{utf8_lossy(path), utf8_lossy(e.name), entry_size(path, unread)});
    }
  }
  for (std::string& line : unread.lines()) out.push_back(unread_place_entry(std::move(line)));
  return out;
}

}  // namespace kb
