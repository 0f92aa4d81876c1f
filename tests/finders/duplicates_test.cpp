#include "finders/duplicates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "finders/finder_walk.h"
#include "services/progress.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

// Bytes i mod 251, with one byte changed at `at` when asked.
std::string blob(std::size_t n, std::size_t at = std::string::npos) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  if (at < n) s[at] ^= 0x5a;
  return s;
}

// A read seam that counts the calls per file and hands out at most `cap`
// bytes per call; on_stream runs before each read of the whole-content stage
// (the only reads that ask for more than one block); on_read, when given
// and when it answers, answers a read at (path, offset) in the file's place.
struct CountingReads {
  std::size_t cap = static_cast<std::size_t>(-1);
  std::function<void()> on_stream;
  std::function<std::optional<ssize_t>(const std::string& path, std::uint64_t offset)> on_read;
  mutable std::mutex mu;
  mutable std::map<std::string, int> calls;

  ReadFn fn() const {
    return [this](int fd, void* buf, std::size_t n, std::uint64_t offset) -> ssize_t {
      char link[64], target[4096];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      ssize_t len = ::readlink(link, target, sizeof target);
      const std::string path = len > 0 ? std::string(target, static_cast<std::size_t>(len)) : "?";
      {
        std::lock_guard lock(mu);
        ++calls[path];
      }
      if (n > kFirstBlock && on_stream) on_stream();
      if (on_read) {
        if (auto r = on_read(path, offset)) return *r;
      }
      return ::pread(fd, buf, std::min(n, cap), static_cast<off_t>(offset));
    };
  }
  int of(const fs::path& p) const {
    std::lock_guard lock(mu);
    auto it = calls.find(p.string());
    return it == calls.end() ? 0 : it->second;
  }
};

