#include "finders/duplicates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "finders/duplicate_readers.h"
#include "finders/finder_walk.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/progress.h"
#include "services/work_share.h"

namespace kb {

namespace {
FileEntry entry_for(std::string_view path, std::uint64_t size) {
  return FileEntry{utf8_lossy(path), utf8_lossy(last_component(path).value_or("")), size};
}

// The files one walking thread met, and those it has yet to hand to the
// readers. Files and their paths are kept in large blocks that never move:
// a few allocations in all rather than two per file.
class WalkerFiles {
 public:
  DupCandidate& add(std::string_view path, const struct stat& st) {
    if (used_ == kFilesPerBlock) {
      files_.push_back(std::make_unique<DupCandidate[]>(kFilesPerBlock));
      used_ = 0;
    }
    DupCandidate& c = files_.back()[used_++];
    c.path = keep(path);
    c.dev = st.st_dev;
    c.ino = st.st_ino;
    c.size = static_cast<std::uint64_t>(st.st_size);
    c.mtime = time_stamp(st.st_mtim);
    c.ctime = time_stamp(st.st_ctim);
    return c;
  }

  std::string path_buffer;           // the path of the entry being looked at
  std::vector<DupCandidate*> batch;  // not yet handed to the readers

 private:
  const char* keep(std::string_view path) {
    if (path.size() + 1 > text_room_) {
      const std::size_t n = std::max(kTextBlock, path.size() + 1);
      text_.push_back(std::make_unique_for_overwrite<char[]>(n));
      text_next_ = text_.back().get();
      text_room_ = n;
    }
    char* out = text_next_;
    std::memcpy(out, path.data(), path.size());
    out[path.size()] = '\0';
    text_next_ += path.size() + 1;
    text_room_ -= path.size() + 1;
    return out;
  }

  static constexpr std::size_t kFilesPerBlock = 2048;
  static constexpr std::size_t kTextBlock = 256 << 10;
  std::vector<std::unique_ptr<DupCandidate[]>> files_;
  std::size_t used_ = kFilesPerBlock;
  std::vector<std::unique_ptr<char[]>> text_;
  char* text_next_ = nullptr;
  std::size_t text_room_ = 0;
};

constexpr std::size_t kBatch = 128;

// How many files of each size the walk has met, shared by the walking
// threads (a lock per shard of sizes).
class SizeCounts {
 public:
  // Counts c in; gives what goes to the readers now: nullptr while c is
  // alone in its size, the first file of the size when c is the second
  // (both go), c itself from the third on.
  DupCandidate* add(std::uint64_t size, DupCandidate* c) {
    Shard& s = shard(size);
    std::lock_guard lock(s.mu);
    Count& n = s.counts[size];
    if (++n.files == 1) {
      n.first = c;
      return nullptr;
    }
    return n.files == 2 ? n.first : c;
  }

 private:
  struct Count {
    std::size_t files = 0;
    DupCandidate* first = nullptr;
  };
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::uint64_t, Count> counts;
  };
  Shard& shard(std::uint64_t size) { return shards_[(size * 0x9e3779b97f4a7c15ull) >> 58]; }
  std::array<Shard, 64> shards_;
};

// The files of members (positions, in walk order) that share a key, in runs
// of two or more: runs in order of their first file, files in walk order.
// key(m) gives a file's key, or nullptr when it has none (left out). Equal
// keys make the same groups as keying files in order of first appearance.
template <class Key>
std::vector<std::vector<std::size_t>> runs_of(const std::vector<std::size_t>& members, const Key& key) {
  std::vector<std::size_t> keyed;
  for (std::size_t m : members) {
    if (key(m)) keyed.push_back(m);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](std::size_t x, std::size_t y) { return *key(x) < *key(y); });
  std::vector<std::vector<std::size_t>> runs;
  for (std::size_t b = 0, e; b < keyed.size(); b = e) {
    for (e = b + 1; e < keyed.size() && *key(keyed[e]) == *key(keyed[b]); ++e) {
    }
    if (e - b >= 2)
      runs.emplace_back(keyed.begin() + static_cast<std::ptrdiff_t>(b), keyed.begin() + static_cast<std::ptrdiff_t>(e));
  }
  std::sort(runs.begin(), runs.end(), [](const auto& x, const auto& y) { return x.front() < y.front(); });
  return runs;
}

DupGroup group_of(const std::vector<const DupCandidate*>& files, std::uint64_t size,
                  const std::vector<std::size_t>& members) {
  DupGroup g;
  g.size = size;
  g.wasted = (members.size() - 1) * size;
  g.files.reserve(members.size());
  for (std::size_t m : members) g.files.push_back(entry_for(files[m]->path, size));
  return g;
}

}  // namespace

std::expected<std::vector<DupGroup>, std::string> find_dups_in_roots(const std::vector<std::string>& roots) {
  return find_dups_in_roots(roots, [](int fd, void* buf, std::size_t n, std::uint64_t offset) -> ssize_t {
    auto r = sys::read_at(fd, buf, n, offset);
    if (!r) errno = r.error();
    return r ? static_cast<ssize_t>(*r) : -1;
  });
}

