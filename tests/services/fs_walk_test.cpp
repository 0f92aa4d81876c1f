/*
 * Checks folder measuring, the walker beneath it, the walk filters, the capped file list and the
 * message for unread starting folders against real files in temporary folders. SizeTree supplies
 * links, a pipe and cloud folders beside a few small files, while DeepChain supplies a path too
 * long to open by name. Most walker tests either gather entries through collect or step a DirWalk
 * by hand so that they can change the disk between two steps. Progress is a shared counter, so
 * tests compare differences, and descriptor tests compare the lowest free number before and after
 * a walk.
 */
#include "services/fs_walk.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "services/dir_size.h"
#include "services/file_entry.h"
#include "services/progress.h"
#include "services/walk_filters.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using test::make_dir;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;
using test::ProgressGuard;

std::string bytes(std::size_t n) { return std::string(n, 'x'); }

// A tree whose measured total is 1+2+4+8+16 = 31 bytes in 5 files, next to
// content that must not count.
struct SizeTree {
  // Must stay the first member: root and outside are initialised from dir.path(), and members are
  // initialised in the order of their declaration.
  TempDir dir{"walk"};
  fs::path root = dir.path() / "root";
  fs::path outside = dir.path() / "outside";
  SizeTree() {
    // The counted sizes are distinct powers of two, so a wrong total tells which file went astray:
    // 27 instead of 31 means the 4 bytes of sub/.git/config are missing.
    write_file(root / "a", bytes(1));
    write_file(root / ".hidden", bytes(2));          // hidden files count
    write_file(root / "sub/.git/config", bytes(4));  // so do hidden folders
    write_file(root / "sub/deep/b", bytes(8));
    write_file(root / "cloudstorage/c", bytes(16));  // not a cloud folder: other case
    // Far larger than the counted files together, so entering one cloud folder by mistake gives
    // 1031. The second one lies below sub, which checks that the rule holds beneath the top level
    // too.
    write_file(root / "CloudStorage/x", bytes(1000));
    write_file(root / "sub/Mobile Documents/x", bytes(1000));
    make_dir(root / "empty");
    // Lies beside root rather than in it, so these 5000 bytes can enter a total only if a link was
    // followed.
    write_file(outside / "big", bytes(5000));
    fs::create_symlink(outside, root / "link-dir");
    fs::create_symlink(outside / "big", root / "link-file");
    fs::create_symlink(root / "missing", root / "dangling");
    ::mkfifo((root / "fifo").c_str(), 0600);
  }
};

TEST(DirSize, CountsRegularFilesOnlyAndTicksOncePerFile) {
  ProgressGuard g;
  SizeTree t;
  // The counter is shared by the whole process, so only its growth from here on means anything.
  std::uint64_t before = SCAN_COUNT.load();
  EXPECT_EQ(dir_size(t.root.string()), 31u);
  EXPECT_EQ(SCAN_COUNT.load() - before, 5u);
  EXPECT_EQ(dir_size_notick(t.root.string()), 31u);
  // Still 5 after a second measurement: the notick variant finds the same total without touching
  // the counter.
  EXPECT_EQ(SCAN_COUNT.load() - before, 5u);
  // A trailing slash names the same folder.
  EXPECT_EQ(dir_size_notick(t.root.string() + "/"), 31u);
}

// Both names lead to one inode, yet the total is 100 + 100 = 200: sizes are added per directory
// entry, with no record of inodes already seen.
TEST(DirSize, HardLinksCountOncePerLink) {
  TempDir d;
  write_file(d.path() / "f", bytes(100));
  ASSERT_EQ(::link((d.path() / "f").c_str(), (d.path() / "g").c_str()), 0);
  EXPECT_EQ(dir_size_notick(d.str()), 200u);
}

