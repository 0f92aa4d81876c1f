/*
 * Error entries are checked here as exact bytes on disk, then through their failures, and last
 * through the command that front-end code calls. One entry is a version tag, a bracketed context
 * and a message, appended to a log below the home folder. Failures come back as text for the
 * caller, and the command passes that text on as its body.
 */
#include "services/error_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "commands/args.h"
#include "commands/table.h"
#include "services/records.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Limits count characters, not bytes: 60 for the context and 2000 for the message. The context has
// 4 + 54 + 3 = 61, so "END" loses its D; the message keeps 1999 three-byte signs and "!", 5998
// bytes in all, and loses the X. Nothing is escaped, so line breaks and brackets go in as given,
// and an empty entry still writes its brackets and space.
TEST(ErrorLog, AppendsEntriesByteForByte) {
  TempHome home;
  const auto log = home / "Library/Logs/Keelbrix/errors.log";
  ASSERT_FALSE(std::filesystem::exists(home / "Library"));

  ASSERT_TRUE(log_error("window.error", "TypeError: x is undefined\n  at a (main.js:1)\n  at b"));
  // 61 characters of context (brackets and a non-ASCII one among them) and a
  // message of 2001 characters whose last one is dropped.
  const std::string context = "[p\xC3\xA9]" + rep("c", 54) + "END";
  const std::string message = rep("\xE2\x82\xAC", 1999) + "!" + "X";
  ASSERT_TRUE(log_error(context, message));
  ASSERT_TRUE(log_error("", ""));

  const std::string want =
      "[v1.0.0] [window.error] TypeError: x is undefined\n  at a (main.js:1)\n  at b\n"
      "[v1.0.0] [[p\xC3\xA9]" +
      rep("c", 54) + "EN] " + rep("\xE2\x82\xAC", 1999) +
      "!\n"
      "[v1.0.0] [] \n";
  EXPECT_EQ(read_file(log), want);
}

TEST(ErrorLog, CreatesFolderAndFileWithUmaskModes) {
  TempHome home;
  // The umask belongs to the whole process, so it is put back before any assertion can leave the
  // test. With 022, a folder's 0777 becomes 0755 and a file's 0666 becomes 0644.
  mode_t old = ::umask(022);
  auto r = log_error("c", "m");
  ::umask(old);
  ASSERT_TRUE(r) << r.error();
  struct stat st;
  ASSERT_EQ(::stat((home / "Library/Logs/Keelbrix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((home / "Library/Logs/Keelbrix/errors.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Each row blocks one level of the path, so each stops a different step: making the log folder
// below a file, finding a file where that folder belongs, and opening a folder for writing.
TEST(ErrorLog, Failures) {
  // clang-format off
  struct Case {
    const char* name;
    const char* blocker;  // a file, or with a trailing "/" a folder, in the way
    std::string want;
  } cases[] = {
      {"Logs is a file", "Library/Logs", "Not a directory (os error 20)"},
      {"Keelbrix is a file", "Library/Logs/Keelbrix", "File exists (os error 17)"},
      {"errors.log is a folder", "Library/Logs/Keelbrix/errors.log/", "Is a directory (os error 21)"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    std::string b = c.blocker;
    if (b.ends_with('/')) {
      home.dir(b);
    } else {
      home.file(b, "x");
    }
    auto r = log_error("c", "m");
    // The fixture is rebuilt in every round, so one blocker never affects the next row.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(ErrorLog, WriteFailureIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no full device";
  TempHome home;
  home.dir("Library/Logs/Keelbrix");
  // On Linux this device opens normally and refuses writes for lack of space, so the failure comes
  // from the write and not from the open.
  std::filesystem::create_symlink("/dev/full", home / "Library/Logs/Keelbrix/errors.log");
  auto r = log_error("c", "m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No space left on device (os error 28)");
}

TEST(ErrorLog, NoHome) {
  ScopedEnv env;
  env.unset("HOME");
  auto r = log_error("c", "m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No home directory");
  TempDir dir;
  // A lone lead byte makes the value invalid, although its parent is a real, writable folder. The
  // check for emptiness below then proves that no folder was created under the bad name.
  env.set("HOME", dir.str() + "/\xC3");  // not UTF-8
  EXPECT_EQ(call_command("log_error", R"({"context":"c","message":"m"})").body, "No home directory");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ErrorLog, Command) {
  TempHome home;
  const auto log = home / "Library/Logs/Keelbrix/errors.log";
  // Argument order is free and the unknown key "x" is ignored; success without a value is the JSON
  // text "null".
  Answer a = call_command("log_error", R"({"message":"boom @ main.js:3","context":"window.error","x":1})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, "null");

  // clang-format off
  struct Case {
    const char* args;
    std::string want;
  } bad[] = {
      {R"({"context":"promise"})",
       invalid_args_message("message", "log_error", missing_key_reason("log_error", "message"))},
      {R"({"message":"m"})",
       invalid_args_message("context", "log_error", missing_key_reason("log_error", "context"))},
  };
  // clang-format on
  for (const auto& c : bad) {
    Answer r = call_command("log_error", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, c.want);
  }
  Answer typed = call_command("log_error", R"({"context":1,"message":"m"})");
  EXPECT_FALSE(typed.ok);
  // Only the opening is compared, which leaves the wording of the type error open.
  EXPECT_TRUE(typed.body.starts_with("invalid args `context` for command `log_error`: ")) << typed.body;
  // One entry remains after four calls: arguments are checked before anything is logged.
  EXPECT_EQ(read_file(log), "[v1.0.0] [window.error] boom @ main.js:3\n");
}

TEST(AppInfo, Command) {
  // The log tests above spell out this same version in their expected text, so a new version means
  // changing both.
  EXPECT_EQ(app_info().version, "1.0.0");
  Answer a = call_command("app_info");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, R"({"version":"1.0.0","os":"macos"})");
}

}  // namespace
}  // namespace kb
