#include "services/stored_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "base/sys.h"
#include "support/fixtures.h"

namespace kb {
namespace {

std::string g_path;
std::optional<std::string> test_path() { return g_path; }

// The temporary files of writers left in the folder.
int temporary_files(const std::string& dir) {
  int n = 0;
  for (const auto& e : sys::list_dir(dir).value_or(std::vector<sys::DirEntry>{}))
    if (e.name.find(".tmp-") != std::string::npos) ++n;
  return n;
}

// A writer process is killed at random moments over and over. Each time the
// file must be one whole content, and the next write must clear what the
// killed writer left behind.
TEST(StoredFile, KilledWritersLeaveAWholeFileAndNoTemporaryFiles) {
  test::TempDir dir("stored");
  g_path = dir.str() + "/state.json";
  StoredFile file(test_path);
  const std::string a(1 << 20, 'a'), b((1 << 20) + 4096, 'b');
  ASSERT_TRUE(file.session().write(a, false));

  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 0;; ++i) (void)file.session().write(i % 2 ? a : b, false);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    auto s = file.session();
    auto got = s.read();
    ASSERT_TRUE(got.found) << "round " << round;
    EXPECT_TRUE(got.text == a || got.text == b) << "round " << round << ": torn file of " << got.text.size();
    ASSERT_TRUE(s.write(a, false));
    EXPECT_EQ(temporary_files(dir.str()), 0) << "round " << round;
  }
}

TEST(StoredFile, ALockFileThatIsNotAFileDoesNotStopTheWrite) {
  test::TempDir dir("stored");
  g_path = dir.str() + "/state.json";
  ASSERT_EQ(::mkfifo((g_path + ".lock").c_str(), 0600), 0);
  StoredFile file(test_path);
  bool written = false;
  ASSERT_TRUE(
      test::returns_within([&] { written = file.session().write("x", false).has_value(); }, {g_path + ".lock"}));
  EXPECT_TRUE(written);
  EXPECT_EQ(sys::read_file(g_path).value_or(""), "x");
}

}  // namespace
}  // namespace kb
