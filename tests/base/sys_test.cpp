#include "base/sys.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "support/fixtures.h"

namespace kb {
namespace {

using test::TempDir;

// The errno of a failed call; 0 when it succeeded.
template <class R>
int err(const R& r) {
  return r ? 0 : r.error();
}

// A writer child rewrites a large file over and over with two contents; it
// is killed at random moments, and what is at the path must each time be
// one whole content, never a mix or a cut.
TEST(SysWriteFileAtomic, AKilledWriterNeverLeavesATornFile) {
  TempDir dir("atomic");
  const std::string path = dir.str() + "/state.json";
  const std::string a(1 << 21, 'a'), b((1 << 21) + 4096, 'b');
  ASSERT_TRUE(sys::write_file_atomic(path, a));

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  for (int round = 0; round < 25; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 0;; ++i) (void)sys::write_file_atomic(path, i % 2 ? a : b);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    auto text = sys::read_file(path);
    ASSERT_TRUE(text) << "round " << round << ": errno " << text.error();
    EXPECT_TRUE(*text == a || *text == b) << "round " << round << ": torn file of " << text->size() << " bytes";
  }
}

TEST(SysWriteFileAtomic, KeepsTheOldFileAsToldAndLeavesNoTemporaryFile) {
  TempDir dir("atomic");
  const std::string path = dir.str() + "/list.json";
  const std::string kept = path + ".unreadable";
  ASSERT_TRUE(sys::write_file_atomic(path, "old"));
  ASSERT_TRUE(sys::write_file_atomic(path, "new", &kept));
  EXPECT_EQ(sys::read_file(path).value_or("?"), "new");
  EXPECT_EQ(sys::read_file(kept).value_or("?"), "old");

  EXPECT_EQ(err(sys::write_file_atomic(dir.str() + "/missing/x.json", "t")), ENOENT);
  auto names = sys::list_dir(dir.str());
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 2u);  // the file and the kept one, no temporary file
}

TEST(SysRemoveStaleTemps, OnlyWhatWritersThatAreGoneLeft) {
  TempDir dir("stale");
  const std::string d = dir.str();
  const std::string dead = std::to_string(test::dead_pid()), live = std::to_string(::getppid()),
                    self = std::to_string(::getpid());
  TempDir outside("outside");
  const std::string target = test::write_file(outside.path() / "kept", "x").string();
  struct Case {
    std::string name;
    enum { file, folder, folder_with_folder, link } kind;
    bool swept;
  } cases[] = {
      {"p" + dead + "-x", Case::file, true},
      {"p" + dead + "_x.db", Case::file, true},
      {"p" + dead + "_Ab12", Case::folder, true},
      {"p" + dead + "_deep", Case::folder_with_folder, false},
      {"p" + dead + "-link", Case::link, false},
      {"p" + live + "-x", Case::file, false},
      {"p" + self + "-x", Case::file, false},
      {"p" + dead, Case::file, false},        // nothing after the pid
      {"p" + dead + "-", Case::file, false},  // nothing after the separator
      {"p" + dead + ".jpg", Case::file, false},
      {"pAb" + dead + "-x", Case::file, false},
      {"q" + dead + "-x", Case::file, false},
      {"p0-x", Case::file, false},
      {"p99999999999-x", Case::file, false},
  };
  for (const auto& c : cases) {
    const std::string path = d + "/" + c.name;
    switch (c.kind) {
      case Case::file: test::write_file(path, "t"); break;
      case Case::folder:
        test::write_file(path + "/TCC.db", "t");
        ASSERT_EQ(::symlink(target.c_str(), (path + "/to-outside").c_str()), 0);
        break;
      case Case::folder_with_folder: test::write_file(path + "/sub/f", "t"); break;
      case Case::link: ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); break;
    }
  }
  EXPECT_EQ(sys::remove_stale_temps_in(d, "p"), 3u);
  for (const auto& c : cases) EXPECT_EQ(sys::exists(d + "/" + c.name, false), !c.swept) << c.name;
  EXPECT_EQ(test::read_file(target), "x");  // the link in a swept folder went, not what it names

  // The pid after a mark: a varying part comes first.
  for (const std::string& n : {".R-17.html.tmp-" + dead + "-0", ".R-18.html.tmp-" + live + "-0", ".R-" + dead + "-0"})
    test::write_file(d + "/" + n, "t");
  EXPECT_EQ(sys::remove_stale_temps_in(d, ".R-", ".tmp-"), 1u);
  EXPECT_FALSE(sys::exists(d + "/.R-17.html.tmp-" + dead + "-0"));
  EXPECT_TRUE(sys::exists(d + "/.R-18.html.tmp-" + live + "-0"));
  EXPECT_TRUE(sys::exists(d + "/.R-" + dead + "-0"));

  // write_file_atomic's own names.
  test::write_file(d + "/.state.json.tmp-" + dead + "-7", "t");
  test::write_file(d + "/.state.json.tmp-" + live + "-7", "t");
  EXPECT_EQ(sys::remove_stale_temps(d + "/state.json"), 1u);
  EXPECT_TRUE(sys::exists(d + "/.state.json.tmp-" + live + "-7"));
  EXPECT_EQ(sys::remove_stale_temps_in(d + "/missing", "p"), 0u);
}

