#include "system_items/leftovers.h"

#include <array>
#include <string_view>

#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/dir_size.h"
#include "services/home.h"

namespace kb {

namespace {

constexpr std::array<std::string_view, 8> kLibraryFolders = {
    "Library/Application Support", "Library/Caches",
    "Library/Preferences",         "Library/Logs",
    "Library/Containers",          "Library/Saved Application State",
    "Library/HTTPStorages",        "Library/WebKit"};

// A folder (links followed) by its walk total, anything else by its length.
std::uint64_t entry_size(const std::string& path) {
  auto st = sys::stat(path, /*follow=*/true);
  if (!st) return 0;
  if (S_ISDIR(st->st_mode)) return dir_size_notick(path);
  return st->st_size < 0 ? 0 : static_cast<std::uint64_t>(st->st_size);
}

}  // namespace

std::expected<std::vector<FileEntry>, std::string> app_leftovers_impl(const std::string& app_path,
                                                                      const std::string& bundle_id,
                                                                      const std::string& name) {
  for (const std::string* text : {&app_path, &bundle_id, &name})
    if (text->find('\0') != std::string::npos) return std::unexpected(std::string(kInvalidAppPath));
  std::vector<FileEntry> out;
  if (sys::exists(app_path)) {
    out.push_back(FileEntry{app_path, name + std::string(kBundleItemSuffix), dir_size_notick(app_path)});
  }
  const auto home = home_dir();
  if (!home) return out;
  const std::string id_key = lower_utf8(bundle_id);
  const std::string name_key = lower_utf8(name);
  for (std::string_view rel : kLibraryFolders) {
    const std::string folder = join_path(*home, rel);
    auto list = sys::list_dir(folder);
    if (!list) continue;
    for (const auto& e : *list) {
      if (e.type == sys::FileType::unknown) continue;
      const std::string lower = lower_utf8(e.name);
      const bool match = (!id_key.empty() && lower.find(id_key) != std::string::npos) ||
                         (name_key.size() > 2 && lower.find(name_key) != std::string::npos);
      if (!match) continue;
      const std::string path = join_path(folder, e.name);
      out.push_back(FileEntry{utf8_lossy(path), utf8_lossy(e.name), entry_size(path)});
    }
  }
  return out;
}

}  // namespace kb
