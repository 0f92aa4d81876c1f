#include "cleaning/tree_removal.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/sys.h"
#include "cleaning/removal.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

// The lengths of the regular files at or below p, links not followed.
std::uint64_t file_bytes(const fs::path& p) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(p, ec))) return fs::file_size(p, ec);
  std::uint64_t n = 0;
  for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) n += it->file_size(ec);
  return n;
}

// Another remover at work: removes p with everything below it on a thread of
// its own, and gives the bytes it took away.
std::uint64_t removed_elsewhere(const fs::path& p) {
  std::uint64_t bytes = 0;
  std::thread([&] {
    bytes = file_bytes(p);
    std::error_code ec;
    fs::remove_all(p, ec);
  }).join();
  return bytes;
}

// A folder tower: t0/t1/.../t<levels-1>, each level holding two files
// (level + 1 and 2 * level + 1 bytes long) and, from the top, a side folder
// with one more. The path of level i is tower(root, i).
fs::path tower(const fs::path& root, int level) {
  fs::path p = root;
  for (int i = 0; i <= level; ++i) p /= "t" + std::to_string(i);
  return p;
}
void build_tower(const fs::path& root, int levels) {
  for (int i = 0; i < levels; ++i) {
    const fs::path at = tower(root, i);
    write_file(at / "a", std::string(static_cast<std::size_t>(i + 1), 'a'));
    write_file(at / "b", std::string(static_cast<std::size_t>(2 * i + 1), 'b'));
    write_file(at / "side" / "c", "ccc");
  }
}

// One removal of the entry at path with a remover of its own.
TreeOutcome remove_path(const fs::path& path, unsigned processors, TreeHooks hooks = {}) {
  std::string last;
  auto dir = sys::open_parent_nofollow(fs::canonical(path).string(), last);
  EXPECT_TRUE(dir.has_value()) << path;
  if (!dir) return {};
  struct stat judged;
  EXPECT_EQ(::lstat(path.c_str(), &judged), 0) << path;
  TreeRemover remover(processors, std::move(hooks));
  TreeOutcome out;
  remover.remove(std::make_shared<const UniqueFd>(std::move(*dir)), last, judged,
                 {.links = false, .counting = TreeCounting::measure}, out);
  remover.wait();
  return out;
}

// Something else removes (or adds) entries inside the tree while it is being
// removed, right after one folder's listing was read: what is gone is gone,
// the removal still goes whole, and it counts exactly what it unlinked
// itself. With one worker and with several (the folders shared out), and in
// a tower deeper than a worker's open folders (a closed folder reopened after
// its child was taken away).
TEST(TreeRemoval, SomethingElseRemovingInsideTheTree) {
  struct Row {
    const char* name;
    int levels;
    int at;  // the level whose listing sets the other remover off
    // What the other remover does then to the tree rooted at top (the
    // folder just listed is tower(top, at)); the bytes it took away, or
    // minus what it added.
    std::function<std::int64_t(const fs::path& top, const fs::path& listed)> meanwhile;
  };
  // clang-format off
  const Row rows[] = {
      {"the listed folder's files vanish", 4, 1,
       [](const fs::path&, const fs::path& l) {
         return static_cast<std::int64_t>(removed_elsewhere(l / "a") + removed_elsewhere(l / "b"));
       }},
      {"the listed folder itself goes whole", 4, 2,
       [](const fs::path&, const fs::path& l) { return static_cast<std::int64_t>(removed_elsewhere(l)); }},
      {"the top entry goes whole", 4, 0,
       [](const fs::path& top, const fs::path&) { return static_cast<std::int64_t>(removed_elsewhere(top)); }},
      {"a folder deep in a tower goes while its parent is closed", 90, 85,
       [](const fs::path&, const fs::path& l) { return static_cast<std::int64_t>(removed_elsewhere(l)); }},
      {"an entry appears in the listed folder", 4, 2,
       [](const fs::path&, const fs::path& l) {
         std::int64_t added = 0;
         std::thread([&] {
           write_file(l / "new", "12345678");
           added = 8;
         }).join();
         return -added;
       }},
  };
  // clang-format on
  for (const unsigned processors : {1u, 4u}) {
    for (const auto& row : rows) {
      const std::string what = std::string(row.name) + " (" + std::to_string(processors) + " processors)";
      TempDir dir("tree");
      const fs::path top = dir.path() / "t0";
      build_tower(dir.path(), row.levels);
      const std::uint64_t total = file_bytes(top);
      std::int64_t elsewhere = 0;
      std::atomic<bool> fired{false};
      const std::string trigger = "t" + std::to_string(row.at);
      TreeHooks hooks;
      hooks.listed = [&](const std::string& folder) {
        if (folder == trigger && !fired.exchange(true)) elsewhere = row.meanwhile(top, tower(dir.path(), row.at));
      };
      const TreeOutcome out = remove_path(top, processors, hooks);
      EXPECT_TRUE(fired) << what;
      EXPECT_EQ(out.end, TreeOutcome::End::gone) << what;
      EXPECT_EQ(out.why, "") << what;
      EXPECT_TRUE(gone(top)) << what;
      EXPECT_EQ(static_cast<std::int64_t>(out.bytes), static_cast<std::int64_t>(total) - elsewhere) << what;
      EXPECT_EQ(out.measured, out.bytes) << what;
    }
  }
}