TEST(SysListDir, KeepsNamesThatAreNotUtf8AndResolvesTypes) {
  TempDir dir("names");
  const std::string d = dir.str();
  const std::string bad_file = "\xff\xfe.bin", bad_folder = "caf\xc3(";
  test::write_file(d + "/" + bad_file, "x");
  test::make_dir(d + "/" + bad_folder);
  ASSERT_EQ(::symlink(bad_folder.c_str(), (d + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((d + "/pipe").c_str(), 0600), 0);

  auto entries = sys::list_dir(d);
  ASSERT_TRUE(entries);
  std::map<std::string, sys::FileType> got;
  for (const auto& e : *entries) got[e.name] = e.type;
  const std::map<std::string, sys::FileType> want = {
      {bad_file, sys::FileType::regular},
      {bad_folder, sys::FileType::directory},
      {"link", sys::FileType::symlink},
      {"pipe", sys::FileType::other},
  };
  EXPECT_EQ(got, want);

  EXPECT_EQ(err(sys::list_dir(d + "/nothing")), ENOENT);
  EXPECT_EQ(err(sys::list_dir(d + "/" + bad_file)), ENOTDIR);
  EXPECT_TRUE(sys::list_dir(d + "/link"));  // the folder a link names is followed
}

TEST(SysReadFile, RegularFilesOnlyReadToTheirEnd) {
  TempDir dir("read");
  const std::string d = dir.str();
  ASSERT_EQ(::mkfifo((d + "/pipe").c_str(), 0600), 0);
  test::write_file(d + "/big", std::string(5000, 'x'));

  // No writer holds the pipe: a blocking open or read would hang here.
  EXPECT_EQ(err(sys::read_file(d + "/pipe")), EINVAL);
  EXPECT_EQ(err(sys::read_file(d)), EISDIR);
  EXPECT_EQ(err(sys::read_file(d + "/none")), ENOENT);
  EXPECT_EQ(err(sys::read_file(d + "/big", 4999)), EFBIG);
  EXPECT_EQ(sys::read_file(d + "/big", 5000).value_or("").size(), 5000u);

  // The system gives a size of 0 for this file; its content is there anyway.
  auto status = sys::read_file("/proc/self/status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_NE(status->find("Pid:"), std::string::npos);
}

TEST(SysMakeDirs, MakesEveryMissingFolderAndTakesOneThatIsThere) {
  TempDir dir("dirs");
  const std::string deep = dir.str() + "/a/b/c";
  ASSERT_TRUE(sys::make_dirs(deep));
  EXPECT_TRUE(sys::is_dir(deep));
  EXPECT_TRUE(sys::make_dirs(deep));
  test::write_file(dir.str() + "/file", "x");
  EXPECT_EQ(err(sys::make_dirs(dir.str() + "/file/sub")), ENOTDIR);
  EXPECT_EQ(err(sys::make_dirs(dir.str() + "/file")), EEXIST);
}

}  // namespace
}  // namespace kb
