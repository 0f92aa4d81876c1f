/*
 * Runs programs through the shell's process functions and checks what comes back: output, exit
 * status, signals, start errors and the exact arguments passed on. FakeTools replaces the PATH
 * with a folder of small scripts that log their arguments, so a test first sets up a script, then
 * makes the call, then reads the log. Programs that are started and left running need one more
 * step: DetachedFake waits for a marker file before the log is read. The last part drives the same
 * functions through the command table and checks the answers a page would get.
 */
#include "shell/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "commands/args.h"
#include "commands/call.h"
#include "support/call.h"
#include "support/eventually.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace std::chrono_literals;
using test::call_command;
using test::eventually;
using test::FakeTools;
using test::TempDir;
using test::TempHome;

// Expected wherever the program is not found on the PATH; 2 is the number of ENOENT.
constexpr const char* kNoSuchFile = "No such file or directory (os error 2)";

// A fake for a program that is started without being waited for: it logs its
// call and then leaves a marker, so a test knows when the log is complete.
struct DetachedFake {
  // Held by reference, so the FakeTools object has to outlive this one.
  FakeTools& tools;
  // Has to stay declared before marker, whose initialiser reads it: members are initialised in the
  // order of declaration.
  std::string name;
  std::string marker;

  DetachedFake(FakeTools& t, std::string n, const std::string& extra = "")
      : tools(t), name(std::move(n)), marker((t.dir() / (name + ".done")).string()) {
    // The script logs its arguments before it runs this body, so once the marker exists the log
    // line is complete. extra is put directly in front of the marker command and must end with its
    // own separator.
    tools.add_script(name, extra + ": > " + test::sh_quote(marker));
  }
  // Waits for the next call and gives its arguments.
  std::vector<std::string> next_call() {
    // The marker is deleted after each successful wait, so a later call cannot be satisfied by an
    // earlier run. This holds as long as one call at a time is under way.
    if (!eventually([&] { return ::access(marker.c_str(), F_OK) == 0; })) {
      ADD_FAILURE() << name << " never ran";
      return {};
    }
    ::unlink(marker.c_str());
    // The log keeps growing over the calls, so the newest entry is the one that was waited for.
    auto calls = tools.calls(name);
    return calls.empty() ? std::vector<std::string>{} : calls.back().argv;
  }
};

// ---------------------------------------------------------------------------
// cmd_out

TEST(CmdOut, OutputTable) {
  TempHome home;
  FakeTools tools;
  // want is standard output followed by standard error, whichever was written first: the first row
  // writes a to standard error, then b to standard output, and expects "ba".
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  } cases[] = {
      {"stdout comes first", "printf a >&2; printf b", "ba"},
      {"nothing trimmed, status ignored", "printf '  x\\n\\n'; printf ' e\\n' >&2; exit 1", "  x\\n\\n e\\n"},
      {"invalid bytes replaced", "printf '\\377ok'; printf 'er\\300' >&2", "\uFFFDok" "er\uFFFD"},
      // A sequence cut between the two streams is not joined: each stream is
      // decoded on its own.
      {"streams decoded apart", "printf '\\342\\202'; printf '\\254' >&2", "\uFFFD\uFFFD"},
      {"standard input is empty", "if read -r l; then echo got; else echo eof; fi", "eof\n"},
      {"silent program", "exit 0", ""},
  };
  for (auto& c : cases) {
    // Replaces the script of the row before under the same name.
    tools.add_script("tool", c.body);
    std::string want = c.want;
    // The table writes line breaks of the expected text as "\\n".
    for (std::size_t p; (p = want.find("\\n")) != std::string::npos;) want.replace(p, 2, "\n");
    EXPECT_EQ(cmd_out("tool", {}), want) << c.what;
  }
}

TEST(CmdOut, ArgumentsArePassedOneByOne) {
  TempHome home;
  FakeTools tools;
  tools.add("tool");
  // A shell in between would split the blank, run the substitution, strip the quotes, lose the
  // empty argument and expand the star.
  const std::vector<std::string> args = {"a b", "$(echo no)", "'q'", "", "*"};
  EXPECT_EQ(cmd_out("tool", args), "");
  auto calls = tools.calls("tool");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, args);
}