// Groups as sorted lists of paths relative to base, checked on the way for
// what every answer must hold: size and wasted agree, groups come largest
// waste first, and each group lists its files in walk order.
std::vector<std::vector<std::string>> rel_groups(const std::vector<DupGroup>& groups, const fs::path& base,
                                                 const std::vector<std::string>& roots) {
  std::map<std::string, std::size_t> walk_pos;
  FinderWalk w(roots);
  while (const WalkEntry* e = w.next()) walk_pos.emplace(e->path(), walk_pos.size());
  std::vector<std::vector<std::string>> out;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const DupGroup& d = groups[g];
    EXPECT_GE(d.files.size(), 2u);
    EXPECT_EQ(d.wasted, (d.files.size() - 1) * d.size);
    if (g) {
      EXPECT_GE(groups[g - 1].wasted, d.wasted);
    }
    std::vector<std::string> rel;
    for (std::size_t i = 0; i < d.files.size(); ++i) {
      const FileEntry& f = d.files[i];
      EXPECT_EQ(f.size, d.size) << f.path;
      EXPECT_EQ(f.name, fs::path(f.path).filename().string());
      if (i) {
        EXPECT_LT(walk_pos.at(d.files[i - 1].path), walk_pos.at(f.path)) << "walk order in group";
      }
      rel.push_back(fs::path(f.path).lexically_relative(base).string());
    }
    std::sort(rel.begin(), rel.end());
    out.push_back(std::move(rel));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One tree for the finder's edge cases.
struct DupTree {
  TempDir dir{"dups"};
  fs::path r = dir.path() / "root";
  DupTree() {
    write_file(r / "a/ten", "0123456789");
    write_file(r / "b/ten-copy", "0123456789");
    write_file(r / "b/ten-other", "9876543210");  // same size, other content
    for (const char* m : {"m/one", "m/two", "n/three"}) write_file(r / m, blob(1 << 20));
    write_file(r / "n/four", blob(1 << 20, 20000));  // differs after the first block
    write_file(r / "t/x20000", blob(20000));
    write_file(r / "t/y20000", blob(20000, 16384));  // equal first block, differs later
    for (int i = 0; i < 5; ++i) write_file(r / ("e/empty" + std::to_string(i)), "");
    write_file(r / "h/.hidden-file", "hidden content");
    write_file(r / "h/visible", "hidden content");
    for (const char* pruned : {".hidden/", "X.app/", "node_modules/", "Library/", "build/"})
      write_file(r / (std::string("p/") + pruned + "ten"), "0123456789");
    write_file(r / "u/unique", "a size of its own");
    write_file(r / "l/hard", "hard linked");
    ::link((r / "l/hard").c_str(), (r / "l/hard2").c_str());
    fs::create_symlink(r / "a/ten", r / "l/soft-ten");
    fs::create_symlink(r / "m", dir.path() / "start-link");
    ::mkfifo((r / "e/fifo").c_str(), 0600);
  }
};

TEST(FindDuplicates, EdgeCasesOverOneTree) {
  ProgressGuard g;
  DupTree t;
  using Groups = std::vector<std::vector<std::string>>;
  // clang-format off
  const Groups all = {
      {"root/a/ten", "root/b/ten-copy"},
      {"root/h/.hidden-file", "root/h/visible"},
      {"root/l/hard", "root/l/hard2"},  // two names of one file are two members
      {"root/m/one", "root/m/two", "root/n/three"},
  };
  // clang-format on
  struct Case {
    const char* name;
    fs::path path;
    Groups want;
  };
  // clang-format off
  const Case cases[] = {
      {"whole tree", t.r, all},
      {"a regular file", t.r / "a/ten", {}},
      {"a build folder", t.r / "p/build", {}},
      {"a hidden folder", t.r / "p/.hidden", {}},
      {"Library", t.r / "p/Library", {}},
      {"only empties and a pipe", t.r / "e", {}},
      {"a start link, walked under its own path", t.dir.path() / "start-link", {{"start-link/one", "start-link/two"}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto got = find_dups_impl(c.path.string());
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(rel_groups(*got, t.dir.path(), {c.path.string()}), c.want) << c.name;
  }
  auto groups = *find_dups_impl(t.r.string());
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].size, 1u << 20);  // largest waste first
  EXPECT_EQ(groups[0].wasted, 2u << 20);
}

TEST(FindDuplicates, SmallFilesAreReadOnceEachAndTheirSizeSetsTheGroup) {
  ProgressGuard g;
  DupTree t;
  CountingReads reads;
  auto groups = find_dups_in_roots({t.r.string()}, reads.fn()).value();
  EXPECT_EQ(reads.of(t.r / "a/ten"), 1);
  EXPECT_EQ(reads.of(t.r / "b/ten-copy"), 1);
  EXPECT_EQ(reads.of(t.r / "b/ten-other"), 1);
  EXPECT_EQ(reads.of(t.r / "u/unique"), 0);  // no other file of its size
  EXPECT_EQ(reads.of(t.r / "l/soft-ten"), 0);
  const auto it = std::find_if(groups.begin(), groups.end(), [](const DupGroup& d) { return d.size == 10; });
  ASSERT_NE(it, groups.end());
  EXPECT_EQ(it->wasted, 10u);
}

TEST(FindDuplicates, ShortReadsNeverMakeCopiesOfDifferentFiles) {
  ProgressGuard g;
  TempDir d{"short"};
  write_file(d.path() / "x/a3000", blob(3000));
  write_file(d.path() / "y/b3000", blob(3000, 2999));  // equal in its first 1000 bytes and more
  write_file(d.path() / "x/c3000", "c" + blob(2999));
  write_file(d.path() / "y/d3000", "c" + blob(2999));
  write_file(d.path() / "x/big", blob(50000));
  write_file(d.path() / "y/big", blob(50000));
  CountingReads reads;
  reads.cap = 1000;
  auto got = rel_groups(find_dups_in_roots({d.str()}, reads.fn()).value(), d.path(), {d.str()});
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"x/big", "y/big"}, {"x/c3000", "y/d3000"}}));
  EXPECT_EQ(reads.of(d.path() / "x/a3000"), 3);  // 1000 bytes at a time until the block is whole
}

TEST(FindDuplicates, BadPathsAreNotFound) {
  TempDir d{"bad"};
  make_dir(d.path() / "x");
  fs::create_symlink(d.path() / "missing", d.path() / "dangling");
  const std::string nul = (d.path() / "x").string() + std::string(1, '\0') + "y";
  for (const std::string& p : {std::string(), (d.path() / "missing").string(), (d.path() / "dangling").string(), nul,
                               std::string("~"), " " + d.str()}) {
    auto got = find_dups_impl(p);
    ASSERT_FALSE(got.has_value()) << p;
    EXPECT_EQ(got.error(), "Path not found: " + p);
  }
}

