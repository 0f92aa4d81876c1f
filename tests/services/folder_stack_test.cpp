#include "services/folder_stack.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace kb {
namespace {

namespace fs = std::filesystem;

// How many descriptors the process holds.
std::size_t descriptors_held() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Reads the innermost folder's names until `stop` (included) or the end.
std::set<std::string> read_until(FolderStack& s, const std::string& stop = "") {
  std::set<std::string> seen;
  const char* name;
  sys::FileType type;
  for (auto more = s.next(name, type); more && *more; more = s.next(name, type)) {
    seen.insert(name);
    if (name == stop) break;
  }
  return seen;
}

// Down a chain a/b/c/... holding one descriptor, then back up: each folder
// keeps the rest of its listing while it holds none, and takes its
// descriptor again through ".." of the folder below it.
TEST(FolderStack, DeepChainWithOneDescriptorKeepsEveryListing) {
  for (auto listing : {FolderStack::Listing::streamed, FolderStack::Listing::whole}) {
    test::TempDir d;
    const std::vector<std::string> chain = {"a", "b", "c", "d", "e"};
    fs::path p = d.path();
    for (const auto& n : chain) {
      p /= n;
      for (const char* f : {"f1", "f2", "f3"}) test::write_file(p / f, "x");
    }
    const std::size_t before = descriptors_held();
    FolderStack s(listing, 1);
    ASSERT_TRUE(s.push(AT_FDCWD, (d.path() / "a").c_str(), /*follow=*/false));
    std::vector<std::set<std::string>> seen(chain.size());
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      seen[i] = read_until(s, chain[i + 1]);
      ASSERT_TRUE(s.push(s.top_fd(), chain[i + 1].c_str(), /*follow=*/false));
      EXPECT_EQ(descriptors_held(), before + 1) << "depth " << i + 1;
    }
    for (std::size_t i = chain.size(); i-- > 0;) {
      auto rest = read_until(s);
      seen[i].insert(rest.begin(), rest.end());
      EXPECT_TRUE(s.pop());
      if (i > 0) {
        EXPECT_GE(s.top_fd(), 0) << "depth " << i - 1;
      }
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
      std::set<std::string> want = {"f1", "f2", "f3"};
      if (i + 1 < chain.size()) want.insert(chain[i + 1]);
      EXPECT_EQ(seen[i], want) << "depth " << i;
    }
    EXPECT_EQ(descriptors_held(), before);
  }
}

// The ".." of a folder moved elsewhere while open leads to another folder:
// the folder above it is opened again by its path, and only while it is the
// same folder; when another folder stands there, the folder is lost and says
// why.
TEST(FolderStack, ReopenedByPathOnlyWhileTheSameFolder) {
  for (bool replaced : {false, true}) {
    test::TempDir d;
    const fs::path a = d.path() / "a";
    test::write_file(a / "f1", "x");
    test::write_file(a / "f2", "x");
    test::make_dir(a / "b");
    FolderStack s(FolderStack::Listing::streamed, 1);
    ASSERT_TRUE(s.push(AT_FDCWD, a.c_str(), /*follow=*/false));
    auto seen = read_until(s, "b");
    ASSERT_TRUE(s.push(s.top_fd(), "b", /*follow=*/false));  // a gives its descriptor back
    fs::rename(a / "b", d.path() / "b-moved");
    if (replaced) {
      fs::rename(a, d.path() / "a-old");
      test::make_dir(a);
    }
    auto up = s.pop();
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error(), ESTALE);
    auto again = s.reopen_top(AT_FDCWD, a.c_str(), kReopenOuterFolder);
    const char* name;
    sys::FileType type;
    if (replaced) {
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), ESTALE);
      auto more = s.next(name, type);
      ASSERT_FALSE(more);
      EXPECT_EQ(more.error(), ESTALE);
    } else {
      ASSERT_TRUE(again);
      auto rest = read_until(s);
      seen.insert(rest.begin(), rest.end());
      EXPECT_EQ(seen, (std::set<std::string>{"b", "f1", "f2"}));
    }
  }
}

// Opened again down from the top by name: a folder found gone went with
// what was below it, and the stack ends above it.
TEST(FolderStack, ReopenedDownByNameCutAtAFolderGone) {
  for (bool b_gone : {false, true}) {
    test::TempDir d;
    test::make_dir(d.path() / "a/b/c");
    const int root = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(root, 0);
    const std::vector<std::string> names = {"a", "b", "c"};
    FolderStack s(FolderStack::Listing::whole, 1);
    for (const auto& n : names) {
      struct stat st;
      ASSERT_EQ(::fstatat(s.empty() ? root : s.top_fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
      ASSERT_TRUE(s.push(s.empty() ? root : s.top_fd(), n.c_str(), st.st_dev, st.st_ino, kReopenOuterFolder));
    }
    fs::rename(d.path() / "a/b/c", d.path() / "c-moved");
    if (b_gone) fs::remove(d.path() / "a/b");
    auto up = s.pop();
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error(), ESTALE);
    ASSERT_TRUE(s.reopen_down(
        root, [&](std::size_t i) { return names[i].c_str(); }, kReopenOuterFolder));
    EXPECT_EQ(s.size(), b_gone ? 1u : 2u);
    struct stat top, want;
    ASSERT_EQ(::fstat(s.top_fd(), &top), 0);
    ASSERT_EQ(::stat((d.path() / (b_gone ? "a" : "a/b")).c_str(), &want), 0);
    EXPECT_EQ(top.st_ino, want.st_ino);
    ::close(root);
  }
}

// The threads of a pool fit in half the descriptor limit, never below one;
// a push with none to give back waits for a descriptor given back meanwhile.
TEST(FolderStack, ThreadsAndPushesWithinTheDescriptorLimit) {
  {
    test::OpenFileLimit limit(24);
    EXPECT_EQ(threads_for_descriptors(8, 8), 1u);
    EXPECT_EQ(threads_for_descriptors(8, 4), 3u);
  }
  {
    test::OpenFileLimit limit(1024);
    EXPECT_EQ(threads_for_descriptors(8, 8), 8u);
    EXPECT_EQ(threads_for_descriptors(0, 8), 1u);
  }
  int calls = 0;
  auto fd = open_when_descriptors_free([&]() -> sys::Result<UniqueFd> {
    if (++calls < 3) return std::unexpected(EMFILE);
    return sys::open_dir_at(AT_FDCWD, "/");
  });
  EXPECT_TRUE(fd);
  EXPECT_EQ(calls, 3);
  calls = 0;
  EXPECT_EQ(open_when_descriptors_free([&]() -> sys::Result<UniqueFd> {
              ++calls;
              return std::unexpected(EACCES);
            }).error(),
            EACCES);
  EXPECT_EQ(calls, 1);  // only a want of descriptors is waited out
}

}  // namespace
}  // namespace kb
