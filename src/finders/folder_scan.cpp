#include "finders/folder_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/file_entry.h"
#include "services/fs_walk.h"
#include "services/progress.h"

namespace kb {

namespace {

constexpr std::size_t kCategoryFiles = 50;
constexpr std::size_t kTypeBuckets = 12;

constexpr std::array<std::string_view, 11> kJunkExtensions = {"tmp",  "log",  "bak",   "old",     "dmp",       "swp",
                                                              "temp", "part", "cache", "partial", "crdownload"};

// The type key of a file name: its extension lower-cased (full Unicode
// lower-casing; plain ASCII without a round trip through ICU), or the
// no-extension key when it has none or it is not valid UTF-8.
void type_key(std::string_view name, std::string& key) {
  key.clear();
  auto ext = extension(name);
  if (!ext || !utf8_valid(*ext)) {
    key = kNoExtensionKey;
    return;
  }
  bool ascii = std::all_of(ext->begin(), ext->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    key = lower_utf8(*ext);
    return;
  }
  key.reserve(ext->size());
  for (char c : *ext) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_junk_key(std::string_view key) {
  return std::find(kJunkExtensions.begin(), kJunkExtensions.end(), key) != kJunkExtensions.end();
}

// True when mtime lies more than 365 days before now (to the nanosecond).
bool older_than_a_year(const struct timespec& mtime, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto since = now.time_since_epoch();
  const std::int64_t now_sec = duration_cast<seconds>(since).count();
  std::int64_t now_nsec = duration_cast<nanoseconds>(since - seconds(now_sec)).count();
  std::int64_t limit_sec = now_sec - kOldFileSeconds;
  if (now_nsec < 0) {  // a time before 1970 rounds toward zero
    now_nsec += 1'000'000'000;
    limit_sec -= 1;
  }
  const std::int64_t mt_sec = mtime.tv_sec;
  return mt_sec < limit_sec || (mt_sec == limit_sec && mtime.tv_nsec < now_nsec);
}

struct Tally {
  std::uint64_t size = 0, count = 0;
  std::vector<FileEntry> files;

  void add(const FileEntry& e) {
    size += e.size;
    count += 1;
    push_capped(files, e);
  }

  Category finish(std::string_view key, std::string_view label) {
    std::stable_sort(files.begin(), files.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.size > b.size; });
    if (files.size() > kCategoryFiles) files.resize(kCategoryFiles);
    return Category{std::string(key), std::string(label), size, count, std::move(files)};
  }
};

}  // namespace

std::expected<ScanResult, std::string> scan_impl(const std::string& path, const FolderScanParams& params) {
  if (path.empty() || !sys::stat(path, /*follow=*/true)) {
    return std::unexpected("Path not found: " + utf8_lossy(path));
  }

  ScanResult res;
  res.root = utf8_lossy(path);
  std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> types;
  Tally junk, large, old;
  std::string key, file_path;

  UnreadFolders unread;
  DirWalk w(path);
  while (const WalkEntry* e = w.next()) {
    if (e->is_error()) {
      unread.add(*e);
      continue;
    }
    if (scan_cancelled()) break;
    SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
    if (e->is_dir()) {
      res.dir_count += 1;
    } else if (e->is_file()) {
      struct stat st;
      if (e->stat(st)) {
        const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        type_key(e->name(), key);
        auto& bucket = types[key];
        bucket.first += size;
        bucket.second += 1;

        const bool is_junk = is_junk_key(key);
        const bool is_large = size >= kLargeFileBytes;
        const bool is_old = older_than_a_year(st.st_mtim, params.now);
        if (is_junk || is_large || is_old) {
          file_path.clear();
          e->append_path(file_path);
          // The lists are offered for the Trash by their text: a path that
          // is not UTF-8 would name another file, so it counts in the
          // totals only.
          if (utf8_valid(file_path)) {
            const FileEntry fe{file_path, utf8_lossy(e->name()), size};
            if (is_junk) junk.add(fe);
            if (is_large) large.add(fe);
            if (is_old) old.add(fe);
          }
        }
        res.total_size += size;
        res.file_count += 1;
      }
    }
    if (params.after_entry) params.after_entry();
  }
  if (auto why = unread.failure({path})) return std::unexpected(*why);
  unread.report();

  res.by_type.reserve(types.size());
  for (auto& [ext, t] : types) res.by_type.push_back(TypeBucket{ext, t.first, t.second});
  // Largest first; equal sizes by key, so that the answer does not depend on
  // the map's order.
  std::sort(res.by_type.begin(), res.by_type.end(), [](const TypeBucket& a, const TypeBucket& b) {
    return a.size != b.size ? a.size > b.size : a.ext < b.ext;
  });
  if (res.by_type.size() > kTypeBuckets) res.by_type.resize(kTypeBuckets);

  res.categories.push_back(junk.finish(kJunkKey, kJunkLabel));
  res.categories.push_back(large.finish(kLargeKey, kLargeLabel));
  res.categories.push_back(old.finish(kOldKey, kOldLabel));
  return res;
}

std::expected<ScanResult, std::string> scan_impl(const std::string& path) {
  return scan_impl(path, FolderScanParams{});
}

}  // namespace kb