TEST(FindDuplicates, StopAnswersAnEmptyList) {
  ProgressGuard g;
  DupTree t;
  SCAN_CANCEL = true;
  const std::uint64_t before = SCAN_COUNT.load();
  EXPECT_TRUE(find_dups_impl(t.r.string())->empty());
  EXPECT_EQ(SCAN_COUNT.load(), before);
  SCAN_CANCEL = false;

  // Raised while the whole contents are being read: every reader stops after
  // the read it is in (4 reads of 4096 bytes make a first block).
  CountingReads reads;
  reads.cap = 4096;
  reads.on_stream = [] { SCAN_CANCEL = true; };
  EXPECT_TRUE(find_dups_in_roots({t.r.string()}, reads.fn()).value().empty());
  for (const char* m : {"m/one", "m/two", "n/three", "n/four"}) EXPECT_LE(reads.of(t.r / m), 5) << m;
}

TEST(FindDuplicates, CountsEntriesFirstBlocksAndWholeReads) {
  ProgressGuard g;
  TempDir d{"count"};
  write_file(d.path() / "a", "same");
  write_file(d.path() / "b", "same");
  write_file(d.path() / "c", blob(20000));
  write_file(d.path() / "e", blob(20000));
  write_file(d.path() / "u", "unique size");
  const std::uint64_t before = SCAN_COUNT.load();
  EXPECT_EQ(find_dups_in_roots({d.str()}).value().size(), 2u);
  // 6 entries walked (the folder too), 4 first blocks, 2 whole reads.
  EXPECT_EQ(SCAN_COUNT.load() - before, 12u);
}

TEST(PersonalDuplicates, FolderOrderLabelAndNoSelfCopies) {
  ProgressGuard g;
  TempHome home;
  home.file("Pictures/later", "copy me");
  home.file("Desktop/first", "copy me");
  home.file("Documents/x", "once");
  auto scan = personal_duplicates_impl();
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->root, "Desktop \u00b7 Documents \u00b7 Pictures");
  ASSERT_EQ(scan->groups.size(), 1u);
  EXPECT_EQ(scan->groups[0].files[0].path, (home / "Desktop/first").string());  // Desktop before Pictures
  EXPECT_EQ(scan->groups[0].files[1].path, (home / "Pictures/later").string());

  // A personal folder that is a link into another: its files are met once.
  fs::remove_all(home / "Pictures");
  fs::remove_all(home / "Desktop");
  home.file("Documents/Photos/p1", "photo one");
  home.file("Documents/Photos/p2", "photo two");
  fs::create_symlink(home / "Documents/Photos", home / "Pictures");
  scan = personal_duplicates_impl();
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->root, "Documents \u00b7 Pictures");
  EXPECT_TRUE(scan->groups.empty());
}

// A file whose name is not UTF-8 would be listed under a text that names
// another file ("p\xff.txt" reads as "p\uFFFD.txt"): it is never offered, so
// neither the group nor the Smart Care run that takes its copies can reach
// the unique file whose name that text really is.
TEST(PersonalDuplicates, NamesThatAreNotUtf8AreNeverOffered) {
  ProgressGuard g;
  TempHome home;
  home.file("Desktop/orig.txt", "same");
  home.file("Documents/p\xff.txt", "same");
  auto unique = home.file("Documents/p\xEF\xBF\xBD.txt", "unique");
  home.file("Documents/q.txt", "same");
  auto scan = personal_duplicates_impl();
  ASSERT_TRUE(scan.has_value());
  ASSERT_EQ(scan->groups.size(), 1u);
  ASSERT_EQ(scan->groups[0].files.size(), 2u);
  EXPECT_EQ(scan->groups[0].files[0].path, (home / "Desktop/orig.txt").string());
  EXPECT_EQ(scan->groups[0].files[1].path, (home / "Documents/q.txt").string());
  EXPECT_EQ(read_file(unique), "unique");
  EXPECT_EQ(read_file(home / "Documents/p\xff.txt"), "same");
}