TEST(CmdOut, ProgramThatCannotStartGivesEmptyText) {
  TempHome home;
  FakeTools tools;
  test::write_file(tools.dir() / "noexec", "#!/bin/sh\necho hi\n");  // not executable
  // cmd_out returns plain text without an error, so a failed start looks the same as a silent
  // program. run_program is the one that tells them apart.
  EXPECT_EQ(cmd_out("no-such-tool", {"x"}), "");
  EXPECT_EQ(cmd_out("noexec", {}), "");
}

// A child that fills standard error before it writes standard output stalls
// for ever unless both pipes are drained together.
TEST(CmdOut, MegabytesOnBothStreamsDoNotStall) {
  TempHome home;
  FakeTools tools;
  tools.link_real("tr");
  // The whole first megabyte goes to standard error before anything is written to standard output,
  // and a megabyte is more than a pipe holds by default.
  tools.add_script("chatty",
                   "head -c 1048576 /dev/zero | tr '\\000' e >&2\n"
                   "head -c 1048576 /dev/zero | tr '\\000' o\n");
  const std::string out = cmd_out("chatty", {});
  // 2 << 20 is 2097152, twice the 1048576 bytes of one stream. The size must hold before the
  // iterators below step one megabyte in.
  ASSERT_EQ(out.size(), 2u << 20);
  // The first half is standard output and the second half standard error, with no mixing, although
  // both were read at the same time.
  EXPECT_EQ(std::count(out.begin(), out.begin() + (1 << 20), 'o'), 1 << 20);
  EXPECT_EQ(std::count(out.begin() + (1 << 20), out.end(), 'e'), 1 << 20);
}

// The child sees its three standard streams and nothing else, even when the
// test process holds a descriptor without close-on-exec.
TEST(CmdOut, ChildGetsOnlyTheStandardStreams) {
  TempHome home;
  FakeTools tools;
  tools.link_real("ls");
  // exec replaces the script's shell with ls, so /proc/self is ls itself, with the descriptors it
  // was handed.
  tools.add_script("lsfd", "exec ls -l /proc/self/fd");
  TempDir dir("leak");
  const std::string leaked_path = test::write_file(dir.path() / "leaked", "x").string();
  const int leaked = ::open(leaked_path.c_str(), O_RDONLY);  // inheritable on purpose
  // A number below 3 would be a standard stream, and the child's list could then not show a leak.
  ASSERT_GE(leaked, 3);
  const std::string listing = cmd_out("lsfd", {});
  ::close(leaked);

  std::istringstream lines(listing);
  std::string line;
  std::vector<std::string> fds;
  while (std::getline(lines, line)) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;  // the "total" line
    // In a line that ends in "10:00 0 -> /dev/null" the last blank before the arrow stands in
    // front of the 0, so fd is "0". The target starts four characters after the arrow's leading
    // blank and is "/dev/null".
    const auto start = line.rfind(' ', arrow - 1) + 1;
    const std::string fd = line.substr(start, arrow - start);
    const std::string target = line.substr(arrow + 4);
    // ls's own handle on the folder it lists.
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;
    fds.push_back(fd + " " + target);
  }
  // Checked before the entries are read by index. ls sorts by name, so the descriptors come in the
  // order 0, 1, 2.
  ASSERT_EQ(fds.size(), 3u) << listing;
  // Standard input is the null device, which is why the reading script above met end of file at
  // once.
  EXPECT_EQ(fds[0], "0 /dev/null");
  EXPECT_TRUE(fds[1].starts_with("1 pipe:")) << fds[1];
  EXPECT_TRUE(fds[2].starts_with("2 pipe:")) << fds[2];
}

// ---------------------------------------------------------------------------
// run_program

