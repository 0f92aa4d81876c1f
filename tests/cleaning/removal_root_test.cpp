// Needs root: fixtures owned by another user.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "cleaning/removal.h"
#include "performance/smart_care.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

TEST(RemovalOwnership, OtherUsersEntriesStayPut) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give a file away";
  TempHome home;
  auto file = home.file("Library/Caches/theirs.bin", "1234");
  auto dir = home.dir("Library/Caches/theirs");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  auto [removed, freed] = delete_paths_core({file.string(), dir.string()}).value();
  EXPECT_EQ(removed, 0u);
  EXPECT_EQ(freed, 0u);
  EXPECT_EQ(move_to_trash_core({file.string(), dir.string()}), 0u);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(dir));
}

// A volume mounted below a folder being removed, or at the place of the
// entry itself, is another file system: neither delete_paths nor the Smart
// Care run reaches into it, the folder holding it stays, and none of its
// bytes count as freed.
TEST(RemovalMounts, NothingIsRemovedAcrossAMount) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to mount a file system";
  struct Mount {
    const char* name;
    std::function<ScopedMount(const fs::path& source, const fs::path& at)> make;
  };
  // clang-format off
  const Mount mounts[] = {
      {"tmpfs", [](const fs::path&, const fs::path& at) { return ScopedMount::tmpfs(at); }},
      {"bind", [](const fs::path& source, const fs::path& at) { return ScopedMount::bind(source, at); }},
  };
  // clang-format on
  struct Call {
    const char* name;
    std::function<std::uint64_t(const std::string& folder)> freed;  // bytes the call says it freed
  };
  // clang-format off
  const Call calls[] = {
      {"delete_paths",
       [](const std::string& folder) -> std::uint64_t {
         // Nothing went at all: the answer says so, never [0,0].
         auto r = delete_paths_core({folder});
         if (!r) {
           EXPECT_EQ(r.error(), "Couldn't remove ~/Library/Caches/app2.");
           return 0;
         }
         EXPECT_EQ(r->first, 0u);
         EXPECT_GT(r->second, 0u);
         return r->second;
       }},
      {"run_smart_care",
       [](const std::string&) {
         auto r = smart_care_run_impl({}).value();
         EXPECT_EQ(r.deleted, 0u);
         EXPECT_EQ(r.failed, 1u);
         return r.freed;
       }},
  };
  // clang-format on
  const char* const places[] = {"Library/Caches/app2/mnt", "Library/Caches/app2"};  // below the entry, at it
  for (const auto& m : mounts)
    for (const auto& c : calls)
      for (const char* place : places) {
        SCOPED_TRACE(std::string(m.name) + " / " + c.name + " / " + place);
        TempHome home;
        TempDir volume("volume");
        ProgressGuard progress;
        home.file("Library/Caches/app2/cache.bin", "1234");
        auto mount = m.make(volume.path(), home / place);
        if (!mount.ok()) GTEST_SKIP() << "mount refused here: " << mount.why();
        write_file(home / place / "data/big.bin", std::string(100, 'v'));
        const std::uint64_t freed = c.freed((home / "Library/Caches/app2").string());
        EXPECT_EQ(read_file(home / place / "data/big.bin"), std::string(100, 'v'));
        EXPECT_LE(freed, 4u);
        EXPECT_TRUE(fs::exists(home / place));
      }
}

// Holds the calling thread to its first processor while it lives, so that
// a removal it starts has one worker.
class OneProcessor {
 public:
  OneProcessor() {
    ::sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &saved_)) {
        CPU_SET(c, &one);
        break;
      }
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~OneProcessor() { ::sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

// The same deep in a wide tree, removed by one worker or shared out among
// several: only the mount and the folders holding it stay, a link to
// elsewhere goes as a link, and every other file goes and counts once (for
// the Smart Care run the item failed, so nothing counts).
TEST(RemovalMounts, AMountDeepInAWideTreeKeepsOnlyTheFoldersHoldingIt) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to mount a file system";
  for (const bool one_worker : {true, false})
    for (const bool tmpfs : {true, false})
      for (const bool smart_care : {false, true}) {
        SCOPED_TRACE(std::string(one_worker ? "one worker / " : "workers / ") + (tmpfs ? "tmpfs" : "bind") +
                     (smart_care ? " / run_smart_care" : " / delete_paths"));
        std::optional<OneProcessor> pinned;
        if (one_worker) pinned.emplace();
        TempHome home;
        TempDir volume("volume");
        TempDir outside("outside");
        ProgressGuard progress;
        const fs::path app = home / "Library/Caches/app3";
        std::uint64_t bytes = 0;
        for (int i = 0; i < 10; ++i)
          for (int j = 0; j < 5; ++j) {
            const std::string content(static_cast<std::size_t>(i * 5 + j + 1), 'c');
            write_file(app / ("s" + std::to_string(i)) / ("t" + std::to_string(j)) / "f", content);
            bytes += content.size();
          }
        write_file(outside.path() / "keep", "k");
        fs::create_directory_symlink(outside.path(), app / "s2/t1/ln");
        const fs::path at = app / "s7/t3/deep/mnt";
        fs::create_directories(at);
        auto mount = tmpfs ? ScopedMount::tmpfs(at) : ScopedMount::bind(volume.path(), at);
        if (!mount.ok()) GTEST_SKIP() << "mount refused here: " << mount.why();
        write_file(at / "data/big.bin", std::string(100, 'v'));

        if (smart_care) {
          auto r = smart_care_run_impl({}).value();
          EXPECT_EQ(r.deleted, 0u);
          EXPECT_EQ(r.failed, 1u);
          EXPECT_EQ(r.freed, 0u);
        } else {
          EXPECT_EQ(delete_paths_core({app.string()}).value(), (std::pair<std::uint64_t, std::uint64_t>{0, bytes}));
        }
        EXPECT_EQ(read_file(at / "data/big.bin"), std::string(100, 'v'));
        EXPECT_EQ(read_file(outside.path() / "keep"), "k");
        std::vector<fs::path> left;
        for (auto it = fs::recursive_directory_iterator(app); it != fs::recursive_directory_iterator(); ++it) {
          if (it->path() == at) it.disable_recursion_pending();
          left.push_back(it->path());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<fs::path>{app / "s7", app / "s7/t3", app / "s7/t3/deep", at}));
      }
}

}  // namespace
}  // namespace kb