// What could not be read goes to the progress slot beside the groups: a
// personal folder and a folder below that cannot be listed, a file that
// cannot be opened.
TEST(PersonalDuplicates, WhatCouldNotBeReadIsCountedInTheProgressSlot) {
  if (running_as_root()) GTEST_SKIP() << "root reads every folder";
  ProgressGuard g;
  TempHome home;
  home.file("Desktop/first", "copy me");
  home.file("Pictures/later", "copy me");
  home.file("Desktop/Inner/x", "copy me");
  home.file("Music/y", "copy me");
  const auto locked = home.file("Documents/locked", "copy me");
  for (const char* d : {"Desktop/Inner", "Music"}) fs::permissions(home / d, fs::perms::none);
  fs::permissions(locked, fs::perms::none);
  begin_scan();
  auto scan = personal_duplicates_impl();
  ASSERT_TRUE(scan.has_value()) << scan.error();
  ASSERT_EQ(scan->groups.size(), 1u);
  EXPECT_EQ(scan->groups[0].files.size(), 2u);
  const ScanProgress p = scan_progress();
  EXPECT_EQ(p.skipped, 3u);
  EXPECT_EQ(p.skipped_note, "2 folders couldn't be read \u00b7 1 file couldn't be read");
}

// With every personal folder shut the search fails naming each of them.
TEST(PersonalDuplicates, EveryFolderShutNamesThemAll) {
  if (running_as_root()) GTEST_SKIP() << "root reads every folder";
  ProgressGuard g;
  TempHome home;
  const char* folders[] = {"Desktop", "Documents", "Downloads", "Movies", "Music", "Pictures"};
  for (const char* d : folders) home.file(std::string(d) + "/f", "x");
  for (const char* d : folders) fs::permissions(home / d, fs::perms::none);
  const std::string answer = call_text("scan_personal_duplicates");
  for (const char* d : folders) fs::permissions(home / d, fs::perms::owner_all);
  EXPECT_EQ(answer,
            "err Couldn't read ~/Desktop, ~/Documents, ~/Downloads, ~/Movies, ~/Music and ~/Pictures \u2014 Keelbrix "
            "isn't allowed to look inside them.");
}

TEST(PersonalDuplicates, MissingHomeOrFoldersAndStop) {
  ProgressGuard g;
  TempHome home;
  EXPECT_EQ(call_text("scan_personal_duplicates"), "err No standard personal folders were found.");
  home.file("Music/a", "x");
  SCAN_CANCEL = true;
  EXPECT_EQ(call_text("scan_personal_duplicates"), "ok {\"root\":\"Music\",\"groups\":[]}");
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_EQ(call_text("scan_personal_duplicates"), "err Couldn't locate your home folder.");
  env.set("HOME", "/Users/\xFF");
  EXPECT_EQ(call_text("scan_personal_duplicates"), "err Couldn't locate your home folder.");
}

TEST(FindDuplicatesCommand, CompactAnswerAndArgumentErrors) {
  ProgressGuard g;
  TempDir d{"cmd"};
  write_file(d.path() / "one", "abc");
  write_file(d.path() / "two", "abc");
  const std::string ans = call_text("find_duplicates", R"({"path":")" + d.str() + R"("})");
  auto entry = [&](const char* n) {
    return R"({"path":")" + (d.path() / n).string() + R"(","name":")" + n + R"(","size":3})";
  };
  const bool one_first = ans.find("/one") < ans.find("/two");
  const std::string files = one_first ? entry("one") + "," + entry("two") : entry("two") + "," + entry("one");
  EXPECT_EQ(ans, "ok [{\"size\":3,\"wasted\":3,\"files\":[" + files + "]}]");
  EXPECT_EQ(call_text("find_duplicates", R"({"path":"/no/such/place"})"), "err Path not found: /no/such/place");
  EXPECT_EQ(call_text("find_duplicates", "{}").substr(0, 4), "err ");
  EXPECT_NE(call_text("find_duplicates", R"({"path":7})").find("path"), std::string::npos);
}

