// Needs root: fixtures owned by another user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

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

// A volume mounted below a folder being removed is another file system:
// neither delete_paths nor the Smart Care run reaches into it, the folder
// holding it stays, and none of its bytes count as freed.
TEST(RemovalMounts, NothingIsRemovedAcrossAMount) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to mount a file system";
  struct Mount {
    const char* name;
    std::function<ScopedMount(const fs::path& source, const fs::path& at)> make;
  };
  const Mount mounts[] = {
      {"tmpfs", [](const fs::path&, const fs::path& at) { return ScopedMount::tmpfs(at); }},
      {"bind", [](const fs::path& source, const fs::path& at) { return ScopedMount::bind(source, at); }},
  };
  struct Call {
    const char* name;
    std::function<std::uint64_t(const std::string& folder)> freed;  // bytes the call says it freed
  };
  const Call calls[] = {
      {"delete_paths",
       [](const std::string& folder) {
         auto r = delete_paths_core({folder}).value();
         EXPECT_EQ(r.first, 0u);
         return r.second;
       }},
      {"run_smart_care",
       [](const std::string&) {
         auto r = smart_care_run_impl({}).value();
         EXPECT_EQ(r.deleted, 0u);
         EXPECT_EQ(r.failed, 1u);
         return r.freed;
       }},
  };
  for (const auto& m : mounts)
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(m.name) + " / " + c.name);
      TempHome home;
      TempDir volume("volume");
      ProgressGuard progress;
      home.file("Library/Caches/app2/cache.bin", "1234");
      auto mount = m.make(volume.path(), home / "Library/Caches/app2/mnt");
      if (!mount.ok()) GTEST_SKIP() << "mount refused here: " << mount.why();
      write_file(home / "Library/Caches/app2/mnt/data/big.bin", std::string(100, 'v'));
      const std::uint64_t freed = c.freed((home / "Library/Caches/app2").string());
      EXPECT_EQ(read_file(home / "Library/Caches/app2/mnt/data/big.bin"), std::string(100, 'v'));
      EXPECT_LE(freed, 4u);
      EXPECT_TRUE(fs::exists(home / "Library/Caches/app2/mnt"));
    }
}

}  // namespace
}  // namespace kb
