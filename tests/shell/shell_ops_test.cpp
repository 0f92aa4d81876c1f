// The page's calls of the shell's own facilities and the bridge's origin
// check.
#include "shell/shell_ops.h"

#include <gtest/gtest.h>

#include <optional>

#include "shell/recording_shell.h"

namespace kb {
namespace {

// The origin must match as a whole and in the same case: a longer host, a closing slash or
// capitals are enough to be refused.
TEST(IpcOrigin, OnlyTheAppOriginIsAccepted) {
  // clang-format off
  const std::pair<std::string, bool> cases[] = {
      {"keelbrix://localhost", true},   {"null", false},
      {"keelbrix://localhost.x", false}, {"http://127.0.0.1", false},
      {"keelbrix://localhost/", false},  {"KEELBRIX://localhost", false},
      {"", false},                       {"ipc://localhost", false},
  };
  // clang-format on
  for (const auto& [origin, ok] : cases) EXPECT_EQ(ipc_origin_allowed(origin), ok) << origin;
}

// Makes one call and gives its answer, or nothing if none came. The responder writes into a local
// variable, so the answer has to arrive before shell_call returns.
std::optional<Answer> call(RecordingShell& shell, std::string_view label, std::string_view op,
                           std::string_view args = "{}") {
  std::optional<Answer> got;
  shell_call(shell, build_app_config(), label, op, args, Responder([&](Answer a) { got = std::move(a); }));
  return got;
}

TEST(ShellCall, WindowOperationsAnswerNullAndReachTheShell) {
  RecordingShell shell;
  // The six are the five window operations below and dialog.open, which has its own test. A change
  // in their number stops the test here.
  ASSERT_TRUE(build_app_config().allowed_shell_ops.size() == 6);
  // The order matters, as the recorded calls are compared as one list at the end.
  for (const char* op :
       {"window.minimize", "window.toggle_maximize", "window.start_dragging", "window.redraw", "window.close"}) {
    auto a = call(shell, "main", op);
    ASSERT_TRUE(a) << op;
    EXPECT_TRUE(a->ok) << op;
    EXPECT_EQ(a->body, "null") << op;
  }
  // No icon here, so the close request quits.
  EXPECT_EQ(shell.calls(),
            (std::vector<std::string>{"minimize", "toggle_maximize", "start_drag", "redraw", "close", "exit 0"}));
}

TEST(ShellCall, CallsOutsideThePermissionSetAreRefused) {
  // The name is taken exactly as sent: a trailing blank makes "window.minimize " unknown and shows
  // up as two blanks in the message, and an empty name leaves a message that begins with a blank.
  RecordingShell shell;
  // clang-format off
  const std::pair<std::string, std::string> cases[] = {
      {"window.set_size", "window.set_size not allowed on window main"},
      {"window.minimize ", "window.minimize  not allowed on window main"},
      {"shell.open", "shell.open not allowed on window main"},
      {"", " not allowed on window main"},
  };
  // clang-format on
  for (const auto& [op, message] : cases) {
    auto a = call(shell, "main", op);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->body, message);
  }
  // The operation is allowed on main, so here it is the window label alone that gets it refused.
  auto other = call(shell, "other", "window.minimize");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->body, "window.minimize not allowed on window other");
  // Refusals are decided before the shell is reached.
  EXPECT_TRUE(shell.calls().empty());
}

TEST(ShellCall, TheDialogAnswersPathsNullOrItsError) {
  RecordingShell shell;
  // Without "multiple" one chosen path is answered as a JSON string, with it the paths become an
  // array. No choice gives null, and an error passes as plain text without JSON quotes.
  struct Case {
    DialogAnswer queued;
    std::string args;
    bool ok;
    std::string body;
  };
  // clang-format off
  const Case cases[] = {
      {std::vector<std::string>{"/Users/x/Pictures"}, R"({"directory":true,"title":"Pick"})", true,
       R"("/Users/x/Pictures")"},
      {std::vector<std::string>{}, R"({"directory":true})", true, "null"},
      {std::unexpected(std::string("no picker")), R"({"directory":true})", false, "no picker"},
      {std::vector<std::string>{"/a", "/b \"q\""}, R"({"multiple":true})", true, R"(["/a","/b \"q\""])"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Queued before the call, because the helper takes an answer only if it comes while shell_call
    // runs.
    shell.queue_dialog_answer(c.queued);
    auto a = call(shell, "main", "dialog.open", c.args);
    ASSERT_TRUE(a) << c.args;
    EXPECT_EQ(a->ok, c.ok) << c.args;
    EXPECT_EQ(a->body, c.body) << c.args;
  }
  // A string in place of a boolean is refused rather than converted. No dialog answer is queued
  // for this call or the next.
  auto bad = call(shell, "main", "dialog.open", R"({"directory":"yes"})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->body, "dialog.open: \"directory\" and \"multiple\" must be true or false");
  auto not_object = call(shell, "main", "dialog.open", "[1]");
  ASSERT_TRUE(not_object);
  EXPECT_FALSE(not_object->ok);
  // The first recorded call comes from the first row and shows that the title from the arguments
  // reached the shell.
  EXPECT_EQ(shell.calls()[0], "dialog Pick");
}

TEST(Envelope, OkAndErrForms) {
  // A JSON body is placed in the envelope as it is, while a message is made into a JSON string:
  // its quotes and line break come out escaped.
  EXPECT_EQ(answer_envelope(Answer::json("[1,2]")), R"({"ok":[1,2]})");
  EXPECT_EQ(answer_envelope(Answer::message("Command x not found \"q\"\n")),
            R"({"err":"Command x not found \"q\"\n"})");
}

}  // namespace
}  // namespace kb