// Large files are read in ranges on several readers; a difference anywhere
// keeps a file out, and a range that fails, ends early or reads past the
// size leaves its file out as a stream would (a failure counted once per
// file). Five files of one size and first block are hashed (each 64 MiB and
// 4 KiB, two ranges); a pair that alone shares them is compared byte for
// byte (96 MiB and 4 KiB, three ranges), unless a third file of its size
// turns up before the walk is over. Sparse files.
TEST(FindDuplicates, LargeFilesAreComparedRangeByRange) {
  ProgressGuard g;
  TempDir d{"large"};
  constexpr std::uint64_t kFive = (std::uint64_t{64} << 20) + 4096, kPair = (std::uint64_t{96} << 20) + 4096;
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  auto sparse = [&](const std::string& name, std::uint64_t size, std::uint64_t changed_at) {
    const fs::path p = d.path() / name;
    write_file(p, "a head of its own kind");
    fs::resize_file(p, size);
    if (changed_at < size) {
      std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(changed_at));
      f.put('x');
    }
  };
  sparse("five/a", kFive, kFive);
  sparse("five/b", kFive, kFive);
  sparse("five/c", kFive, 1 << 20);    // in the first range, after the first block
  sparse("five/d", kFive, 40 << 20);   // in the second range
  sparse("five/e", kFive, kFive - 1);  // the last byte
  sparse("same/a", kPair, kPair);
  sparse("same/b", kPair, kPair);
  sparse("middle/a", kPair, kPair);
  sparse("middle/b", kPair, 50 * kMiB);  // in the middle range
  sparse("late/a", kPair, kPair);
  sparse("late/b", kPair, kPair);
  sparse("late/z/c", kPair, kPair);
  using Groups = std::vector<std::vector<std::string>>;
  using Fake = std::function<std::optional<ssize_t>(std::uint64_t offset)>;
  struct Case {
    const char* name;
    const char* root;
    const char* faked;  // the file whose reads are faked from an offset on
    Fake reads;
    Groups want;
    std::uint64_t unread;
    std::uint64_t counted;  // entries walked (the folders too), first blocks and whole reads
  };
  auto from = [](std::uint64_t at, ssize_t answer) -> Fake {
    return [=](std::uint64_t offset) -> std::optional<ssize_t> {
      if (offset < at) return std::nullopt;
      if (answer < 0) errno = EIO;
      return answer;
    };
  };
  // clang-format off
  const Case cases[] = {
      {"read whole", "five", "", {}, {{"five/a", "five/b"}}, 0, 16},
      {"the second range fails", "five", "five/b", from(32 * kMiB, -1), {}, 1, 16},
      {"every range fails", "five", "five/b", from(kFirstBlock, -1), {}, 1, 16},
      {"ends early", "five", "five/b", from(48 * kMiB, 0), {}, 0, 16},
      {"grew", "five", "five/b", from(kFive, 1), {}, 0, 16},
      {"a pair read whole", "same", "", {}, {{"same/a", "same/b"}}, 0, 7},
      {"a pair differing in its middle range", "middle", "", {}, {}, 0, 7},
      {"the pair's first fails in its middle range", "same", "same/a", from(40 * kMiB, -1), {}, 1, 7},
      {"every range of the pair's second fails", "same", "same/b", from(kFirstBlock, -1), {}, 1, 7},
      {"the pair's second ends early", "same", "same/b", from(80 * kMiB, 0), {}, 0, 7},
      {"the pair's second grew", "same", "same/b", from(kPair, 1), {}, 0, 7},
      {"a third met late", "late", "", {}, {{"late/a", "late/b", "late/z/c"}}, 0, 11},
  };
  // clang-format on
  for (const Case& c : cases) {
    CountingReads reads;
    const std::string faked = (d.path() / c.faked).string();
    const std::string late = (d.path() / "late/z/c").string();
    // The third file's first block waits until a whole read of another file
    // begins, or a while when none can begin before it (as none must).
    std::mutex mu;
    std::condition_variable cv;
    bool whole_begun = false;
    reads.on_read = [&](const std::string& path, std::uint64_t offset) -> std::optional<ssize_t> {
      if (path == late && offset == 0) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return whole_begun; });
      } else if (offset >= kFirstBlock && path != late) {
        std::lock_guard lock(mu);
        whole_begun = true;
        cv.notify_all();
      }
      return path == faked && c.reads ? c.reads(offset) : std::nullopt;
    };
    begin_scan();
    const std::uint64_t before = SCAN_COUNT.load();
    const fs::path root = d.path() / c.root;
    auto got = find_dups_in_roots({root.string()}, reads.fn());
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(rel_groups(*got, d.path(), {root.string()}), c.want) << c.name;
    EXPECT_EQ(scan_progress().skipped, c.unread) << c.name;
    EXPECT_EQ(SCAN_COUNT.load() - before, c.counted) << c.name;
  }

  // Raised while the ranges are being read, hashed or compared: an empty
  // answer.
  for (const char* root : {"five", "same"}) {
    CountingReads reads;
    reads.on_read = [](const std::string&, std::uint64_t offset) -> std::optional<ssize_t> {
      if (offset >= 32 * kMiB) SCAN_CANCEL = true;
      return std::nullopt;
    };
    EXPECT_TRUE(find_dups_in_roots({(d.path() / root).string()}, reads.fn()).value().empty()) << root;
    SCAN_CANCEL = false;
  }
}

