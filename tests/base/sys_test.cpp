#include "base/sys.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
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
  // clang-format off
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
  // clang-format on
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
  // clang-format off
  const std::map<std::string, sys::FileType> want = {
      {bad_file, sys::FileType::regular},
      {bad_folder, sys::FileType::directory},
      {"link", sys::FileType::symlink},
      {"pipe", sys::FileType::other},
  };
  // clang-format on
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

  // The same opening for a head or a part at an offset; a link is taken
  // only when told.
  std::filesystem::create_symlink(d + "/big", d + "/link");
  EXPECT_EQ(err(sys::open_regular(d + "/link", /*follow=*/false)), ELOOP);
  EXPECT_EQ(err(sys::open_regular(d + "/pipe")), EINVAL);
  auto fd = sys::open_regular(d + "/link");
  ASSERT_TRUE(fd);
  EXPECT_EQ(sys::read_head(fd->get(), 10).value_or(""), std::string(10, 'x'));
  char tail[16];
  EXPECT_EQ(sys::read_at(fd->get(), tail, sizeof tail, 4990).value_or(0), 10u);
  std::string whole = "left over";
  ASSERT_TRUE(sys::read_whole(fd->get(), whole));
  EXPECT_EQ(whole, std::string(5000, 'x'));

  // The system gives a size of 0 for this file; its content is there anyway.
  auto status = sys::read_file("/proc/self/status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_NE(status->find("Pid:"), std::string::npos);
}

// A NUL byte cuts a path short for the system: "<d>/f\0/none" would reach
// <d>/f. Every call given a path refuses it instead, file and folder there.
TEST(SysPaths, ANulByteIsRefused) {
  TempDir dir("nul");
  const std::string d = dir.str();
  test::write_file(d + "/f", "1");
  const std::string cut = d + "/f" + std::string("\0/none", 6);
  const std::string folder_cut = d + std::string("\0x", 2);
  EXPECT_EQ(err(sys::stat(cut, true)), EINVAL);
  EXPECT_EQ(err(sys::stat(cut, false)), EINVAL);
  EXPECT_FALSE(sys::exists(cut));
  EXPECT_FALSE(sys::is_dir(folder_cut));
  EXPECT_EQ(err(sys::list_dir(folder_cut)), EINVAL);
  EXPECT_EQ(err(sys::read_file(cut)), EINVAL);
  EXPECT_EQ(err(sys::open(cut, O_RDONLY)), EINVAL);
  EXPECT_EQ(sys::unopenable_dir(folder_cut), EINVAL);
  EXPECT_EQ(err(sys::append_file(cut, "x")), EINVAL);
  EXPECT_EQ(err(sys::write_file_atomic(cut, "x")), EINVAL);
  EXPECT_EQ(err(sys::remove_file(cut)), EINVAL);
  EXPECT_EQ(err(sys::lock_file(cut, 0)), EINVAL);
  EXPECT_EQ(err(sys::make_dirs(folder_cut + "/y")), EINVAL);
  EXPECT_EQ(err(sys::canonical_path(cut)), EINVAL);
  std::string last;
  EXPECT_EQ(err(sys::open_parent_nofollow(cut, last)), EINVAL);
  EXPECT_EQ(err(sys::rename_noreplace(cut, d + "/g")), EINVAL);
  EXPECT_EQ(err(sys::rename_noreplace(d + "/f", d + "/g" + std::string("\0", 1))), EINVAL);
  EXPECT_EQ(sys::remove_stale_temps_in(folder_cut, "f"), 0u);
  EXPECT_EQ(test::read_file(d + "/f"), "1");
  EXPECT_FALSE(std::filesystem::exists(d + "/g"));
}