TEST(DirSize, StartPaths) {
  ProgressGuard g;
  SizeTree t;
  // The two links name each other, relative to their own folder, so resolving either one never
  // ends at a file. Such a start must measure 0 rather than fail.
  fs::create_symlink("loop-b", t.dir.path() / "loop-a");
  fs::create_symlink("loop-a", t.dir.path() / "loop-b");
  struct Case {
    fs::path path;
    std::uint64_t size;
    // The growth expected in SCAN_COUNT, one per regular file measured: cloudstorage holds one
    // file of 16 bytes, hence 16 and 1.
    std::uint64_t ticks;
  };
  // clang-format off
  const Case cases[] = {
      {t.dir.path() / "nothing-here", 0, 0},
      {"", 0, 0},
      {t.outside / "big", 5000, 1},          // a regular file: its own size
      {t.root / "link-dir", 0, 0},           // links are never measured
      {t.root / "link-file", 0, 0},
      {t.root / "dangling", 0, 0},
      {t.dir.path() / "loop-a", 0, 0},
      {t.root / "CloudStorage", 0, 0},       // a cloud folder as the start
      {t.root / "sub/Mobile Documents", 0, 0},
      {t.root / "cloudstorage", 16, 1},
      {t.root / "fifo", 0, 0},
      {t.root / "empty", 0, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::uint64_t before = SCAN_COUNT.load();
    EXPECT_EQ(dir_size(c.path.string()), c.size) << c.path;
    EXPECT_EQ(SCAN_COUNT.load() - before, c.ticks) << c.path;
  }
}

// With all permission bits cleared, locked can't be listed, so its 1000 bytes drop out and only
// the 7 of open/y remain. Root bypasses these bits, hence the skip.
TEST(DirSize, UnreadableFolderAddsNothingAndTheRestCounts) {
  if (test::running_as_root()) GTEST_SKIP() << "root reads every folder";
  TempDir d;
  write_file(d.path() / "locked/x", bytes(1000));
  write_file(d.path() / "open/y", bytes(7));
  ::chmod((d.path() / "locked").c_str(), 0);
  EXPECT_EQ(dir_size_notick(d.str()), 7u);
}

TEST(DirSize, RaisedStopAnswersZeroWithoutTicks) {
  ProgressGuard g;
  SizeTree t;
  // Raised only after the tree exists and before any measuring, so dir_size meets the stop at its
  // very start.
  SCAN_CANCEL = true;
  std::uint64_t before = SCAN_COUNT.load();
  EXPECT_EQ(dir_size(t.root.string()), 0u);
  // A start that is a single file obeys the stop as well; without it this path gives 5000.
  EXPECT_EQ(dir_size(t.outside.string() + "/big"), 0u);
  EXPECT_EQ(SCAN_COUNT.load(), before);
  // The notick variant doesn't heed the stop flag and still measures the full tree.
  EXPECT_EQ(dir_size_notick(t.root.string()), 31u);
}

// ---------------------------------------------------------------------------
// The walker itself

struct Item {
  // Holds its own copy of what an entry reported, so the results can be searched after the walk
  // has ended. An error of 0 marks an ordinary entry; otherwise it is an errno value such as
  // EACCES.
  std::string path;
  std::size_t depth;
  sys::FileType kind;
  int error;
};

// Walks without a filter and never asks to stop, so the result keeps error items and cloud folders
// too, in the order in which the walker gave them.
std::vector<Item> collect(const std::string& start) {
  std::vector<Item> out;
  walk(start, [&](const WalkEntry& e) {
    out.push_back({e.path(), e.depth(), e.kind(), e.error()});
    return WalkAction::Continue;
  });
  return out;
}

TEST(DirWalk, FolderBeforeContentsLinksNotFollowedPathsAndDepths) {
  SizeTree t;
  auto items = collect(t.root.string());
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0].path, t.root.string());
  EXPECT_EQ(items[0].depth, 0u);
  // Gives the index in walk order, or -1 for a path that was not reported. The order checks below
  // rely on sub being present: -1 would otherwise pass as coming before everything.
  auto pos = [&](const fs::path& p) {
    auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.path == p.string(); });
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
  };
  for (const char* rel : {"a", ".hidden", "sub", "sub/.git", "sub/.git/config", "sub/deep/b", "CloudStorage/x",
                          "link-dir", "link-file", "dangling", "fifo", "empty"}) {
    EXPECT_GE(pos(t.root / rel), 0) << rel;
  }
  EXPECT_LT(pos(t.root / "sub"), pos(t.root / "sub/deep"));
  EXPECT_LT(pos(t.root / "sub/deep"), pos(t.root / "sub/deep/b"));
  // Depth counts steps from the start: sub is 1, sub/deep is 2, b is 3.
  EXPECT_EQ(items[pos(t.root / "sub/deep/b")].depth, 3u);
  EXPECT_EQ(items[pos(t.root / "link-dir")].kind, sys::FileType::symlink);
  EXPECT_EQ(items[pos(t.root / "fifo")].kind, sys::FileType::other);
  // The link itself is reported, but nothing beneath it.
  EXPECT_EQ(pos(t.root / "link-dir/big"), -1);
  for (const auto& i : items) EXPECT_EQ(i.error, 0) << i.path;
  // The start and everything below it: 8 folders counting root, 7 files, 3 links and the pipe.
  // Cloud folders are included, since leaving them out is the filter's work and not the walker's.
  EXPECT_EQ(items.size(), 19u);
}