// A file written in place while it is read gives bytes it may no longer
// hold (or never held whole): the status read after its last read sees its
// new times and leaves it out, counted as not read, at every stage that can
// be a file's last read. The write comes through the read seam, right after
// the read that reaches the file's end; the files carry an old modification
// time, as files on a disk mostly do, so the write moves it.
TEST(FindDuplicates, AFileWrittenWhileReadIsLeftOut) {
  ProgressGuard g;
  TempDir d{"rewritten"};
  constexpr std::uint64_t kRanged = (std::uint64_t{64} << 20) + 4096;
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  auto copies = [&](const std::string& folder, int n, std::uint64_t size) {
    for (int i = 0; i < n; ++i) {
      const fs::path p = d.path() / folder / ("f" + std::to_string(i));
      write_file(p, size <= (1u << 20) ? blob(static_cast<std::size_t>(size)) : "a head of its own kind");
      if (size > (1u << 20)) fs::resize_file(p, size);
      fs::last_write_time(p, old_time);
    }
  };
  copies("small", 2, 10);             // the first block is the last read
  copies("pair", 2, 20000);           // compared byte for byte
  copies("three", 3, 20000);          // hashed whole
  copies("ranged", 3, kRanged);       // hashed in ranges
  copies("ranged-pair", 2, kRanged);  // compared in ranges
  using Groups = std::vector<std::vector<std::string>>;
  // clang-format off
  const struct {
    const char* root;
    Groups want;
  } cases[] = {
      {"small", {}},
      {"pair", {}},
      {"three", {{"three/f1", "three/f2"}}},
      {"ranged", {{"ranged/f1", "ranged/f2"}}},
      {"ranged-pair", {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    const fs::path root = d.path() / c.root;
    struct stat target;
    ASSERT_EQ(::stat((root / "f0").c_str(), &target), 0);
    std::atomic<bool> written{false};
    const ReadFn read = [&](int fd, void* buf, std::size_t n, std::uint64_t offset) -> ssize_t {
      const ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(offset));
      struct stat st;
      if (r > 0 && ::fstat(fd, &st) == 0 && st.st_ino == target.st_ino &&
          offset + static_cast<std::uint64_t>(r) == static_cast<std::uint64_t>(target.st_size) &&
          !written.exchange(true)) {
        std::fstream f(root / "f0", std::ios::in | std::ios::out | std::ios::binary);
        f.put('!');
      }
      return r;
    };
    begin_scan();
    auto got = find_dups_in_roots({root.string()}, read);
    ASSERT_TRUE(got.has_value()) << c.root;
    EXPECT_TRUE(written.load()) << c.root;
    EXPECT_EQ(rel_groups(*got, d.path(), {root.string()}), c.want) << c.root;
    EXPECT_EQ(scan_progress().skipped, 1u) << c.root;
  }
}

// Under a low limit of open descriptors (`ulimit -n 24`, or a few more with
// several walking threads) the search finds what it finds without one and
// calls no folder or file unreadable.
TEST(FindDuplicates, AFewDescriptorsFindTheSameGroups) {
  ProgressGuard g;
  TempDir d{"few"};
  for (int chain = 0; chain < 8; ++chain) {
    fs::path folder = d.path() / ("c" + std::to_string(chain));
    for (int depth = 0; depth < 24; ++depth) {
      folder /= "d" + std::to_string(depth);
      write_file(folder / "small", "level " + std::to_string(depth));
      write_file(folder / "big", blob(20000 + static_cast<std::size_t>(depth)));
      make_dir(folder / "side");
    }
  }
  const auto whole = find_dups_in_roots({d.str()}).value();
  ASSERT_EQ(whole.size(), 48u);
  const auto want = rel_groups(whole, d.path(), {d.str()});
  for (std::uint64_t n : {24, 40, 64}) {
    begin_scan();
    std::expected<std::vector<DupGroup>, std::string> few;
    {
      OpenFileLimit limit(n);
      few = find_dups_in_roots({d.str()});
    }
    ASSERT_TRUE(few.has_value()) << few.error();
    EXPECT_EQ(rel_groups(*few, d.path(), {d.str()}), want) << n;
    EXPECT_EQ(scan_progress().skipped, 0u) << n;
  }
}

}  // namespace
}  // namespace kb
