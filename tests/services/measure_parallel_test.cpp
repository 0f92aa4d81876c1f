#include "services/measure_parallel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/dir_size.h"
#include "services/progress.h"
#include "support/fixtures.h"

namespace kb {
namespace {

TEST(MeasureParallel, WorkerCount) {
  constexpr std::optional<unsigned> kUnread;
  struct Case {
    std::size_t entries;
    std::optional<unsigned> processors;
    std::size_t want;
  } cases[] = {{0, 8, 0},   {1, 8, 1},  {2, 1, 2},        {10, 1, 2},     {10, 6, 6},
               {10, 64, 8}, {3, 64, 3}, {10, kUnread, 4}, {3, kUnread, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(measure_worker_count(c.entries, c.processors), c.want)
        << c.entries << " " << (c.processors ? std::to_string(*c.processors) : "unread");
}

// One big folder among small entries: its subfolders are shared out among the
// workers, and still every file is counted once and every size lands in its
// own slot, call after call on the same pool.
TEST(SizePool, SharesABigFolderAndCountsEachFileOnce) {
  namespace fs = std::filesystem;
  test::ProgressGuard g;
  test::TempDir d;
  std::size_t files = 0;
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b)
      for (int c = 0; c < 4; ++c, ++files)
        test::write_file(d.path() / "big" / std::to_string(a) / std::to_string(b) / std::to_string(c),
                         std::string(static_cast<std::size_t>(a + b + c + 1), 'x'));
  test::write_file(d.path() / "big/CloudStorage/skipped", "xxxx");  // not entered, as by dir_size
  test::write_file(d.path() / "small/f", "xy");
  test::write_file(d.path() / "file", "xyz");
  fs::create_directory_symlink(d.path() / "big", d.path() / "link");
  std::vector<std::string> paths;
  for (const char* p : {"big", "small", "file", "link", "missing"}) paths.push_back((d.path() / p).string());
  std::vector<std::uint64_t> want;
  for (const auto& p : paths) want.push_back(entry_size(p));
  EXPECT_EQ(want[0], dir_size_notick(paths[0]));
  EXPECT_EQ(want[3], 0u);

  SizePool pool(8);
  for (int round = 0; round < 3; ++round) {
    const std::uint64_t before = SCAN_COUNT.load();
    EXPECT_EQ(pool.entry_sizes(paths), want) << round;
    EXPECT_EQ(SCAN_COUNT.load() - before, files + 1) << round;  // + small/f
  }
  EXPECT_LE(pool.threads(), 7u);
  // A stop request: folders measure 0 from then on, plain files still count.
  SCAN_CANCEL = true;
  EXPECT_EQ(pool.entry_sizes(paths), (std::vector<std::uint64_t>{0, 0, 3, 0, 0}));
}

}  // namespace
}  // namespace kb