std::expected<std::vector<DupGroup>, std::string> find_dups_in_roots(const std::vector<std::string>& roots,
                                                                     const ReadFn& read) {
  // Stage 1 on the walking threads: sizes; stages 2 and 3 on the readers as
  // soon as a file has a partner. The files are put back in walk order once
  // the walk is over.
  const unsigned walkers = pool_threads(available_processors());
  std::vector<WalkerFiles> mine(walkers);
  SizeCounts counts;
  std::vector<const DupCandidate*> files;  // by walk position
  UnreadFolders unread_folders(roots.size());
  std::atomic<std::uint64_t> unread_files{0};
  // What could not be read goes to the progress slot however the search
  // ends, unless nothing at all could be: then that is the answer.
  auto skipped = [&]() -> std::optional<std::string> {
    if (auto why = unread_folders.failure(roots)) return why;
    unread_folders.report();
    if (const std::uint64_t n = unread_files.load()) scan_skipped(n, not_read_text(n, "file", "files"));
    return std::nullopt;
  };
  {
    DuplicateReaders readers(read, unread_files);
    auto visit = [&](unsigned w, const WalkEntry& e) -> WalkVisit {
      if (scan_cancelled()) return WalkVisit::stop();
      SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
      if (!e.is_file()) return {};
      struct stat st;
      if (!e.stat(st)) {
        if (!gone_or_replaced(errno)) unread_files.fetch_add(1, std::memory_order_relaxed);
        return {};
      }
      if (!S_ISREG(st.st_mode) || st.st_size <= 0) return {};
      const auto size = static_cast<std::uint64_t>(st.st_size);
      WalkerFiles& own = mine[w];
      own.path_buffer.clear();
      e.append_path(own.path_buffer);
      // A path that is not UTF-8 cannot be named exactly in the answer: its
      // text would name another file (or none), so it is never offered.
      if (!utf8_valid(own.path_buffer)) return {};
      DupCandidate& c = own.add(own.path_buffer, st);
      if (DupCandidate* partner = counts.add(size, &c)) {
        if (partner != &c) own.batch.push_back(partner);
        own.batch.push_back(&c);
        if (own.batch.size() >= kBatch) readers.first_blocks(own.batch);
      }
      return WalkVisit::keep(reinterpret_cast<std::uintptr_t>(&c));
    };
    auto idle = [&](unsigned w) { readers.first_blocks(mine[w].batch); };
    auto order = parallel_finder_walk(roots, walkers, visit, idle, &unread_folders);
    if (!order) readers.stop();
    const bool finished = readers.finish() && order;
    if (auto why = skipped()) return std::unexpected(*why);
    if (!finished) return std::vector<DupGroup>{};
    files.reserve(order->size());
    for (std::uintptr_t t : *order) files.push_back(reinterpret_cast<const DupCandidate*>(t));
  }
  // Stage 4: the files whose first block was read, by size and then walk
  // position. A size whose partners all lay in the copy of a folder met
  // twice is alone again and forms no group.
  std::vector<std::pair<std::uint64_t, std::size_t>> hashed;  // (size, position)
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i]->has_partial) hashed.emplace_back(files[i]->size, i);
  }
  std::sort(hashed.begin(), hashed.end());
  auto first_block = [&](std::size_t m) { return &files[m]->partial; };
  auto whole = [&](std::size_t m) { return files[m]->has_full ? &files[m]->full : nullptr; };
  std::vector<DupGroup> groups;
  std::vector<std::size_t> same_size;
  for (std::size_t b = 0, e; b < hashed.size(); b = e) {
    const std::uint64_t size = hashed[b].first;
    same_size.clear();
    for (e = b; e < hashed.size() && hashed[e].first == size; ++e) same_size.push_back(hashed[e].second);
    if (same_size.size() < 2) continue;
    for (const auto& partial : runs_of(same_size, first_block)) {
      if (size <= kFirstBlock) {
        groups.push_back(group_of(files, size, partial));
        continue;
      }
      for (const auto& full : runs_of(partial, whole)) groups.push_back(group_of(files, size, full));
    }
  }

  std::stable_sort(groups.begin(), groups.end(),
                   [](const DupGroup& a, const DupGroup& b) { return a.wasted > b.wasted; });
  return groups;
}

std::expected<std::vector<DupGroup>, std::string> find_dups_impl(const std::string& path) {
  if (!sys::stat(path, /*follow=*/true)) return std::unexpected(std::string(kPathNotFound) + path);
  return find_dups_in_roots({path});
}

std::expected<PersonalDuplicateScan, std::string> personal_duplicates_impl() {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string(kNoHomeFolder));
  std::vector<std::string> roots = existing_home_subdirs(*home, kPersonalFolders);
  if (roots.empty()) return std::unexpected(std::string(kNoPersonalFolders));
  std::string label;
  for (const std::string& name : root_folder_names(roots)) {
    if (!label.empty()) label += " \u00b7 ";
    label += name;
  }
  PersonalDuplicateScan out;
  out.root = std::move(label);
  auto groups = find_dups_in_roots(roots);
  if (!groups) return std::unexpected(std::move(groups.error()));
  out.groups = std::move(*groups);
  return out;
}

}  // namespace kb