// The temporary makers name with the pid in the form the sweep knows: what
// they made stays while this process runs.
TEST(SysTemp, FreshNamesWithThePid) {
  TempDir dir("temp");
  const std::string d = dir.str();
  const std::string pid = std::to_string(::getpid());
  auto a = sys::make_temp_file(d, "stage-", ".jpg", 0644);
  auto b = sys::make_temp_file(d, "stage-", ".jpg");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path, b->path);
  const std::string name = std::filesystem::path(a->path).filename().string();
  EXPECT_TRUE(name.starts_with("stage-" + pid + "-") && name.ends_with(".jpg")) << name;
  EXPECT_EQ(name.size(), std::string("stage-").size() + pid.size() + 1 + 6 + 4);
  EXPECT_EQ(sys::stat(a->path, false)->st_mode & 07777, 0644u);
  EXPECT_EQ(sys::stat(b->path, false)->st_mode & 07777, 0600u);
  ASSERT_TRUE(sys::write_all(a->fd.get(), "x"));
  EXPECT_EQ(test::read_file(a->path), "x");

  auto folder = sys::make_temp_dir(d, "kbx_", '_');
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(std::filesystem::path(*folder).filename().string().starts_with("kbx_" + pid + "_")) << *folder;
  EXPECT_EQ(sys::stat(*folder, false)->st_mode & 07777, 0700u);
  EXPECT_EQ(sys::remove_stale_temps_in(d, "stage-") + sys::remove_stale_temps_in(d, "kbx_"), 0u);
  EXPECT_TRUE(sys::remove_dir(*folder));
  EXPECT_EQ(err(sys::remove_dir(*folder)), ENOENT);
  EXPECT_EQ(err(sys::make_temp_file(d + "/none", "stage-")), ENOENT);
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

// A no-follow open of a folder refuses a link there: ENOTDIR where the
// folder check comes first (Linux), ELOOP elsewhere.
bool refused_link(int e) { return e == ENOTDIR || e == ELOOP; }

// The descriptor-relative calls never follow a link in the name they are
// given unless told to, and each failure carries its errno.
TEST(SysAt, LinksAreNotFollowedUnlessTold) {
  TempDir dir("at");
  const std::string d = dir.str();
  test::write_file(d + "/sub/f", "xy");
  ASSERT_EQ(::symlink("sub", (d + "/link").c_str()), 0);
  auto top = sys::open_dir_at(AT_FDCWD, d.c_str());
  ASSERT_TRUE(top);
  const int at = top->get();

  auto link_st = sys::stat_at(at, "link");
  ASSERT_TRUE(link_st);
  EXPECT_TRUE(S_ISLNK(link_st->st_mode));
  auto target_st = sys::stat_at(at, "link", /*follow=*/true);
  ASSERT_TRUE(target_st);
  EXPECT_TRUE(S_ISDIR(target_st->st_mode));

  EXPECT_TRUE(refused_link(err(sys::open_dir_at(at, "link"))));
  EXPECT_EQ(err(sys::open_dir_at(at, "link", /*follow=*/true)), 0);
  EXPECT_TRUE(refused_link(err(sys::open_dir_path_at(at, "link"))));
  EXPECT_EQ(err(sys::open_dir_at(at, "sub/f")), ENOTDIR);
  auto sub = sys::open_dir_path_at(at, "sub");
  ASSERT_TRUE(sub);
  auto f = sys::stat_at(sub->get(), "f");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->st_size, 2);

  EXPECT_EQ(err(sys::remove_dir_at(at, "sub")), ENOTEMPTY);
  EXPECT_EQ(err(sys::unlink_at(at, "sub")), EISDIR);
  EXPECT_EQ(err(sys::unlink_at(at, "link")), 0);  // the link itself goes
  EXPECT_TRUE(sys::is_regular(d + "/sub/f"));
  EXPECT_EQ(err(sys::unlink_at(sub->get(), "f")), 0);
  EXPECT_EQ(err(sys::remove_dir_at(at, "sub")), 0);
  EXPECT_EQ(err(sys::stat_at(at, "sub")), ENOENT);
}