TEST(RunProgram, StatusAndStreamsApart) {
  TempHome home;
  FakeTools tools;
  tools.add("tool", "out\n", 7, "err\n");
  // A program that ran and failed is still a value, not an error: the error side is for programs
  // that could not be started.
  auto r = run_program("tool", {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_EQ(r->signal, 0);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");

  // The shell sends the signal to itself, so the program ends without an exit status.
  tools.add_script("victim", "kill -TERM $$");
  r = run_program("victim", {});
  ASSERT_TRUE(r) << r.error();
  // 15 is SIGTERM. With a signal the exit code is -1, and success() must look false although no
  // status was returned.
  EXPECT_EQ(r->signal, 15);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_FALSE(r->success());
}

TEST(RunProgram, StartFailureIsAnError) {
  TempHome home;
  FakeTools tools;
  test::write_file(tools.dir() / "noexec", "#!/bin/sh\n");
  // The same two cases as for cmd_out, but here the reason comes back. A missing program and one
  // without execute permission give different texts.
  auto r = run_program("no-such-tool", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoSuchFile);
  r = run_program("noexec", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Permission denied (os error 13)");
}

TEST(RunProgram, StandardInputText) {
  TempHome home;
  FakeTools tools;
  tools.link_real("cat");
  // cat ends when it meets end of file, so a finished run also shows that the writing end of its
  // input was closed after the text.
  tools.add_script("echo-in", "exec cat");
  tools.add_script("deaf", "exit 3");

  auto r = run_program("echo-in", {}, "one\ntwo");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "one\ntwo");

  // With an empty text the child must meet end of file straight away instead of waiting for input.
  r = run_program("echo-in", {}, "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "");

  // Much more than a pipe holds, echoed back while it is written.
  const std::string big(3 << 20, 'x');
  // The 3145728 bytes go in and come out at once. Writing it all before reading would stall, as
  // cat stops reading once its own output pipe is full.
  r = run_program("echo-in", {}, big);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out.size(), big.size());

  // A child that never reads its input: the write fails quietly, the
  // program's outcome is still known (and the test process is not killed
  // by SIGPIPE).
  r = run_program("deaf", {}, big);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 3);
}

// ---------------------------------------------------------------------------
// osa

TEST(Osa, SuccessAndFailureTexts) {
  TempHome home;
  FakeTools tools;
  // ok tells which side of the result want is compared with. On success that is trimmed standard
  // output, and standard error is ignored; on failure it is trimmed standard error, and standard
  // output is ignored.
  struct Case {
    const char* what;
    std::string out, err;
    int status;
    bool ok;
    std::string want;
  } cases[] = {
      {"stdout trimmed", "  x\n", "ignored", 0, true, "x"},
      {"unicode white space trimmed", "\u00a0\u3000a b\u2029\t", "", 0, true, "a b"},
      {"empty success", "", "", 0, true, ""},
      {"stderr trimmed", "out", "\n execution error: boom (-1728)\n", 1, false, "execution error: boom (-1728)"},
      {"failure without stderr", "", "", 2, false, ""},
  };
  for (auto& c : cases) {
    tools.add("osascript", c.out, c.status, c.err);
    auto r = osa("tell app \"Finder\" to count items of trash");
    // Has to stop the test on a mismatch, as the next line reads the value or the error according
    // to c.ok.
    ASSERT_EQ(r.has_value(), c.ok) << c.what;
    EXPECT_EQ(c.ok ? *r : r.error(), c.want) << c.what;
  }
  auto calls = tools.calls("osascript");
  ASSERT_FALSE(calls.empty());
  // The script travels as one argument after -e, with its double quotes untouched, since no shell
  // reads it.
  EXPECT_EQ(calls.back().argv, (std::vector<std::string>{"-e", "tell app \"Finder\" to count items of trash"}));

  // Death by a signal counts as failure too, and what was written to standard error before it
  // becomes the error text.
  tools.add_script("osascript", "printf 'partial' >&2; kill -KILL $$");
  auto killed = osa("x");
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error(), "partial");

  // With no program to start there is no standard error to take, so the text is that of the failed
  // start.
  tools.remove("osascript");
  auto missing = osa("x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNoSuchFile);
}

// ---------------------------------------------------------------------------
// notify

TEST(AppleScriptLiteral, Table) {
  // Quotes and backslashes get a backslash, and line feed, carriage return and tab become
  // two-character escapes. The control character row has an explicit length of 12: eleven written
  // bytes plus the literal's closing NUL, as a C string would end at the first NUL. It is written
  // in pieces because a \x escape swallows the hex digits that follow, so "\x1b" and "c" must not
  // touch.
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"l1\nl2\r\tx", "\"l1\\nl2\\r\\tx\""},
      {"It's — fine", "\"It's — fine\""},
      // Other control characters (C0, DEL, C1) are dropped.
      {std::string("a\0b\x1b" "c\x7f" "d\xc2\x85" "e\x1f", 12), "\"abcde\""},
      // Everything else passes unchanged: combining marks, format characters,
      // private use, non-Latin text.
      {"e\u0301 \u200b\ue000 \u65e5\u672c \U0001F600", "\"e\u0301 \u200b\ue000 \u65e5\u672c \U0001F600\""},
      {"bad\xff", "\"bad\uFFFD\""},
      {"", "\"\""},
  };
  for (auto& c : cases) EXPECT_EQ(applescript_literal(c.in), c.want) << c.in;
}