// A link given as the start is resolved, unlike links met during the walk, and via_link records
// that. Turning such a start down is left to the filters, and both do so here.
TEST(DirWalk, StartThroughALinkIsResolvedAndMarked) {
  SizeTree t;
  DirWalk w((t.root / "link-dir").string());
  const WalkEntry* e = w.next();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->via_link());
  EXPECT_TRUE(e->is_dir());
  EXPECT_FALSE(size_walk_filter(*e));
  EXPECT_FALSE(pruned_walk_filter(*e));
  // A walker that chooses to enter it sees the target's contents.
  e = w.next();
  ASSERT_NE(e, nullptr);
  // The path keeps the spelling of the start, through link-dir, instead of switching to the
  // resolved folder outside.
  EXPECT_EQ(e->path(), (t.root / "link-dir/big").string());
  EXPECT_EQ(regular_length(*e), 5000u);
}

TEST(DirWalk, UnreadableFolderGivesAnErrorItemAfterItself) {
  if (test::running_as_root()) GTEST_SKIP() << "root reads every folder";
  TempDir d;
  write_file(d.path() / "locked/x", "x");
  ::chmod((d.path() / "locked").c_str(), 0);
  auto items = collect(d.str());
  // Three items: the start, locked as an ordinary folder, then locked again with the error. The
  // failure shows only when the walk tries to enter the folder, after it was already reported. The
  // assertion is fatal because the lines below index up to 2.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].path, (d.path() / "locked").string());
  EXPECT_EQ(items[1].error, 0);
  EXPECT_EQ(items[2].path, (d.path() / "locked").string());
  EXPECT_EQ(items[2].error, EACCES);
}

TEST(DirWalk, ChangesMidWalkAreNotFollowed) {
  TempDir d;
  write_file(d.path() / "t/file", bytes(3));
  make_dir(d.path() / "t/dir");
  write_file(d.path() / "elsewhere/secret", bytes(50));
  DirWalk w((d.path() / "t").string());
  ASSERT_NE(w.next(), nullptr);  // the start
  std::vector<std::string> after;
  // Stepping by hand lets the body alter the disk after an entry was reported and before the
  // walker moves on to the next one.
  while (const WalkEntry* e = w.next()) {
    if (e->is_error()) {
      after.push_back("error " + std::string(e->name()));
      continue;
    }
    after.push_back(std::string(e->name()));
    if (e->name() == "file") {
      // Listed as a file, now a folder: it adds nothing and is not entered.
      fs::remove(d.path() / "t/file");
      // The new folder holds 9 bytes, so a length of 0 shows that the entry is looked at afresh
      // and not trusted from the listing.
      write_file(d.path() / "t/file/inner", bytes(9));
      EXPECT_EQ(regular_length(*e), 0u);
    } else if (e->name() == "dir") {
      // Listed as a folder, now a link: the walk refuses to go through it.
      fs::remove(d.path() / "t/dir");
      fs::create_symlink(d.path() / "elsewhere", d.path() / "t/dir");
    }
  }
  // The order in which a folder lists its entries is not fixed, so the names are sorted before
  // comparing. Neither inner nor secret may appear among them.
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, (std::vector<std::string>{"dir", "error dir", "file"}));
}

