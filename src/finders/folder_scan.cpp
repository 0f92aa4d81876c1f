#include "finders/folder_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "finders/walk_order.h"
#include "services/file_entry.h"
#include "services/fs_walk.h"
#include "services/progress.h"
#include "services/work_share.h"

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

// A listed file and its place in walk order, which breaks ties of size.
struct Listed {
  FileEntry file;
  const WalkSegment* seg;
  std::size_t at;
};

// Largest first; equal sizes in walk order.
bool listed_before(const Listed& a, const Listed& b) {
  if (a.file.size != b.file.size) return a.file.size > b.file.size;
  return comes_before(a.seg, a.at, b.seg, b.at);
}

// Keeps the best kCategoryFiles of what it is offered, and nothing else.
void keep_best(std::vector<Listed>& files) {
  if (files.size() <= kCategoryFiles) return;
  std::partial_sort(files.begin(), files.begin() + kCategoryFiles, files.end(), listed_before);
  files.resize(kCategoryFiles);
}

// One category as one walking thread saw it.
struct Tally {
  static constexpr std::size_t kTrimAt = 4096;
  std::uint64_t size = 0, count = 0;
  std::vector<Listed> files;
  // Once the list was cut to its best kCategoryFiles, a smaller file can
  // never be listed: its path is not even built.
  std::uint64_t floor = 0;

  void count_file(std::uint64_t bytes) {
    size += bytes;
    count += 1;
  }
  bool may_list(std::uint64_t bytes) const { return bytes >= floor; }
  void list(Listed l) {
    files.push_back(std::move(l));
    if (files.size() < kTrimAt) return;
    keep_best(files);
    floor = files.back().file.size;
  }
};

// Every thread's tallies of one category as the one-thread walk gives them.
Category merged(std::vector<Tally*> parts, std::string_view key, std::string_view label) {
  Category c{std::string(key), std::string(label), 0, 0, {}};
  std::vector<Listed> all;
  for (Tally* t : parts) {
    c.size += t->size;
    c.count += t->count;
    std::move(t->files.begin(), t->files.end(), std::back_inserter(all));
  }
  keep_best(all);
  std::sort(all.begin(), all.end(), listed_before);
  c.files.reserve(all.size());
  for (Listed& l : all) c.files.push_back(std::move(l.file));
  return c;
}

// What one walking thread gathers; merged once the walk is over.
struct alignas(64) Gathered {
  std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> types;
  Tally junk, large, old;
  std::uint64_t dirs = 0, files = 0, total = 0;
  UnreadFolders unread;
  std::uint64_t unread_files = 0;                      // files whose metadata could not be read
  std::vector<std::unique_ptr<WalkSegment>> segments;  // of the folders it handed off
  std::string key, file_path;
};

// The walk shared out among threads: each walks a folder depth first and
// hands a subfolder to a thread with nothing to do, by its path.
class ParallelScan {
 public:
  ParallelScan(const std::string& path, const FolderScanParams& params, unsigned threads)
      : params_(params),
        mine_(threads),
        share_(threads, WorkOrder::oldest_first, [this](Job& job, unsigned w) { walk_job(job, mine_[w]); }) {
    share_.push(Job{&top_, path, true, 0, 0});
  }

  std::vector<Gathered>& run() {
    share_.start();
    share_.drain();  // throws what a walking thread threw
    share_.close();
    return mine_;
  }

 private:
  // A starting path's job, or a handed-off folder's with the identity the
  // walk saw (0, 0 when unknown).
  struct Job {
    const WalkSegment* seg;
    std::string path;
    bool root;
    dev_t dev;
    ino_t ino;
  };
  static constexpr std::size_t kNotARoot = static_cast<std::size_t>(-1);

  void walk_job(const Job& job, Gathered& g) {
    DirWalk walk(job.path);
    if (!job.root) {
      // A handed-off folder, counted already: it must still be that folder.
      // One that can no longer be reached (no search permission) is one the
      // walk could not read, as when the walk enters it.
      const WalkEntry* e = walk.next();
      if (!e) return;
      if (e->is_error()) {
        if (!gone_or_replaced(e->error())) g.unread.below += 1;
        return;
      }
      struct stat st;
      if (!e->is_dir() || e->via_link() || !e->stat(st)) return;
      if ((job.dev != 0 || job.ino != 0) && (st.st_dev != job.dev || st.st_ino != job.ino)) return;
    }
    std::size_t at = 0;
    while (const WalkEntry* e = walk.next()) {
      if (e->is_error()) {
        g.unread.add(*e, job.root ? 0 : kNotARoot);
        continue;
      }
      if (scan_cancelled() || share_.stopped()) {
        share_.stop();
        return;
      }
      SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
      const std::size_t here = at++;
      if (e->is_dir()) {
        g.dirs += 1;
        if (e->depth() > 0 && share_.waiting() > share_.queued()) hand_off(*e, job.seg, here, g, walk);
      } else if (e->is_file()) {
        count_file(*e, job.seg, here, g);
      }
      if (params_.after_entry) params_.after_entry();
    }
  }