TEST(Notify, ArgvByteForByte) {
  TempHome home;
  FakeTools tools;
  // notify starts the program without waiting for its end, so its arguments are read through
  // next_call, which waits for them.
  DetachedFake osascript(tools, "osascript");
  struct Case {
    std::string title, body, want;
  } cases[] = {
      {"Keelbrix \u2014 new startup item", "\u201ccom.example.agent\u201d was just added to your Mac's startup.",
       "display notification \"\u201ccom.example.agent\u201d was just added to your Mac's startup.\" "
       "with title \"Keelbrix \u2014 new startup item\""},
      {"a \"quoted\" title", "line1\nline2",
       "display notification \"line1\\nline2\" with title \"a \\\"quoted\\\" title\""},
      {std::string("esc\x1b[31m\0", 9), "back\\slash\t",
       "display notification \"back\\\\slash\\t\" with title \"esc[31m\""},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(notify(c.title, c.body));
    // Title and body are both turned into literals, and the body comes first in the script. In the
    // last row the escape byte and the NUL are gone from the title but the printable "[31m" stays.
    EXPECT_EQ(osascript.next_call(), (std::vector<std::string>{"-e", c.want}));
  }
}

TEST(Notify, MissingOsascriptIsAnError) {
  TempHome home;
  FakeTools tools;
  // The start itself is still checked although the program's end is not waited for.
  auto r = notify("t", "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoSuchFile);
}

// ---------------------------------------------------------------------------
// reveal_path and open_disk_access_settings

TEST(RevealPath, ArgumentsToOpen) {
  TempHome home;
  FakeTools tools;
  DetachedFake open(tools, "open");
  // A path that begins with a dash gets "./" in front, so that open cannot take it for an option:
  // "-a Safari" becomes "./-a Safari". The others pass unchanged, even an empty one or one that
  // does not exist.
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/Users/me/My File.txt", "/Users/me/My File.txt"},
      {"relative/x", "relative/x"},
      {"/no/such/thing", "/no/such/thing"},
      {"-a Safari", "./-a Safari"},
      {"-", "./-"},
      {"", ""},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(reveal_path(c.path)) << c.path;
    EXPECT_EQ(open.next_call(), (std::vector<std::string>{"-R", c.want})) << c.path;
  }

  // The settings page is opened through the same program but without -R, as it is an address and
  // not a file to show.
  ASSERT_TRUE(open_disk_access_settings());
  EXPECT_EQ(open.next_call(), (std::vector<std::string>{
                                  "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"}));

  // The PATH now holds no open at all, so both functions must report the failed start.
  tools.remove("open");
  auto r = reveal_path("/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoSuchFile);
  r = open_disk_access_settings();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoSuchFile);
}

// The children of this process, by state ("Z" for a zombie).
std::vector<char> child_states() {
  // Stays empty too when /proc cannot be opened.
  std::vector<char> states;
  const std::string me = std::to_string(::getpid());
  DIR* d = ::opendir("/proc");
  if (!d) return states;
  while (const dirent* e = ::readdir(d)) {
    // Process folders are named by their number; the other entries of /proc start with a letter.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string stat = test::read_file(std::string("/proc/") + e->d_name + "/stat");
    // The program name stands in parentheses and may itself hold blanks and parentheses, so the
    // fields are counted from the last one. In "42 (a) b) S 7" the rest is " S 7": state S, parent
    // 7.
    const auto paren = stat.rfind(')');
    // A process that ended since the folder was listed gives an empty text, which has no
    // parenthesis, and is passed over.
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 1));
    char state = 0;
    std::string ppid;
    rest >> state >> ppid;
    if (ppid == me) states.push_back(state);
  }
  ::closedir(d);
  return states;
}