// A chain of folders deeper than the path length limit, built and removed
// relative to open descriptors.
class DeepChain {
 public:
  // 26 characters and a slash make 27 bytes per level, so 400 levels give the 10,800 bytes named
  // in the deep tree test.
  static constexpr const char* kName = "folder-with-a-longish-name";
  static constexpr const char* kFiles[] = {"f0", "f1", "f2", "f3", "f4"};
  explicit DeepChain(const fs::path& root, int depth) : root_(root), depth_(depth) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth; ++i) {
      // Each level holds five files of 2 bytes and the next level.
      for (const char* n : kFiles) {
        int f = ::openat(fd, n, O_WRONLY | O_CREAT, 0600);
        EXPECT_EQ(::write(f, "ab", 2), 2);
        ::close(f);
      }
      ::mkdirat(fd, kName, 0700);
      // The child is opened before its parent is closed, because openat needs the parent's
      // descriptor. At most two folders are open at a time, whatever the depth.
      int next = ::openat(fd, kName, O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    ::close(fd);
  }
  // Works only with short names relative to root, since the full path is too long for ordinary
  // calls. A chain must be declared after its TempDir, so that it is destroyed while that folder
  // still exists.
  ~DeepChain() {
    // Pull each level up to the root, then remove the emptied one.
    int root = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth_; ++i) {
      int lvl = ::openat(root, kName, O_RDONLY | O_DIRECTORY);
      if (lvl < 0) break;
      for (const char* n : kFiles) ::unlinkat(lvl, n, 0);
      // The next level has to move out first, because a folder that isn't empty can't be removed.
      // The innermost folder has no child, so the rename fails there and ends the loop after that
      // folder is removed.
      bool more = ::renameat(lvl, kName, root, "next") == 0;
      ::close(lvl);
      ::unlinkat(root, kName, AT_REMOVEDIR);
      if (!more) break;
      ::renameat(root, "next", root, kName);
    }
    // The first set of files lies in root itself, which the loop never empties.
    for (const char* n : kFiles) ::unlinkat(root, n, 0);
    ::close(root);
  }

 private:
  fs::path root_;
  int depth_;
};

int open_descriptors() {
  // dup returns the lowest unused number, and closing it at once leaves the table as it was.
  // Descriptor 0 must be open, or dup gives -1.
  int fd = ::dup(0);
  ::close(fd);
  return fd;  // the lowest free number: a rise means a leak
}

TEST(DirWalk, DeepTreeWithFewDescriptors) {
  TempDir d;
  constexpr int kDepth = 400;  // about 10,800 bytes of path
  DeepChain chain(d.path(), kDepth);
  int free_before = open_descriptors();
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // Only the soft limit is lowered, so the old value can be put back afterwards, and min never
  // raises a limit that is already below 64. A walk that kept one descriptor open for each of the
  // 400 levels would run out here.
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::uint64_t total = dir_size_notick(d.str());
  std::size_t entries = 0, max_depth = 0, longest = 0;
  walk(d.str(), [&](const WalkEntry& e) {
    EXPECT_FALSE(e.is_error()) << e.depth() << " " << std::strerror(e.error());
    ++entries;
    max_depth = std::max(max_depth, e.depth());
    // Paths are sampled at depths 0, 97, 194, 291 and 388 instead of being asked for at every
    // entry. The folder at depth 388 alone has 388 × 27 = 10,476 bytes below the start.
    if (e.depth() % 97 == 0) longest = std::max(longest, e.path().size());
    return WalkAction::Continue;
  });
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(total, 10u * kDepth);
  // The start, then five files and one folder for each level: 1 + 6 × 400 = 2401. The innermost
  // folder is empty, so the greatest depth is 400 and not 401.
  EXPECT_EQ(entries, 1u + 6u * kDepth);
  EXPECT_EQ(max_depth, static_cast<std::size_t>(kDepth));
  EXPECT_GT(longest, 4096u);
  EXPECT_EQ(open_descriptors(), free_before);
}

// With one descriptor to spare the walk still reads every folder: the
// innermost gives its descriptor back too and the next is opened by its path.
TEST(DirWalk, OneDescriptorToSpareReadsEveryFolder) {
  TempDir d;
  DeepChain chain(d.path(), 30);
  const int free_before = open_descriptors();
  std::size_t entries = 0, errors = 0;
  std::uint64_t total = 0;
  {
    // The limit is one more than the highest usable number, so only free_before itself can still
    // be opened. The block ends before the chain is destroyed, because its destructor holds two
    // folders open at once.
    test::OpenFileLimit limit(static_cast<std::uint64_t>(free_before) + 1);
    total = dir_size_notick(d.str());
    walk(d.str(), [&](const WalkEntry& e) {
      if (e.is_error()) ++errors;
      ++entries;
      return WalkAction::Continue;
    });
  }
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(entries, 1u + 6u * 30);
  EXPECT_EQ(total, 10u * 30);
  EXPECT_EQ(open_descriptors(), free_before);
}

