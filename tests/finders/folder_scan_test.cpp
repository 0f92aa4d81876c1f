/*
 * Builds small folder trees in temporary directories, scans them with scan_impl and compares the
 * answer with numbers worked out from the tree. The expected values cover the totals, the junk,
 * large and old lists, the sizes by extension, the error texts and a scan stopped halfway. Trees
 * come from sparse, which sets exact lengths and times, and at_fixed_now pins the clock, so the
 * limits of size and age can be hit to the byte and the second. SCAN_COUNT, SCAN_CANCEL and the
 * progress slot are shared state outside the tests, so each test declares a ProgressGuard before
 * it scans.
 */
#include "finders/folder_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "services/fs_walk.h"
#include "services/progress.h"
#include "services/records.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;
using test::ProgressGuard;
using test::TempDir;

constexpr std::int64_t kNow = 1'700'000'000;
// 365 days of 86,400 seconds, with no leap day.
constexpr std::int64_t kYear = 31'536'000;

// Ages are counted from this fixed moment, so a file made exactly one year old stays so however
// long the test runs.
FolderScanParams at_fixed_now() {
  FolderScanParams p;
  p.now = system_clock::time_point(seconds(kNow));
  return p;
}

// A sparse file of the given length, modified at mtime (Unix seconds).
void sparse(const fs::path& p, std::uint64_t length, std::int64_t mtime = kNow) {
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // An ASSERT in a helper leaves only the helper: the calling test goes on and fails later on its
  // own numbers.
  ASSERT_GE(fd, 0) << p;
  // Sets the length without writing data, so a file of 200 MB takes almost no disk space where the
  // file system supports holes.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
  // Access time first, then modification time. They are set after ftruncate, since changing the
  // length would itself move the modification time to the present.
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

// A set makes the comparison independent of list order, but it also merges equal names, so counts
// need their own checks.
std::set<std::string> names(const Category& c) {
  std::set<std::string> out;
  for (const FileEntry& f : c.files) out.insert(f.name);
  return out;
}

TEST(FolderScan, EdgesOfTheThreeRulesAndTheTypes) {
  ProgressGuard progress;
  TempDir dir;
  const fs::path root = dir.path();
  // Meets all three rules at once: a log, 209,715,200 bytes long and two years old. It must appear
  // in each list yet count once in the totals.
  sparse(root / "deep/trace.log", 200ull << 20, kNow - 2 * kYear);
  // 100 x 1,048,576 bytes, exactly the limit, which still counts as large; the next file is one
  // byte short and must not.
  sparse(root / "exact.bin", 104'857'600);
  sparse(root / "under.bin", 104'857'599);
  sparse(root / "edge.dat", 1, kNow - kYear);       // exactly 365 days: not old
  sparse(root / "older.dat", 2, kNow - kYear - 1);  // one second more: old
  // Its age is negative, which must not be taken for a very great age.
  sparse(root / "future.dat", 3, kNow + kYear);
  sparse(root / "notes.TXT", 10);
  sparse(root / "a.txt", 5);
  sparse(root / ".profile", 7);
  sparse(root / "Makefile", 8);
  sparse(root / "memo.", 9);
  sparse(root / "Archive.TAR.GZ", 11);
  sparse(root / "empty.zero", 0);
  sparse(root / std::string("bad.\xff"), 12);
  // Junk is found inside hidden folders and application bundles too, and the upper-case extension
  // must match as "cache".
  sparse(root / ".hidden/Foo.app/Contents/cache.CACHE", 13);
  // The link is met as an entry but is neither a file nor followed; otherwise the 200 MB would
  // count twice.
  fs::create_symlink(root / "deep/trace.log", root / "big-link.log");

  // The counter is compared by difference, so what it held before does not matter.
  const std::uint64_t before = SCAN_COUNT.load();
  auto r = scan_impl(root.string(), at_fixed_now());
  ASSERT_TRUE(r) << r.error();
  // Entries: 5 folders (root, deep, .hidden, Foo.app, Contents), 15 files, 1 link.
  EXPECT_EQ(SCAN_COUNT.load() - before, 21u);
  EXPECT_EQ(r->root, root.string());
  EXPECT_EQ(r->dir_count, 5u);
  EXPECT_EQ(r->file_count, 15u);
  const std::uint64_t all = (200ull << 20) + 104'857'600 + 104'857'599 + 1 + 2 + 3 + 10 + 5 + 7 + 8 + 9 + 11 + 12 + 13;
  EXPECT_EQ(r->total_size, all);

  // The order junk, large, old is fixed, and other tests pick a category by its index.
  ASSERT_EQ(r->categories.size(), 3u);
  const Category& junk = r->categories[0];
  const Category& large = r->categories[1];
  const Category& old = r->categories[2];
  EXPECT_EQ(junk.key, "junk");
  EXPECT_EQ(junk.label, "Lixo (cache, temporários, logs)");
  EXPECT_EQ(large.key, "large");
  EXPECT_EQ(large.label, "Arquivos grandes (acima de 100 MB)");
  EXPECT_EQ(old.key, "old");
  EXPECT_EQ(old.label, "Arquivos antigos (sem uso há mais de 1 ano)");
  EXPECT_EQ(names(junk), (std::set<std::string>{"trace.log", "cache.CACHE"}));
  EXPECT_EQ(names(large), (std::set<std::string>{"trace.log", "exact.bin"}));
  EXPECT_EQ(names(old), (std::set<std::string>{"trace.log", "older.dat"}));
  EXPECT_EQ(junk.size, (200ull << 20) + 13);
  EXPECT_EQ(large.count, 2u);
  EXPECT_EQ(large.files[0].name, "trace.log");  // largest first
  EXPECT_EQ(large.files[0].path, (root / "deep/trace.log").string());

  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> types;
  for (const TypeBucket& b : r->by_type) types[b.ext] = {b.size, b.count};
  // The loop below looks only at the wanted extensions, so this count is what would reveal an
  // extra bucket.
  EXPECT_EQ(r->by_type.size(), 9u);
  // clang-format off
  const std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> want = {
      {"log", {200ull << 20, 1}},   {"bin", {209'715'199, 2}},
      {"dat", {6, 3}},              {"txt", {15, 2}},
      {"(sem extensão)", {27, 3}},  // .profile, Makefile, bad.\xff
      {"", {9, 1}},                 // memo.
      {"gz", {11, 1}},              {"zero", {0, 1}},
      {"cache", {13, 1}},
  };
  // clang-format on
  for (const auto& [ext, v] : want) EXPECT_EQ(types[ext], v) << "type " << ext;
  // The log bucket beats bin by one byte, 209,715,200 against 209,715,199, although bin holds more
  // files: the order goes by size.
  EXPECT_EQ(r->by_type[0].ext, "log");
}

TEST(FolderScan, EmptyFolderFileAndMissingPaths) {
  ProgressGuard progress;
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "empty");
  sparse(root / "one.txt", 42);
  fs::create_symlink(root / "gone", root / "dangling");

  auto empty = scan_impl((root / "empty").string(), at_fixed_now());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dir_count, 1u);
  EXPECT_EQ(empty->file_count, 0u);
  EXPECT_TRUE(empty->by_type.empty());
  // All three categories are present even when nothing matched, so a caller can index them without
  // a check.
  ASSERT_EQ(empty->categories.size(), 3u);
  for (const Category& c : empty->categories) EXPECT_EQ(c.count + c.size + c.files.size(), 0u);

  // A file given as the root is scanned as a single file, with no folder counted.
  auto file = scan_impl((root / "one.txt").string(), at_fixed_now());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->dir_count, 0u);
  EXPECT_EQ(file->file_count, 1u);
  EXPECT_EQ(file->total_size, 42u);

  // The explicit length 2 keeps the NUL byte in the string. As a C string that path would end at
  // the existing root, so it must be refused as a whole.
  for (std::string bad : {std::string(), (root / "missing").string(), (root / "dangling").string(),
                          root.string() + std::string("\0x", 2)}) {
    auto r = scan_impl(bad, at_fixed_now());
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Path not found: " + bad);
  }
  EXPECT_EQ(test::call_text("scan_folder", R"({"path":"/no/such/folder"})"), "err Path not found: /no/such/folder");
}

