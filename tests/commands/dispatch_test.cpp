// The dispatcher, argument reading and the two command shapes, on tables of
// the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>

#include "commands/host.h"
#include "commands/table.h"
#include "support/call.h"

namespace kb {
namespace {

using namespace std::chrono_literals;

// Collects answers from any thread.
class Answers {
 public:
  // The returned responder holds this object's address, so the Answers must outlive each call that
  // still owes it an answer. Each call of the method makes a new responder, which lets one
  // collector serve many commands at once.
  Responder responder() {
    return Responder([this](Answer a) {
      std::lock_guard lk(mu_);
      got_.push_back(std::move(a));
      cv_.notify_all();
    });
  }
  // Waits (bounded) until n answers arrived and gives them.
  std::vector<Answer> wait(std::size_t n) {
    std::unique_lock lk(mu_);
    // The condition is tested under the lock, so answers that came before the wait count too.
    // After 20 seconds the wait gives up and the returned copy may hold fewer than n answers; it
    // holds more if more have come.
    cv_.wait_for(lk, 20s, [&] { return got_.size() >= n; });
    return got_;
  }
  // Doesn't wait, so a test can check that an answer is already there, or that none has come yet.
  std::size_t count() {
    std::lock_guard lk(mu_);
    return got_.size();
  }