TEST(DirWalk, StoppingEarlyReleasesDescriptors) {
  TempDir d;
  DeepChain chain(d.path(), 80);
  int free_before = open_descriptors();
  // Stops with about 70 folders still unfinished above the entry, so whatever the walker holds
  // open for them has to be released on this way out too.
  walk(d.str(), [](const WalkEntry& e) { return e.depth() == 70 ? WalkAction::Stop : WalkAction::Continue; });
  EXPECT_EQ(open_descriptors(), free_before);
}

// ---------------------------------------------------------------------------
// Filters

TEST(WalkFilters, PrunedScanDirNames) {
  // Fixed names such as Library and build match in exact case, while bundle endings such as .app
  // match in any case and only at the end of the name. A leading dot prunes too, and no name
  // prunes anything but a directory.
  struct Case {
    const char* name;
    sys::FileType kind;
    bool pruned;
  };
  // clang-format off
  const Case cases[] = {
      {".git", sys::FileType::directory, true},
      {".", sys::FileType::directory, true},
      {"Photos Library.photoslibrary", sys::FileType::directory, true},
      {"Old.PhotoLibrary", sys::FileType::directory, true},
      {"Aperture.aplibrary", sys::FileType::directory, true},
      {"Mail.APP", sys::FileType::directory, true},
      {"Café.APP", sys::FileType::directory, true},     // non-ASCII name, full lower-casing
      {"\xff\xfe.App", sys::FileType::directory, true},  // not valid UTF-8
      {"Library", sys::FileType::directory, true},
      {"node_modules", sys::FileType::directory, true},
      {"dist", sys::FileType::directory, true},
      {"Pods", sys::FileType::directory, true},
      {"build", sys::FileType::directory, true},
      {"target", sys::FileType::directory, true},
      {"vendor", sys::FileType::directory, true},
      {"DerivedData", sys::FileType::directory, true},
      {"CloudStorage", sys::FileType::directory, true},
      {"Mobile Documents", sys::FileType::directory, true},
      {"library", sys::FileType::directory, false},
      {"Build", sys::FileType::directory, false},
      {"PodsExtra", sys::FileType::directory, false},
      {"app", sys::FileType::directory, false},
      {"Mail.app.backup", sys::FileType::directory, false},
      {"Photos", sys::FileType::directory, false},
      {"", sys::FileType::directory, false},
      {"build", sys::FileType::regular, false},
      {".hidden", sys::FileType::regular, false},
      {"Mail.app", sys::FileType::symlink, false},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(is_pruned_scan_dir(c.kind, c.name), c.pruned) << c.name;
}

// Both names need their exact case and a real directory; a link called CloudStorage doesn't
// qualify.
TEST(WalkFilters, CloudDirNames) {
  EXPECT_TRUE(is_cloud_dir(sys::FileType::directory, "CloudStorage"));
  EXPECT_TRUE(is_cloud_dir(sys::FileType::directory, "Mobile Documents"));
  EXPECT_FALSE(is_cloud_dir(sys::FileType::directory, "cloudstorage"));
  EXPECT_FALSE(is_cloud_dir(sys::FileType::directory, "Mobile documents"));
  EXPECT_FALSE(is_cloud_dir(sys::FileType::regular, "CloudStorage"));
  EXPECT_FALSE(is_cloud_dir(sys::FileType::symlink, "CloudStorage"));
}

TEST(WalkFilters, PrunedWalkSkipsWholeFoldersAndStartsToo) {
  TempDir d;
  fs::path r = d.path() / "Pictures";
  write_file(r / "keep.jpg", "1");
  write_file(r / ".hidden.jpg", "1");
  write_file(r / ".thumbs/x.jpg", "1");
  write_file(r / "Lib.photoslibrary/x.jpg", "1");
  write_file(r / "Library/x.jpg", "1");
  write_file(r / "trip/y.jpg", "1");
  fs::create_symlink(r / "trip", r / "trip-link");
  std::vector<std::string> seen;
  auto names = [&](const std::string& start) {
    seen.clear();
    walk_filtered(
        start, [](const WalkEntry& e) { return pruned_walk_filter(e); },
        [&](const WalkEntry& e) {
          // Cuts the Pictures prefix and its slash, leaving trip/y.jpg for example. The start is
          // left out because its path can be as long as the prefix alone, and substr throws when
          // asked to begin past the end.
          if (!e.is_error() && e.depth() > 0) seen.push_back(e.path().substr(r.string().size() + 1));
          return WalkAction::Continue;
        });
    std::sort(seen.begin(), seen.end());
    return seen;
  };
  EXPECT_EQ(names(r.string()), (std::vector<std::string>{".hidden.jpg", "keep.jpg", "trip", "trip/y.jpg"}));
  // The start goes through the filter as well, so x.jpg inside it is never reached.
  EXPECT_TRUE(names((r / "Library").string()).empty());
}

// ---------------------------------------------------------------------------
// push_capped

TEST(PushCapped, CutsOnlyPastTheCap) {
  // 4095 entries and one more just fill the list to 4096 in arrival order. The next push sorts by
  // size, largest first, and keeps 50: 9999, then 4094 down to 4046. The newcomer of size 1 is
  // itself cut.
  std::vector<FileEntry> list;
  for (std::uint64_t i = 0; i < 4095; ++i) push_capped(list, {"p", "n", i});
  push_capped(list, {"p", "n", 9999});
  ASSERT_EQ(list.size(), 4096u);
  EXPECT_EQ(list.back().size, 9999u);  // appended, nothing sorted
  EXPECT_EQ(list.front().size, 0u);
  push_capped(list, {"p", "n", 1});
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0].size, 9999u);
  EXPECT_EQ(list[1].size, 4094u);
  EXPECT_EQ(list[49].size, 4094u - 48);
}