// A large file whose name is not UTF-8 counts in the totals but is not
// listed: its text would name the other file, which a move would then hit.
TEST(FolderScan, NamesThatAreNotUtf8CountButAreNotListed) {
  ProgressGuard progress;
  TempDir dir;
  const fs::path root = dir.path();
  sparse(root / "big\xff.bin", 104'857'600);
  // EF BF BD is U+FFFD, the character a lossy conversion puts in place of the FF byte, so both
  // names would turn into the same text.
  sparse(root / "big\xEF\xBF\xBD.bin", 104'857'600);
  auto r = scan_impl(root.string(), at_fixed_now());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->file_count, 2u);
  const Category& large = r->categories[1];
  EXPECT_EQ(large.count, 1u);
  ASSERT_EQ(large.files.size(), 1u);
  EXPECT_EQ(large.files[0].path, (root / "big\xEF\xBF\xBD.bin").string());
}

TEST(FolderScan, ThirtyThousandJunkFilesKeepTheFiftyLargest) {
  ProgressGuard progress;
  TempDir dir;
  const fs::path root = dir.path() / "junk";
  fs::create_directories(root);
  std::uint64_t sum = 0;
  for (int i = 0; i < 30'000; ++i) {
    // Scatters the sizes, so the largest files do not simply come last. The product peaks at
    // 29,999 x 7919 = 237,562,081, which fits an int. Of the 30,011 remainders eleven never occur;
    // the greatest of them is 28,346, well below the top fifty.
    const std::uint64_t size = static_cast<std::uint64_t>(i * 7919 % 30'011);
    sparse(root / ("f" + std::to_string(i) + ".tmp"), size);
    sum += size;
  }
  auto r = scan_impl(root.string(), at_fixed_now());
  ASSERT_TRUE(r);
  const Category& junk = r->categories[0];
  // Count and size cover every match, while the list of files stops at fifty.
  EXPECT_EQ(junk.count, 30'000u);
  EXPECT_EQ(junk.size, sum);
  ASSERT_EQ(junk.files.size(), 50u);
  // i * 7919 mod 30011 takes each value at most once: the 50 largest are
  // 30010 down to 29961.
  for (std::size_t k = 0; k < 50; ++k) EXPECT_EQ(junk.files[k].size, 30'010 - k);
  ASSERT_EQ(r->by_type.size(), 1u);
  EXPECT_EQ(r->by_type[0].count, 30'000u);
}

// Many threads split the walk; the lists must still be the one walk's: the
// 50 largest, and among equal sizes the first met in walk order (read here
// from the walker itself). Sizes repeat, so the order among ties decides
// which of them are listed at all.
TEST(FolderScan, ManyThreadsListWhatTheOneWalkLists) {
  ProgressGuard progress;
  TempDir dir;
  const fs::path root = dir.path();
  for (int f = 0; f < 40; ++f) {
    const fs::path folder = root / ("d" + std::to_string(f % 8)) / ("e" + std::to_string(f));
    for (int i = 0; i < 150; ++i) {
      const std::string name = "f" + std::to_string(i) + (i % 2 ? ".tmp" : ".dat");
      // Only sizes 0 to 4 occur: 600 of the .tmp files have size 4 and compete for 50 places, so
      // ties alone decide the junk list. All these files are old as well.
      sparse(folder / name, static_cast<std::uint64_t>((f * 31 + i) % 5), kNow - 2 * kYear);
    }
    // Modified at kNow, so large but not old. There are 40 of them, fewer than the list's limit,
    // in two sizes one byte apart.
    sparse(folder / "big.bin", kLargeFileBytes + static_cast<std::uint64_t>(f % 2));
  }
  // The one walk's order, and each list as it lists by it.
  std::vector<FileEntry> walked;
  for (DirWalk w(root.string()); const WalkEntry* e = w.next();) {
    struct stat st;
    if (e->is_file() && e->stat(st)) walked.push_back({e->path(), std::string(e->name()), std::uint64_t(st.st_size)});
  }
  auto listed = [&](auto matches) {
    std::vector<FileEntry> l;
    std::copy_if(walked.begin(), walked.end(), std::back_inserter(l), matches);
    // The sort must be stable: it keeps equal sizes in walk order, which is the rule under test.
    std::stable_sort(l.begin(), l.end(), [](const FileEntry& a, const FileEntry& b) { return a.size > b.size; });
    // The minimum keeps a list shorter than 50 from being padded with blank entries.
    l.resize(std::min<std::size_t>(l.size(), 50));
    return l;
  };
  // Same order as the categories of the result, since both are compared by index.
  const std::vector<FileEntry> want[3] = {
      listed([](const FileEntry& f) { return f.name.ends_with(".tmp"); }),
      listed([](const FileEntry& f) { return f.size >= kLargeFileBytes; }),
      listed([](const FileEntry& f) { return !f.name.ends_with(".bin"); }),
  };
  // Threads interleave differently from run to run, so one matching round would prove little.
  for (int round = 0; round < 5; ++round) {
    FolderScanParams p = at_fixed_now();
    p.processors = 8;
    auto r = scan_impl(root.string(), p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->file_count, walked.size());
    for (std::size_t c = 0; c < 3; ++c) {
      ASSERT_EQ(r->categories[c].files.size(), want[c].size()) << c;
      for (std::size_t k = 0; k < want[c].size(); ++k) {
        EXPECT_EQ(r->categories[c].files[k].path, want[c][k].path) << "category " << c << " at " << k;
      }
    }
  }
}

// Under a low limit of open descriptors (a program started under
// `ulimit -n 24`) the parallel walk still reads every folder: a folder it
// could not open for want of descriptors is no unreadable one.
TEST(FolderScan, AFewDescriptorsStillReadEveryFolder) {
  ProgressGuard progress;
  TempDir dir;
  for (int top = 0; top < 8; ++top) {
    fs::path folder = dir.path() / ("t" + std::to_string(top));
    for (int depth = 0; depth < 24; ++depth) {
      folder /= "d" + std::to_string(depth);
      for (int i = 0; i < 3; ++i) sparse(folder / ("f" + std::to_string(i) + ".log"), 1);
      // An empty sibling at each level, so every folder on the way down has a second branch to
      // read.
      fs::create_directories(folder / "side");
    }
  }
  FolderScanParams p = at_fixed_now();
  p.processors = 8;
  // Scanned under the normal limit first, as the measure for the limited rounds.
  auto whole = scan_impl(dir.str(), p);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->file_count, 8u * 24 * 3);
  // 24: one walking thread; more: several, each with fewer than its tree's
  // depth to hold.
  for (std::uint64_t n : {24, 24, 40, 64}) {
    // Clears the skipped count, so the check below speaks of this round alone.
    begin_scan();
    // Declared outside the block so the result outlives the limit, which covers the scan but not
    // the checks.
    std::expected<ScanResult, std::string> few;
    {
      test::OpenFileLimit limit(n);
      few = scan_impl(dir.str(), p);
    }
    ASSERT_TRUE(few) << few.error();
    EXPECT_EQ(few->file_count, whole->file_count) << n;
    EXPECT_EQ(few->dir_count, whole->dir_count) << n;
    EXPECT_EQ(scan_progress().skipped, 0u) << n;
  }
}

TEST(FolderScan, AStopHalfwayAnswersWhatWasGathered) {
  ProgressGuard progress;
  TempDir dir;
  for (int i = 0; i < 100; ++i) sparse(dir.path() / ("f" + std::to_string(i) + ".log"), 1);
  FolderScanParams p = at_fixed_now();
  int seen = 0;
  // The counter is a plain int, so this relies on the callback not running on two threads at once.
  p.after_entry = [&] {
    if (++seen == 51) SCAN_CANCEL = true;  // the folder and 50 files
  };
  auto r = scan_impl(dir.str(), p);
  // A cancelled scan is still a success holding partial numbers, not an error. With files of one
  // byte each, count and total size must agree at 50.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dir_count, 1u);
  EXPECT_EQ(r->file_count, 50u);
  EXPECT_EQ(r->categories[0].count, 50u);
  EXPECT_EQ(r->total_size, 50u);
}

}  // namespace
}  // namespace kb