 private:
  // Guards got_, which tasks on several threads may append to while the test reads it.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Answer> got_;
};

using test::answer_text;
using test::call_command;
using test::call_text;

// The two registered names are 6 and 25 characters long. The misses are one character shorter or
// longer, or differ only in case, a trailing blank, a NUL or a byte that is not UTF-8, so a match
// has to be exact.
TEST(Dispatch, NameGate) {
  Table t;
  t.quick("sixsix", [] { return 6u; });
  t.quick("twenty_five_characters_xx", [] { return 25u; });
  // clang-format off
  struct Case {
    // A std::string and not a char pointer, so that embedded NULs survive. As a C string the seven
    // characters of "sixsix\0" would read as "sixsix" and be found.
    std::string name;
    bool found;
  } cases[] = {
      {"sixsi", false},
      {"sixsix", true},
      {"sixsixs", false},
      {"twenty_five_characters_xx", true},
      {"twenty_five_characters_xxx", false},
      {"sixsix ", false},
      {"Sixsix", false},
      {std::string("sixsix\0", 7), false},
      {std::string("sixs\0x", 6), false},
      {"sixsi\xff", false},
      {"", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    Answer a = call_command(t, c.name, "{}");
    if (c.found) {
      EXPECT_TRUE(a.ok) << c.name;
    } else {
      EXPECT_EQ(answer_text(a), "err " + not_found_message(c.name)) << c.name;
    }
  }
  // dispatch_command itself hands an unknown call back untouched.
  Answers a;
  Call call{"nope_nope", nlohmann::json::object(), a.responder(), nullptr};
  EXPECT_FALSE(dispatch_command(t, call));
  // Still pending means that dispatch_command neither answered nor took the responder, so its
  // caller can still give the answer.
  EXPECT_TRUE(call.responder.pending());
  call.responder.release();
}

// Each command reads one argument, v, and returns it unchanged, so an "ok" row checks the reading
// and the writing of the value together.
TEST(Dispatch, ArgumentTypes) {
  Table t;
  t.quick(
      "text_cmd", [](std::string s) { return s; }, Arg<std::string>{"v"});
  t.quick(
      "bool_cmd", [](bool b) { return b; }, Arg<bool>{"v"});
  // Only integers pass. 1e3 is refused although its value is whole, because it is read as floating
  // point, while -1 is an integer and so fails for its value and not for its type.
  t.quick(
      "u64_cmd", [](std::uint64_t n) { return n; }, Arg<std::uint64_t>{"v"});
  // A missing key and an explicit null both give the default of 160; an explicit 0 stays 0. The
  // largest value taken is 4294967295, and one more is an invalid value.
  t.quick(
      "u32_cmd", [](std::uint32_t n) { return n; }, OptU32{"v", 160});
  t.quick(
      "list_text", [](std::vector<std::string> l) { return l; }, Arg<std::vector<std::string>>{"v"});
  // The elements are checked one by one: for [1,-2] the reason names the -2, while the key in the
  // message stays v.
  t.quick(
      "list_u32", [](std::vector<std::uint32_t> l) { return l; }, Arg<std::vector<std::uint32_t>>{"v"});
  // Builds the whole expected error text around a reason. The key is fixed because v is the only
  // one these commands read.
  auto bad = [](std::string cmd, std::string reason) {
    return "err invalid args `v` for command `" + cmd + "`: " + reason;
  };
  // clang-format off
  struct Case {
    const char* cmd;
    const char* args;
    std::string want;
  } cases[] = {
      {"text_cmd", R"({"v":"a\"b"})", R"(ok "a\"b")"},
      {"text_cmd", R"({"v":5})", bad("text_cmd", "invalid type: integer 5, expected a string")},
      {"text_cmd", R"({"v":null})", bad("text_cmd", "invalid type: null, expected a string")},
      {"text_cmd", R"({"v":["a"]})", bad("text_cmd", "invalid type: sequence, expected a string")},
      {"text_cmd", R"({})", bad("text_cmd", "command text_cmd missing required key v")},
      {"text_cmd", R"({"V":"x"})", bad("text_cmd", "command text_cmd missing required key v")},
      {"bool_cmd", R"({"v":true})", "ok true"},
      {"bool_cmd", R"({"v":"yes"})", bad("bool_cmd", R"(invalid type: string "yes", expected a boolean)")},
      {"bool_cmd", R"({"v":"true"})", bad("bool_cmd", R"(invalid type: string "true", expected a boolean)")},
      {"bool_cmd", R"({"v":1})", bad("bool_cmd", "invalid type: integer 1, expected a boolean")},
      {"bool_cmd", R"({"v":0})", bad("bool_cmd", "invalid type: integer 0, expected a boolean")},
      {"u64_cmd", R"({"v":18446744073709551615})", "ok 18446744073709551615"},
      {"u64_cmd", R"({"v":0})", "ok 0"},
      {"u64_cmd", R"({"v":12.5})", bad("u64_cmd", "invalid type: floating point 12.5, expected u64")},
      {"u64_cmd", R"({"v":1e3})", bad("u64_cmd", "invalid type: floating point 1000.0, expected u64")},
      {"u64_cmd", R"({"v":-1})", bad("u64_cmd", "invalid value: integer -1, expected u64")},
      {"u64_cmd", R"({"v":"12"})", bad("u64_cmd", R"(invalid type: string "12", expected u64)")},
      {"u32_cmd", R"({})", "ok 160"},
      {"u32_cmd", R"({"v":null})", "ok 160"},
      {"u32_cmd", R"({"v":0})", "ok 0"},
      {"u32_cmd", R"({"v":4294967295})", "ok 4294967295"},
      {"u32_cmd", R"({"v":4294967296})", bad("u32_cmd", "invalid value: integer 4294967296, expected u32")},
      {"u32_cmd", R"({"v":-3})", bad("u32_cmd", "invalid value: integer -3, expected u32")},
      {"u32_cmd", R"({"v":2.5})", bad("u32_cmd", "invalid type: floating point 2.5, expected u32")},
      {"list_text", R"({"v":[]})", "ok []"},
      {"list_text", R"({"v":["a","b"]})", R"(ok ["a","b"])"},
      {"list_text", R"({"v":"a"})", bad("list_text", R"(invalid type: string "a", expected a sequence)")},
      {"list_text", R"({"v":["a",1]})", bad("list_text", "invalid type: integer 1, expected a string")},
      {"list_u32", R"({"v":[1,2]})", "ok [1,2]"},
      {"list_u32", R"({"v":[1,-2]})", bad("list_u32", "invalid value: integer -2, expected u32")},
      {"list_u32", R"({"v":[0.5]})", bad("list_u32", "invalid type: floating point 0.5, expected u32")},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(call_text(t, c.cmd, c.args), c.want) << c.cmd << " " << c.args;
}

// Arguments are read in the order they were registered, not in the order of the JSON text, and the
// first failure is the one reported. With {"enable":"x"} that is the missing appPath, not the
// wrong type of enable.
TEST(Dispatch, FirstFailingArgumentAndUnknownKeys) {
  Table t;
  t.quick(
      "two_args", [](std::string a, bool b) { return a + (b ? "!" : "."); }, Arg<std::string>{"appPath"},
      Arg<bool>{"enable"});
  t.quick("no_args", [] { return Nothing{}; });
  EXPECT_EQ(call_text(t, "two_args", R"({"enable":"x"})"),
            "err invalid args `appPath` for command `two_args`: command two_args missing required key appPath");
  // Keys match by exact case, so apppath doesn't stand in for appPath.
  EXPECT_EQ(call_text(t, "two_args", R"({"apppath":"a","enable":true})"),
            "err invalid args `appPath` for command `two_args`: command two_args missing required key appPath");
  // appPath is fine here, so the reading gets as far as enable; the unknown key more is ignored.
  EXPECT_EQ(call_text(t, "two_args", R"({"appPath":"a","enable":"x","more":1})"),
            R"(err invalid args `enable` for command `two_args`: invalid type: string "x", expected a boolean)");
  EXPECT_EQ(call_text(t, "two_args", R"({"enable":true,"appPath":"a","zz":[1]})"), R"(ok "a!")");
  EXPECT_EQ(call_text(t, "no_args", R"({"anything":{"deep":[1,2]}})"), "ok null");
}

TEST(Dispatch, BadArgumentText) {
  Table t;
  t.quick(
      "echo_text", [](std::string s) { return s.size(); }, Arg<std::string>{"v"});
  t.long_(
      "long_echo", [](std::string s) { return s.size(); }, Arg<std::string>{"v"});
  // When the text itself is bad the message names neither a key nor a command, since no argument
  // has been read yet.
  EXPECT_EQ(call_text(t, "echo_text", "not json"), "err invalid arguments: not a JSON text");
  EXPECT_EQ(call_text(t, "echo_text", "[1]"), "err invalid arguments: expected a JSON object");
  EXPECT_EQ(call_text(t, "echo_text", "{} x"), "err invalid arguments: not a JSON text");
  // An empty text counts as an empty object: it passes the parsing and fails only at the missing
  // key.
  EXPECT_EQ(call_text(t, "echo_text", ""),
            "err invalid args `v` for command `echo_text`: command echo_text missing required key v");

  // A 100 MB string is taken over, not copied into the message.
  std::string big = "{\"v\":\"" + std::string(100u << 20, 'x') + "\"}";
  // The command returns the size, 104857600, which shows that the whole string arrived without
  // sending it back in the answer.
  EXPECT_EQ(call_text(t, "long_echo", big), "ok " + std::to_string(100u << 20));
  std::string big_bad = "{\"v\":[\"" + std::string(1u << 20, 'y') + "\"]}";
  Answer a = call_command(t, "long_echo", big_bad);
  EXPECT_EQ(answer_text(a), "err invalid args `v` for command `long_echo`: invalid type: sequence, expected a string");

  // 100,000 nested arrays neither crash the parser nor the reason.
  std::string deep = "{\"v\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(call_text(t, "long_echo", deep),
            "err invalid args `v` for command `long_echo`: invalid type: sequence, expected a string");
  // A long string in a reason is cut.
  Table t2;
  t2.quick(
      "flag_cmd", [](bool b) { return b; }, Arg<bool>{"v"});
  Answer cut = call_command(t2, "flag_cmd", "{\"v\":\"" + std::string(300, 'q') + "\"}");
  // The 300 characters alone would exceed 250 bytes, so a shorter body shows that the value was
  // cut.
  EXPECT_LT(cut.body.size(), 250u);
  EXPECT_NE(cut.body.find("…"), std::string::npos);
}

TEST(Dispatch, QuickAnswersInsideLongAnswersAfter) {
  Table t;
  std::latch release(1);
  t.quick("quick_one", [] { return 1u; });
  // Holds the latch by reference. The test waits for this command's answer before it ends, so the
  // latch outlives the work.
  t.long_("long_one", [&] {
    release.wait();
    return 2u;
  });
  t.long_(
      "long_args", [](bool) { return 3u; }, Arg<bool>{"v"});

  Answers a;
  host_call(t, "quick_one", "{}", a.responder(), nullptr);
  EXPECT_EQ(a.count(), 1u);  // answered before host_call returned

  Answers b;
  // Were the work run inside host_call, this line would never return, because the latch is
  // released only further down.
  host_call(t, "long_one", "{}", b.responder(), nullptr);
  EXPECT_EQ(b.count(), 0u);  // the work waits on the latch
  release.count_down();
  EXPECT_EQ(answer_text(b.wait(1)[0]), "ok 2");

  // A long command's bad argument is answered by its task, on another thread.
  std::thread::id answered_on;
  Answers c;
  Responder r = c.responder();
  host_call(t, "long_args", R"({"v":"x"})", Responder([&, inner = std::move(r)](Answer ans) mutable {
              // Stored before the answer is passed on. The collector's mutex then orders this
              // write before the test's read, which follows wait.
              answered_on = std::this_thread::get_id();
              inner.answer(std::move(ans));
            }),
            nullptr);
  EXPECT_EQ(answer_text(c.wait(1)[0]),
            R"(err invalid args `v` for command `long_args`: invalid type: string "x", expected a boolean)");
  EXPECT_NE(answered_on, std::this_thread::get_id());
}

TEST(Dispatch, PanicsAreAnsweredAndTheNextCallWorks) {
  Table t;
  // The argument picks the outcome: 1 throws an exception with a message, 2 throws a value that
  // has none, anything else is returned.
  t.long_(
      "long_boom",
      [](std::uint64_t n) -> std::uint64_t {
        if (n == 1) throw std::runtime_error("bad \"thing\"\n\\");
        if (n == 2) throw 42;
        return n;
      },
      Arg<std::uint64_t>{"n"});
  t.quick("quick_boom", []() -> std::uint64_t { throw std::logic_error("oops"); });
  // An error returned as std::unexpected is an ordinary failure: its text becomes the answer as it
  // is, without the panic wording.
  t.long_("long_msg", []() -> std::expected<Nothing, std::string> { return std::unexpected("Path not found: /x"); });

  // What stands between "task " and " panicked" is left open. The size check must come before the
  // subtraction, which would wrap around for a text shorter than the tail.
  auto starts_and_ends = [](const std::string& s, const std::string& tail) {
    return s.rfind("task ", 0) == 0 && s.find(" panicked") != std::string::npos && s.size() >= tail.size() &&
           s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  Answer a = call_command(t, "long_boom", R"({"n":1})");
  EXPECT_FALSE(a.ok);
  // The quotes, the line break and the backslash of the message appear escaped, so the body stays
  // on one line.
  EXPECT_TRUE(starts_and_ends(a.body, R"( panicked with message "bad \"thing\"\n\\")")) << a.body;
  Answer b = call_command(t, "long_boom", R"({"n":2})");
  EXPECT_TRUE(starts_and_ends(b.body, " panicked")) << b.body;
  EXPECT_EQ(b.body.find("with message"), std::string::npos);
  EXPECT_EQ(call_text(t, "long_boom", R"({"n":3})"), "ok 3");
  Answer q = call_command(t, "quick_boom", "{}");
  EXPECT_TRUE(starts_and_ends(q.body, R"( panicked with message "oops")")) << q.body;
  EXPECT_EQ(call_text(t, "long_msg", "{}"), "err Path not found: /x");
}

TEST(Dispatch, ShortcutAnswersWithoutTheWork) {
  Table t;
  std::atomic<int> worked{0};
  // The first function may answer the call at once; when it gives nullopt, the second one does the
  // work. Both ways answer "ok null" here, so only the counter tells them apart.
  t.long_with_shortcut(
      "record_it",
      [](std::uint64_t bytes) -> std::optional<Answer> {
        if (bytes == 0) return Answer::json("null");
        return std::nullopt;
      },
      [&](std::uint64_t) {
        ++worked;
        return Nothing{};
      },
      Arg<std::uint64_t>{"bytes"});
  EXPECT_EQ(call_text(t, "record_it", R"({"bytes":0})"), "ok null");
  EXPECT_EQ(worked.load(), 0);
  EXPECT_EQ(call_text(t, "record_it", R"({"bytes":5})"), "ok null");
  EXPECT_EQ(worked.load(), 1);
  EXPECT_FALSE(call_command(t, "record_it", R"({"bytes":12.5})").ok);
}

TEST(Dispatch, FiftyConcurrentLongCallsAllAnswerOnce) {
  constexpr int kCalls = 50;
  Table t;
  // Reaches zero only when all 50 tasks are running together. If some had to wait for others to
  // finish, the test would stop at its wait, since none can finish before go is released.
  std::latch all_running(kCalls);
  std::latch go(1);
  t.long_(
      "held_work",
      [&](std::uint64_t n) {
        all_running.count_down();
        go.wait();
        return n;
      },
      Arg<std::uint64_t>{"n"});
  Answers a;
  for (int i = 0; i < kCalls; ++i) {
    host_call(t, "held_work", "{\"n\":" + std::to_string(i) + "}", a.responder(), nullptr);
  }
  // Every call runs at once: none waits behind another.
  all_running.wait();
  EXPECT_EQ(a.count(), 0u);
  go.count_down();
  auto got = a.wait(kCalls);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCalls));
  // Each call returns its own number, 0 to 49. Exactly 50 answers with no number seen twice means
  // that each call was answered once.
  std::vector<bool> seen(kCalls);
  for (const auto& ans : got) {
    ASSERT_TRUE(ans.ok);
    int n = std::stoi(ans.body);
    EXPECT_FALSE(seen[n]);
    seen[n] = true;
  }
}

TEST(Dispatch, DispatchThreadServesCallsFromManyThreads) {
  Table t;
  t.quick("quick_one", [] { return 1u; });
  DispatchThread d(t, nullptr);
  Answers a;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 10; ++k) d.post("quick_one", "{}", a.responder());
    });
  }
  // Joining only ensures that all 8 times 10 calls are posted. Their answers may still be on the
  // way, so the collector waits for the 80 of them.
  for (auto& th : threads) th.join();
  EXPECT_EQ(a.wait(80).size(), 80u);
}

}  // namespace
}  // namespace kb
