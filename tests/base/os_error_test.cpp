// The texts of a place that could not be read: the reason follows the
// error, so that only a folder macOS keeps behind Full Disk Access asks for it.
#include "base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kb {
namespace {

TEST(CouldntReadText, TheReasonFollowsTheError) {
  // clang-format off
  const struct { int err; bool several; const char* want; } cases[] = {
      {EPERM, false, "Couldn't read ~/Library/Mail \u2014 Keelbrix needs Full Disk Access to look inside it."},
      {EACCES, false, "Couldn't read ~/Library/Mail \u2014 Keelbrix isn't allowed to look inside it."},
      {EACCES, true, "Couldn't read ~/Library/Mail \u2014 Keelbrix isn't allowed to look inside them."},
      {EIO, false, "Couldn't read ~/Library/Mail \u2014 Input/output error."},  // no "(os error 5)" for the user
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(couldnt_read_text("~/Library/Mail", c.err, c.several), c.want) << c.err;
  EXPECT_EQ(cant_be_read_text("~/Library/Safari", EPERM),
            "~/Library/Safari can't be read. Keelbrix needs Full Disk Access to look inside it.");
}

}  // namespace
}  // namespace kb