TEST(PushCapped, KeepsWhatAFullStableSortKeeps) {
  // Few distinct sizes, so that the order among equal sizes is what is tested.
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::uint64_t> size(0, 60);
    std::vector<FileEntry> all, capped;
    // After a cut to 50 it takes 4047 more pushes to pass the cap again, so cuts fall at pushes
    // 4097, 8144, 12191 and 16238.
    for (int i = 0; i < 20000; ++i) {
      FileEntry e{"/f/" + std::to_string(i), std::to_string(i), size(rng)};
      all.push_back(e);
      push_capped(capped, e);
      EXPECT_LE(capped.size(), 4097u);
    }
    auto by_size = [](const FileEntry& a, const FileEntry& b) { return a.size > b.size; };
    std::stable_sort(all.begin(), all.end(), by_size);
    // Entries pushed since the last cut are still in arrival order, so the capped list needs this
    // final sort too.
    std::stable_sort(capped.begin(), capped.end(), by_size);
    all.resize(50);
    capped.resize(50);
    // Paths are unique while sizes repeat, so only the paths reveal a tie that was broken the
    // wrong way.
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(capped[i].path, all[i].path) << "seed " << seed << " at " << i;
  }
}

// A search whose every starting folder could not be listed names them all,
// those of one reason together.
TEST(UnreadFolders, TheFailureNamesEveryStartingFolder) {
  // One slot per starting folder, holding an errno value or 0 for no failure. With every slot
  // still 0 there is nothing to report.
  UnreadFolders unread(3);
  EXPECT_EQ(unread.failure({"/a", "/b", "/c"}), std::nullopt);
  // Equal reasons are joined, so /a and /c share a sentence although /b stands between them, and
  // the wording changes between one folder and several.
  unread.roots = {EACCES, EPERM, EACCES};
  EXPECT_EQ(unread.failure({"/a", "/b", "/c"}),
            "Couldn't read /a and /c \u2014 Keelbrix isn't allowed to look inside them. Couldn't read /b \u2014 "
            "Keelbrix needs Full Disk Access to look inside it.");
  unread.roots = {EACCES, 0, EACCES};
  EXPECT_EQ(unread.failure({"/a", "/b", "/c"}), std::nullopt);  // /b was read
}

}  // namespace
}  // namespace kb