// The entry itself removed by someone else after it was judged and before
// the removal reaches it: nothing went here, so it ends as vanished and
// counts nothing, a file, a folder or a link alike.
TEST(TreeRemoval, AnEntryGoneBeforeTheRemovalReachesItCountsNothing) {
  for (const unsigned processors : {1u, 4u}) {
    for (const char* kind : {"file", "folder", "link"}) {
      const std::string what = std::string(kind) + " (" + std::to_string(processors) + " processors)";
      TempDir dir("tree");
      const fs::path entry = dir.path() / "entry";
      if (std::string_view(kind) == "file") write_file(entry, "12345");
      if (std::string_view(kind) == "folder") build_tower(entry, 3);
      if (std::string_view(kind) == "link") fs::create_symlink("elsewhere", entry);
      std::string last;
      auto parent = sys::open_parent_nofollow(fs::canonical(dir.path()).string() + "/entry", last);
      ASSERT_TRUE(parent.has_value()) << what;
      struct stat judged;
      ASSERT_EQ(::lstat(entry.c_str(), &judged), 0) << what;
      removed_elsewhere(entry);
      TreeRemover remover(processors);
      TreeOutcome out;
      remover.remove(std::make_shared<const UniqueFd>(std::move(*parent)), last, judged,
                     {.links = true, .counting = TreeCounting::measure}, out);
      remover.wait();
      EXPECT_EQ(out.end, TreeOutcome::End::vanished) << what;
      EXPECT_EQ(out.bytes, 0u) << what;
      EXPECT_EQ(out.measured, 0u) << what;
    }
  }
}

// Two removals of one tree at once: the second runs whole while the first
// has its listings in hand, then the first goes on. Both end with the tree
// gone, and each byte is counted by the one that unlinked it.
TEST(TreeRemoval, TwoRemovalsOfOneTree) {
  for (const unsigned processors : {1u, 4u}) {
    TempDir dir("tree");
    const fs::path top = dir.path() / "t0";
    build_tower(dir.path(), 50);
    const std::uint64_t total = file_bytes(top);
    TreeOutcome second;
    std::atomic<bool> fired{false};
    TreeHooks hooks;
    hooks.listed = [&](const std::string& folder) {
      if (folder == "t40" && !fired.exchange(true)) std::thread([&] { second = remove_path(top, processors); }).join();
    };
    const TreeOutcome first = remove_path(top, processors, hooks);
    EXPECT_TRUE(fired) << processors;
    EXPECT_EQ(first.end, TreeOutcome::End::gone) << processors;
    EXPECT_EQ(second.end, TreeOutcome::End::gone) << processors;
    EXPECT_GT(first.bytes, 0u) << processors;
    EXPECT_GT(second.bytes, 0u) << processors;
    EXPECT_EQ(first.bytes + second.bytes, total) << processors;
    EXPECT_TRUE(gone(top)) << processors;
  }
}