TEST(RevealPath, ChildrenAreReaped) {
  TempHome home;
  FakeTools tools;
  tools.add("open");
  // Fifty starts in a row, with no waiting in between, so that many children may be alive or ended
  // together.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(reveal_path("/tmp/f" + std::to_string(i)));
  // An ended child stays in /proc as a zombie until its parent collects it. An empty list
  // therefore means that the children have ended and have been waited for.
  EXPECT_TRUE(eventually([] { return child_states().empty(); }))
      << "children left: " << std::string(child_states().begin(), child_states().end());
  // Counted after the children are gone, so no log line is still to come.
  EXPECT_EQ(tools.calls("open").size(), 50u);
}

// ---------------------------------------------------------------------------
// The commands

TEST(ProcessCommands, AnswersAndArgumentErrors) {
  TempHome home;
  FakeTools tools;
  DetachedFake open(tools, "open");
  DetachedFake osascript(tools, "osascript");

  // The path need not exist: the command answers null once open has started, whatever open makes
  // of it.
  Answer a = call_command("reveal_path", R"({"path":"/no/such/file"})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, "null");
  EXPECT_EQ(open.next_call(), (std::vector<std::string>{"-R", "/no/such/file"}));

  a = call_command("notify", R"({"title":"T","body":"B"})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, "null");
  EXPECT_EQ(osascript.next_call(),
            (std::vector<std::string>{"-e", "display notification \"B\" with title \"T\""}));

  // No arguments are given, so the helper's default, an empty object, is sent.
  a = call_command("open_disk_access_settings");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(open.next_call().size(), 1u);

  // Bad arguments are answered before any program starts.
  a = call_command("notify", R"({"title":"T"})");
  EXPECT_FALSE(a.ok);
  // The expected text is built with the program's own message helpers, so this checks which key is
  // named, not the wording.
  EXPECT_EQ(a.body, invalid_args_message("body", "notify", missing_key_reason("notify", "body")));
  a = call_command("reveal_path", R"({"path":5})");
  EXPECT_FALSE(a.ok);
  // Just the beginning is compared; the rest of the message is left open.
  EXPECT_TRUE(a.body.starts_with("invalid args `path` for command `reveal_path`: invalid type: integer 5"))
      << a.body;
  // A good call after the refused ones: by the time it has run, a program
  // started by a refused call would have logged too.
  a = call_command("notify", R"({"title":"T2","body":"B2"})");
  EXPECT_TRUE(a.ok);
  osascript.next_call();
  a = call_command("reveal_path", R"({"path":"/y"})");
  EXPECT_TRUE(a.ok);
  open.next_call();
  // Two calls, titled T and T2; the refused one in between would have made three.
  EXPECT_EQ(tools.calls("osascript").size(), 2u);
  // Three calls: the first path, the settings page and /y. The refused number is not among them.
  EXPECT_EQ(tools.calls("open").size(), 3u);

  // Comes after the counts. The text of the failed start becomes the command's error as it is.
  tools.remove("open");
  a = call_command("reveal_path", R"({"path":"/x"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, kNoSuchFile);
}

TEST(OnPath, FindsOnlyExecutableFilesOnThePath) {
  test::FakeTools tools;
  tools.add("present");
  test::write_file(tools.dir() / "plain", "not executable");
  // A folder normally carries execute permission as well, so a test of that permission alone would
  // take it for a program.
  test::make_dir(tools.dir() / "folder");
  EXPECT_TRUE(on_path("present"));
  EXPECT_FALSE(on_path("absent"));
  EXPECT_FALSE(on_path("plain"));
  EXPECT_FALSE(on_path("folder"));
  // A full path is accepted too, not just a bare name.
  EXPECT_TRUE(on_path((tools.dir() / "present").string()));
}

}  // namespace
}  // namespace kb
