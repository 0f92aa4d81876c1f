// The journal, the history and the protected folders are shared by every
// process of the program (a second instance, keelbrix-call, the test
// bridge): processes writing at the same time must not lose a change.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "cleaning/exclusions.h"
#include "cleaning/history.h"
#include "cleaning/journal.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

constexpr int kProcesses = 8, kAppends = 50;

TEST(SharedFiles, ProcessesWritingAtOnceLoseNothing) {
  struct Store {
    const char* name;
    std::function<void(int process, int i)> append;
    std::function<std::size_t()> count;
  };
  // clang-format off
  const Store stores[] = {
      {"undo journal",
       [](int p, int i) { push_removal("/o", "/t/" + std::to_string(p) + "-" + std::to_string(i), 1); },
       [] { return load_removals().size(); }},
      {"history", [](int, int) { record_cleanup(1); }, [] { return load_cleanups().size(); }},
      {"protected folders",
       [](int p, int i) { (void)add_exclusion("/p" + std::to_string(p) + "-" + std::to_string(i)); },
       [] { return load_exclusions().value_or(std::vector<std::string>{}).size(); }},
  };
  // clang-format on
  for (const auto& s : stores) {
    TempHome home;
    // The children wait on the pipe, so they all start writing at once.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(go[1]);
        char c;
        (void)::read(go[0], &c, 1);
        for (int i = 0; i < kAppends; ++i) s.append(p, i);
        ::_exit(0);
      }
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t c : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(c, &status, 0), c);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << s.name;
    }
    EXPECT_EQ(s.count(), static_cast<std::size_t>(kProcesses * kAppends)) << s.name;
  }
}

}  // namespace
}  // namespace kb