// Four deletions of one tree called at once, however they interleave: the
// tree goes whole, at least one of them answers it removed, and the bytes
// they answer add up to the tree's.
TEST(TreeRemoval, FourDeletionsOfOneTreeAtOnce) {
  TempHome home;
  const fs::path top = home / "Library/Caches/app";
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 10; ++j)
      write_file(top / ("p" + std::to_string(i)) / ("d" + std::to_string(j)) / "f",
                 std::string(static_cast<std::size_t>(i + j + 1), 'x'));
  const std::uint64_t total = file_bytes(top);
  std::atomic<int> ready{0};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> answers(4);
  std::vector<std::thread> calls;
  for (auto& answer : answers)
    calls.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < 4) std::this_thread::yield();
      answer = delete_paths_core({top.string()}).value();
    });
  for (auto& t : calls) t.join();
  std::uint64_t removed = 0, freed = 0;
  for (const auto& [r, f] : answers) {
    EXPECT_LE(r, 1u);
    removed += r;
    freed += f;
  }
  EXPECT_GE(removed, 1u);
  EXPECT_EQ(freed, total);
  EXPECT_TRUE(gone(top));
}

// Lowers this process's soft open-file limit and puts it back when it goes.
class FileLimit {
 public:
  explicit FileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit low = saved_;
    low.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_ {};
  bool ok_ = false;
};

// The lowest descriptor free now: what is open below it stays open.
rlim_t lowest_free_fd() {
  const int fd = ::dup(0);
  ::close(fd);
  return static_cast<rlim_t>(fd);
}

// A tower deeper than the open-file limit leaves room for: the removal falls
// back to one worker that gives descriptors back and reopens folders from
// their parents, and still goes whole. With one descriptor to spare it goes in
// part, fails, and says why.
TEST(TreeRemoval, ALowOpenFileLimit) {
  const rlim_t base = lowest_free_fd();
  // clang-format off
  struct Row {
    const char* name;
    rlim_t limit;
    bool through_delete_paths;
    TreeOutcome::End end;
    std::string_view why;
  } rows[] = {
      {"a few descriptors to spare", base + 16, false, TreeOutcome::End::gone, ""},
      {"a few descriptors to spare, through delete_paths", base + 16, true, TreeOutcome::End::gone, ""},
      {"one descriptor to spare", base + 1, false, TreeOutcome::End::failed, kOutOfFiles},
  };
  // clang-format on
  for (const auto& row : rows) {
    TempHome home;
    const fs::path root = home.dir("Library/Caches");
    const fs::path top = root / "t0";
    build_tower(root, 40);
    const std::uint64_t total = file_bytes(top);
    TreeOutcome out;
    std::pair<std::uint64_t, std::uint64_t> answer;
    std::size_t workers = 0;
    {
      // The folder holding the tree is opened before the limit is lowered.
      std::string last;
      auto dir = sys::open_parent_nofollow(fs::canonical(top).string(), last);
      ASSERT_TRUE(dir.has_value()) << row.name;
      auto held = std::make_shared<const UniqueFd>(std::move(*dir));
      struct stat judged;
      ASSERT_EQ(::lstat(top.c_str(), &judged), 0) << row.name;
      FileLimit limit(row.limit);
      ASSERT_TRUE(limit.ok()) << row.name;
      if (row.through_delete_paths) {
        answer = delete_paths_core({top.string()}).value_or(std::pair<std::uint64_t, std::uint64_t>{9, 9});
      } else {
        TreeRemover remover(8);
        workers = remover.max_workers();
        remover.remove(held, last, judged, {.links = false, .counting = TreeCounting::bytes}, out);
        remover.wait();
      }
    }
    if (row.through_delete_paths) {
      EXPECT_EQ(answer, (std::pair<std::uint64_t, std::uint64_t>{1, total})) << row.name;
      EXPECT_TRUE(gone(top)) << row.name;
      continue;
    }
    EXPECT_EQ(workers, 1u) << row.name;
    EXPECT_EQ(out.end, row.end) << row.name;
    EXPECT_EQ(out.why, row.why) << row.name;
    EXPECT_EQ(gone(top), row.end == TreeOutcome::End::gone) << row.name;
    EXPECT_EQ(out.bytes, total - file_bytes(top)) << row.name;
  }
}

}  // namespace
}  // namespace kb