TEST(SysOpenParentNofollow, Cases) {
  TempDir dir("parent");
  const std::string d = sys::canonical_path(dir.str()).value();
  test::write_file(d + "/a/b/c", "x");
  ASSERT_EQ(::symlink("a", (d + "/alias").c_str()), 0);
  // clang-format off
  struct Case {
    std::string path;
    int want;
    std::string last;
  } cases[] = {
      {d + "/a/b/c", 0, "c"},  {d + "/a/b/", 0, "b"},        {"", EINVAL, ""},
      {"a/b", EINVAL, ""},     {"/", EINVAL, ""},             {d + "/a/../a/b", EINVAL, ""},
      {d + "/a/b/..", EINVAL, ""}, {d + "/alias/b/c", ELOOP, ""} /* a refused link */, {d + "/missing/x", ENOENT, ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::string last;
    auto fd = sys::open_parent_nofollow(c.path, last);
    if (c.want == ELOOP) {
      EXPECT_TRUE(refused_link(err(fd))) << c.path;
    } else {
      EXPECT_EQ(err(fd), c.want) << c.path;
    }
    if (!fd) continue;
    EXPECT_EQ(last, c.last) << c.path;
    EXPECT_TRUE(sys::stat_at(fd->get(), last.c_str())) << c.path;
  }
}

// An exclusive rename never replaces what is at the target, a dangling link
// included, and leaves both names as they were.
TEST(SysRenameNoreplace, NeverReplaces) {
  TempDir dir("rename");
  const std::string d = dir.str();
  test::write_file(d + "/from", "new");
  test::write_file(d + "/file", "old");
  ASSERT_EQ(::symlink("nowhere", (d + "/dangling").c_str()), 0);
  for (const char* taken : {"file", "dangling"}) {
    EXPECT_EQ(err(sys::rename_noreplace(d + "/from", d + "/" + taken)), EEXIST) << taken;
    EXPECT_EQ(sys::read_file(d + "/from").value_or(""), "new") << taken;
  }
  EXPECT_EQ(sys::read_file(d + "/file").value_or(""), "old");
  EXPECT_EQ(err(sys::rename_noreplace(d + "/missing", d + "/free")), ENOENT);
  EXPECT_EQ(err(sys::rename_noreplace(d + "/from", d + "/free")), 0);
  EXPECT_EQ(sys::read_file(d + "/free").value_or(""), "new");
  EXPECT_FALSE(sys::exists(d + "/from", false));
}

// One reader lists folder after folder, listings many times larger than its
// buffer included, each name once with its type, "." and ".." left out.
TEST(SysDirReader, ListsFolderAfterFolderWithOneBuffer) {
  TempDir dir("reader");
  const std::string d = dir.str();
  std::set<std::string> big;
  for (int i = 0; i < 1500; ++i) {
    std::string name = std::string(60, 'n') + std::to_string(i);
    test::write_file(d + "/big/" + name, "");
    big.insert(name);
  }
  test::write_file(d + "/small/f", "");
  ASSERT_EQ(::mkdir((d + "/small/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("f", (d + "/small/l").c_str()), 0);

  sys::DirReader reader;
  auto list = [&](const std::string& folder) {
    std::map<std::string, sys::FileType> out;
    auto fd = sys::open_dir_at(AT_FDCWD, folder.c_str());
    EXPECT_TRUE(fd);
    if (!fd) return out;
    EXPECT_TRUE(reader.start(fd->get()));
    const char* name;
    sys::FileType type;
    for (;;) {
      auto more = reader.next(name, type);
      EXPECT_TRUE(more);
      if (!more || !*more) break;
      EXPECT_TRUE(out.emplace(name, type).second) << name;
    }
    reader.stop();
    return out;
  };
  for (int round = 0; round < 2; ++round) {
    auto got = list(d + "/big");
    std::set<std::string> names;
    for (const auto& [n, t] : got) names.insert(n);
    EXPECT_EQ(names, big) << round;
    auto small = list(d + "/small");
    ASSERT_EQ(small.size(), 3u) << round;
    for (const auto& [n, want] : {std::pair{"f", sys::FileType::regular}, std::pair{"sub", sys::FileType::directory},
                                  std::pair{"l", sys::FileType::symlink}}) {
      const auto t = small.at(n);
      EXPECT_TRUE(t == want || t == sys::FileType::unknown) << n;
    }
  }
}

// Opening again what was met before: the identity must match, the type must
// be the one asked for, a link at the name is followed only when told, and
// a mount root is refused only when told.
TEST(SysOpenSameAt, EachStrictness) {
  TempDir dir("same");
  const std::string d = dir.str();
  test::write_file(d + "/file", "x");
  ASSERT_EQ(::mkdir((d + "/dir").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((d + "/old").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("dir", (d + "/link-dir").c_str()), 0);
  ASSERT_EQ(::symlink("file", (d + "/link-file").c_str()), 0);
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0644), 0);
  const auto id = [&](const std::string& path) { return sys::stat(path, /*follow=*/false).value(); };
  const struct stat dir_st = id(d + "/dir"), file_st = id(d + "/file"), fifo_st = id(d + "/fifo");
  const struct stat old_st = id(d + "/old"), root_st = id("/");
  // "old" is replaced by another folder under the same name.
  ASSERT_EQ(::rename((d + "/dir").c_str(), (d + "/moved").c_str()), 0);
  ASSERT_EQ(::rename((d + "/old").c_str(), (d + "/dir").c_str()), 0);
  ASSERT_EQ(::rename((d + "/moved").c_str(), (d + "/old").c_str()), 0);
  auto top = sys::open_dir_at(AT_FDCWD, d.c_str());
  ASSERT_TRUE(top);
  const int at = top->get();
  const std::string file_path = d + "/file";

  constexpr sys::Reopen kFollow{sys::FileType::directory, /*follow=*/true};
  constexpr sys::Reopen kOwn{sys::FileType::directory, /*follow=*/false, /*refuse_mount_root=*/true};
  constexpr sys::Reopen kFile{sys::FileType::regular};
  constexpr int kLink = -1;  // a refused link (ENOTDIR or ELOOP)
  struct Case {
    int at;
    const char* name;
    const struct stat& was;
    sys::Reopen how;
    int want;
  } cases[] = {
      {at, "old", dir_st, kFollow, 0},
      {at, "old", dir_st, kOwn, 0},
      {at, "dir", dir_st, kFollow, ESTALE},  // another folder there now
      {at, "dir", old_st, kOwn, 0},
      {at, "link-dir", old_st, kFollow, 0},
      {at, "link-dir", old_st, kOwn, kLink},
      {at, "file", file_st, kFile, 0},
      {at, "file", dir_st, kFile, ESTALE},
      {at, "link-file", file_st, kFile, ELOOP},
      {at, "old", dir_st, kFile, EISDIR},
      {at, "fifo", fifo_st, kFile, EINVAL},  // answers at once
      {at, "file", file_st, kFollow, ENOTDIR},
      {at, "missing", file_st, kFile, ENOENT},
      {AT_FDCWD, file_path.c_str(), file_st, kFile, 0},
      {AT_FDCWD, "/", root_st, kFollow, 0},
  };
  for (const auto& c : cases) {
    auto fd = sys::open_same_at(c.at, c.name, c.was.st_dev, c.was.st_ino, c.how);
    if (c.want == kLink) {
      EXPECT_TRUE(refused_link(err(fd))) << c.name;
    } else {
      EXPECT_EQ(err(fd), c.want) << c.name;
    }
  }
#if defined(__linux__)
  // "/" is the root of a mount wherever the system can say so.
  EXPECT_EQ(err(sys::open_same_at(AT_FDCWD, "/", root_st.st_dev, root_st.st_ino, kOwn)), ESTALE);
#endif
}

TEST(SysFolderId, IdentityAndMountRoot) {
  TempDir dir("id");
  auto fd = sys::open_dir_at(AT_FDCWD, dir.str().c_str());
  ASSERT_TRUE(fd);
  auto id = sys::folder_id(fd->get());
  auto st = sys::stat(dir.str(), false);
  ASSERT_TRUE(id && st);
  EXPECT_EQ(id->dev, st->st_dev);
  EXPECT_EQ(id->ino, st->st_ino);
  EXPECT_FALSE(id->mount_root);
#if defined(__linux__)
  // "/" is the root of a mount wherever the system can say so.
  auto root = sys::open_dir_at(AT_FDCWD, "/");
  ASSERT_TRUE(root);
  auto rid = sys::folder_id(root->get());
  ASSERT_TRUE(rid);
  EXPECT_TRUE(rid->mount_root);
#endif
}

}  // namespace
}  // namespace kb
