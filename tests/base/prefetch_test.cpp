#include "base/prefetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/eventually.h"
#include "support/fixtures.h"

namespace kb {
namespace {

TEST(MetadataPrefetch, AsksForAnyPathAndEveryAnswerComesBack) {
  test::TempHome home;
  home.file("folder/file", "x");
  const std::string folder = (home / "folder").string();
  MetadataPrefetch ahead(4);
  if (!ahead.active()) {
    // A system without io_uring, or a kernel that refuses it: nothing is asked.
    EXPECT_FALSE(ahead.ask(folder));
    GTEST_SKIP() << "no io_uring here";
  }
  // Present and missing names alike are asked for; no more than the depth
  // are out at once, and every request is answered.
  std::size_t asked = 0;
  for (const std::string& p : {folder, folder + "/file", folder + "/missing", std::string("/no/such/place"), folder}) {
    if (ahead.ask(p)) ++asked;
    EXPECT_LE(ahead.in_flight(), 4u);
  }
  EXPECT_GE(asked, 4u);
  EXPECT_TRUE(test::eventually([&] { return ahead.in_flight() == 0; }, std::chrono::seconds(5)));
  // Requests still out when it goes are waited for (no late answer lands
  // in freed memory: the sanitizer runs see it).
  auto quick = std::make_unique<MetadataPrefetch>(64);
  for (int i = 0; i < 64; ++i) quick->ask(folder + "/missing" + std::to_string(i));
  quick.reset();
}

TEST(MetadataPrefetch, DepthZeroAsksNothing) {
  MetadataPrefetch none(0);
  EXPECT_FALSE(none.active());
  EXPECT_FALSE(none.ask("/"));
  EXPECT_EQ(none.in_flight(), 0u);
}

}  // namespace
}  // namespace kb