  void hand_off(const WalkEntry& dir, const WalkSegment* seg, std::size_t at, Gathered& g, DirWalk& walk) {
    auto path = hand_off_path(dir);
    if (!path) return;
    struct stat st = {};
    if (!dir.stat(st)) st = {};
    auto& sub = g.segments.emplace_back(std::make_unique<WalkSegment>(WalkSegment{seg, at, seg->level + 1}));
    walk.skip_dir();
    share_.push(Job{sub.get(), std::move(*path), false, st.st_dev, st.st_ino});
  }

  void count_file(const WalkEntry& e, const WalkSegment* seg, std::size_t at, Gathered& g) {
    struct stat st;
    if (!e.stat(st)) {
      if (!gone_or_replaced(errno)) g.unread_files += 1;
      return;
    }
    const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    type_key(e.name(), g.key);
    auto& bucket = g.types[g.key];
    bucket.first += size;
    bucket.second += 1;
    g.total += size;
    g.files += 1;

    Tally* matched[3];
    std::size_t n = 0;
    if (is_junk_key(g.key)) matched[n++] = &g.junk;
    if (size >= kLargeFileBytes) matched[n++] = &g.large;
    if (older_than_a_year(st.st_mtim, params_.now)) matched[n++] = &g.old;
    if (n == 0) return;
    g.file_path.clear();
    e.append_path(g.file_path);
    // The lists are offered for the Trash by their text: a path that is not
    // UTF-8 would name another file, so it counts in the totals only.
    if (!utf8_valid(g.file_path)) return;
    bool listable = false;
    for (std::size_t i = 0; i < n; ++i) {
      matched[i]->count_file(size);
      listable = listable || matched[i]->may_list(size);
    }
    if (!listable) return;
    const FileEntry fe{g.file_path, utf8_lossy(e.name()), size};
    for (std::size_t i = 0; i < n; ++i) {
      if (matched[i]->may_list(size)) matched[i]->list(Listed{fe, seg, at});
    }
  }

  const FolderScanParams& params_;
  WalkSegment top_;
  std::vector<Gathered> mine_;
  // The walking threads; last, so that they are gone before what they use.
  WorkShare<Job> share_;
};

}  // namespace

std::expected<ScanResult, std::string> scan_impl(const std::string& path, const FolderScanParams& params) {
  if (path.empty() || !sys::stat(path, /*follow=*/true)) {
    return std::unexpected("Path not found: " + utf8_lossy(path));
  }

  const unsigned threads = threads_for_descriptors(
      pool_threads(params.processors ? params.processors : available_processors()), DirWalk::kDescriptorsPerWalk);
  ParallelScan scan(path, params, threads);
  std::vector<Gathered>& parts = scan.run();

  ScanResult res;
  res.root = utf8_lossy(path);
  UnreadFolders unread;
  std::uint64_t unread_files = 0;
  std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> types;
  std::vector<Tally*> junk, large, old;
  for (Gathered& g : parts) {
    res.dir_count += g.dirs;
    res.file_count += g.files;
    res.total_size += g.total;
    unread.below += g.unread.below;
    unread_files += g.unread_files;
    if (g.unread.roots[0] != 0) unread.roots[0] = g.unread.roots[0];
    for (auto& [ext, t] : g.types) {
      auto& bucket = types[ext];
      bucket.first += t.first;
      bucket.second += t.second;
    }
    junk.push_back(&g.junk);
    large.push_back(&g.large);
    old.push_back(&g.old);
  }
  if (auto why = unread.failure({path})) return std::unexpected(*why);
  unread.report();
  if (unread_files > 0) scan_skipped(unread_files, not_read_text(unread_files, "file", "files"));

  res.by_type.reserve(types.size());
  for (auto& [ext, t] : types) res.by_type.push_back(TypeBucket{ext, t.first, t.second});
  // Largest first; equal sizes by key, so that the answer does not depend on
  // the map's order.
  std::sort(res.by_type.begin(), res.by_type.end(), [](const TypeBucket& a, const TypeBucket& b) {
    return a.size != b.size ? a.size > b.size : a.ext < b.ext;
  });
  if (res.by_type.size() > kTypeBuckets) res.by_type.resize(kTypeBuckets);

  res.categories.push_back(merged(junk, kJunkKey, kJunkLabel));
  res.categories.push_back(merged(large, kLargeKey, kLargeLabel));
  res.categories.push_back(merged(old, kOldKey, kOldLabel));
  return res;
}

std::expected<ScanResult, std::string> scan_impl(const std::string& path) {
  return scan_impl(path, FolderScanParams{});
}

}  // namespace kb
