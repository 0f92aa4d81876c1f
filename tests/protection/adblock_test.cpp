/*
 * Checks the hosts-file blocker at two levels: the pure text functions that take its section out
 * of a hosts text or put it in, and the adblock_set and adblock_status commands that work on a
 * file. The command tests run against a sandbox in which a fake osascript plays the administrator
 * step: it keeps a copy of the staged file and then overwrites the sandbox's hosts file. A test
 * therefore writes a hosts file, calls the command, and compares the captured copy, the recorded
 * osascript arguments and the resulting hosts file. Expected texts are mostly built with
 * new_hosts_text, so its byte-exact test underpins the later ones.
 */
#include "protection/adblock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/text.h"
#include "protection/blocked_domains.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

const std::string kStart(kHostsStartMarker), kEnd(kHostsEndMarker);
// Ends in a newline with no blank line after it, so a section can be appended directly and
// switching the blocker off can give back these exact bytes.
const std::string kDefault =
    "##\n# Host Database\n##\n127.0.0.1\tlocalhost\n255.255.255.255\tbroadcasthost\n::1 localhost\n";

// Counts newline characters, so a last line without one is not counted.
std::size_t count_lines(std::string_view s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// Two of the lines the blocker writes between its markers.
const std::string kHost = "0.0.0.0 doubleclick.net", kWww = "0.0.0.0 www.doubleclick.net";

TEST(Adblock, WithoutBlockShapes) {
  // clang-format off
  struct Case {
    const char* name;
    // The markers are recognised with blanks or a CR around them, yet kept lines retain their own
    // spaces. CRLF becomes LF and a missing final newline is added, except that empty input stays
    // empty. Bytes that are not valid UTF-8 must come through unchanged, because the user's file
    // may be in another encoding.
    std::string in, want;
  } cases[] = {
      {"empty", "", ""},
      {"no section", "a\nb", "a\nb\n"},
      {"crlf", "a\r\nb\r\n", "a\nb\n"},
      {"section", "a\n" + kStart + "\n" + kHost + "\n" + kEnd + "\nb\n", "a\nb\n"},
      {"padded markers", "a\n \t" + kStart + "  \n " + kHost + "\t\n\t" + kEnd + "\r\nb\n", "a\nb\n"},
      {"start without end", "a\n" + kStart + "\n" + kHost + "\n" + kWww, "a\n"},
      {"lone end", "a\n" + kEnd + "\nb\n", "a\nb\n"},
      {"two sections",
       kStart + "\n" + kHost + "\n" + kEnd + "\nm\n" + kStart + "\n" + kWww + "\n" + kEnd + "\n", "m\n"},
      {"kept lines untrimmed", "  a  \n", "  a  \n"},
      {"bytes kept", "caf\xe9\n\xff\xfe\n", "caf\xe9\n\xff\xfe\n"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(hosts_without_block(c.in), c.want) << c.name;
}

TEST(Adblock, NewTextByteExact) {
  // The trailing blank lines, including the one holding two spaces, must be gone before the
  // section is appended.
  const std::string on = new_hosts_text(kDefault + "\n\n  \n", true);
  ASSERT_TRUE(on.starts_with(kDefault + kStart + "\n"));
  // 321 is the two markers, one header line and two lines for each of the 159 domains: 3 + 318.
  EXPECT_EQ(count_lines(on), count_lines(kDefault) + 321);
  std::string want = kDefault + kStart + "\n" + std::string(kHostsHeader) + "\n";
  for (auto d : BLOCKED_DOMAINS) want += "0.0.0.0 " + std::string(d) + "\n0.0.0.0 www." + std::string(d) + "\n";
  want += kEnd + "\n";
  EXPECT_EQ(on, want);
  EXPECT_EQ(kHostsHeader.size(), 70u);

  EXPECT_EQ(new_hosts_text(on, true), on);  // one section only
  EXPECT_EQ(new_hosts_text(on, false), kDefault);
  // A section moved into the middle goes there and comes back at the end.
  const std::string middle = "a\n" + on.substr(kDefault.size()) + "b\n";
  // Since the text begins with kDefault, the substr yields the bare section. The lines a and b
  // close up where it stood, and the section is written anew after them.
  EXPECT_EQ(new_hosts_text(middle, true), "a\nb\n" + on.substr(kDefault.size()));
  // Unlike hosts_without_block, which turns empty into empty, the new text ends in a newline even
  // when nothing is left.
  EXPECT_EQ(new_hosts_text("", false), "\n");
  EXPECT_EQ(new_hosts_text("a\r\n\r\n", false), "a\n");
}

TEST(Adblock, DomainTable) {
  std::set<std::string_view> seen;
  int one_dot = 0, www = 0;
  for (auto d : BLOCKED_DOMAINS) {
    // insert reports false for a name already in the set, so a duplicate domain is named in the
    // failure.
    EXPECT_TRUE(seen.insert(d).second) << d;
    EXPECT_GE(d.size(), 4u) << d;
    EXPECT_LE(d.size(), 33u) << d;
    // Upper case, blanks and line breaks are excluded, so each entry stays a single field on a
    // single hosts line.
    for (char c : d) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.') << d;
    const auto dots = std::count(d.begin(), d.end(), '.');
    EXPECT_TRUE(dots >= 1 && dots <= 3) << d;
    one_dot += dots == 1;
    www += d.starts_with("www.");
  }
  // Adding or removing a domain changes this total and perhaps the two tallies below it. The 321
  // lines above, the count in the status replies and the number in the switched-on message depend
  // on it too.
  EXPECT_EQ(BLOCKED_DOMAINS.size(), 159u);
  EXPECT_EQ(one_dot, 80);
  EXPECT_EQ(www, 2);
}

TEST(Adblock, Status) {
  TempHome home;
  SysRoot root;
  EXPECT_EQ(call_text("adblock_status"), "ok {\"enabled\":false,\"count\":159}");
  // An indented start marker is enough for the status to say enabled, with no host lines and no
  // end marker. Switching on is judged more strictly: a section cut short is refused there.
  root.file("/etc/hosts", kDefault + "   " + kStart + "\n");
  EXPECT_EQ(call_text("adblock_status"), "ok {\"enabled\":true,\"count\":159}");
  // The lone 0xe9 byte is not valid UTF-8, and it must not keep the marker after it from being
  // found.
  root.file("/etc/hosts", "caf\xe9\n" + kStart + "\n");
  EXPECT_TRUE(adblock_status().value().enabled);
}

// The AppleScript string literal of the recorded script, un-escaped.
std::string shell_command_of(const std::string& script) {
  const std::string head = "do shell script \"", tail = "\" with administrator privileges";
  EXPECT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script;
  const std::string body = script.substr(head.size(), script.size() - head.size() - tail.size());
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size())
      ++i;
    else
      EXPECT_NE(body[i], '"') << "unescaped quote in " << script;
    out += body[i];
  }
  return out;
}

// Each command test builds its own Staging. KB_ERR, KB_STATUS and KB_NO_COPY are read when the
// fake runs, so a test can change its behaviour between calls without installing it again.
struct Staging {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  TempDir cap{"cap"};
  ScopedEnv env;
  fs::path tmp;

  // The folder name is a parameter so that a test can put quotes and other shell characters into
  // the staging path.
  explicit Staging(const std::string& tmp_name = "t") {
    tmp = make_dir(home.tmp() / tmp_name);
    // The staging code and the fake both find the folder through TMPDIR. The fake's pattern ends
    // in a hyphen before the star, so a file named plain keelbrix-hosts is not picked up.
    env.set("TMPDIR", tmp.string());
    // The fake copies every staging file aside with its mode and, as the
    // administrator's cp would, over the hosts file (unless KB_NO_COPY is
    // set), then answers.
    tools.add_script("osascript", "for f in \"$TMPDIR\"/keelbrix-hosts-*; do /bin/cp -p \"$f\" " + sh_quote(cap.str()) +
                                      "/; [ -n \"$KB_NO_COPY\" ] || /bin/cp \"$f\" " +
                                      sh_quote(root.at("/etc/hosts").string()) +
                                      "; done\n"
                                      "printf '%s' \"$KB_ERR\" >&2; exit ${KB_STATUS:-0}");
  }
  // Copies pile up over successive calls and directory order is unspecified, so a test that needs
  // the latest copy alone empties the folder first.
  std::vector<fs::path> captured() const {
    std::vector<fs::path> v;
    for (auto& e : fs::directory_iterator(cap.path())) v.push_back(e.path());
    return v;
  }
};

TEST(Adblock, SetStagesAPrivateFileAndRemovesIt) {
  Staging s;
  s.root.file("/etc/hosts", kDefault);
  // This name lacks the process id and suffix of a real staging file. The call has to choose its
  // own name and leave this file's content alone.
  write_file(s.tmp / "keelbrix-hosts", "planted");
  EXPECT_EQ(call_text("adblock_set", R"({"enable":true})"),
            "ok \"Ad & tracker blocking is on \u2014 159 domains blocked across every browser and app.\"");
  auto files = s.captured();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with("keelbrix-hosts-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(read_file(files[0]), new_hosts_text(kDefault, true));
  // The fake copies with cp -p, so the mode seen here, 0644, is the one the staging file had.
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // Only the planted file is left in the temporary folder, untouched.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.tmp), fs::directory_iterator()), 1);
  EXPECT_EQ(read_file(s.tmp / "keelbrix-hosts"), "planted");
  auto calls = s.tools.calls("osascript");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].argv.size(), 2u);
  EXPECT_EQ(calls[0].argv[0], "-e");
  // The command names the real /etc/hosts, not the sandbox path. The && chain means the cache
  // flush and the HUP signal follow only a copy that succeeded.
  EXPECT_EQ(shell_command_of(calls[0].argv[1]),
            "cp '" + (s.tmp / files[0].filename()).string() +
                "' /etc/hosts && dscacheutil -flushcache && killall -HUP mDNSResponder");

  EXPECT_EQ(call_text("adblock_set", R"({"enable":false})"), "ok \"Ad & tracker blocking turned off.\"");
  // The hosts file is missing: it reads as empty.
  fs::remove(s.root.at("/etc/hosts"));
  // The folder is made again at once because the fake's cp needs an existing directory to copy
  // into.
  fs::remove_all(s.cap.path()), fs::create_directories(s.cap.path());
  EXPECT_EQ(call_text("adblock_set", R"({"enable":false})"), "ok \"Ad & tracker blocking turned off.\"");
  EXPECT_EQ(read_file(s.captured().at(0)), "\n");
}

// A hand edit of the section must never cost the user a line: in either
// direction only the blocker's own lines go, and what the administrator
// step copies is exactly the user's lines (plus the section when on).
TEST(Adblock, StagedTextKeepsEveryLineThatIsNotTheBlockers) {
  // With no user lines the text is a single newline followed by the section, so dropping one
  // character leaves the section alone.
  const std::string section = new_hosts_text("", true).substr(1);
  // Skips the start marker and its newline, then leaves off the end marker too; the 2 stands for
  // the newline after each marker.
  const std::string body = section.substr(kStart.size() + 1, section.size() - kStart.size() - kEnd.size() - 2);
  ASSERT_TRUE(body.starts_with(std::string(kHostsHeader) + "\n") && body.ends_with("www.static.chartbeat.com\n"));
  const std::string start = kStart + "\n", end = kEnd + "\n";
  // The header takes 71 bytes with its newline, so a search from 200 lands among the host lines.
  // Adding 1 moves past the newline to the start of a line.
  const std::size_t cut = body.find('\n', 200) + 1;  // a line boundary inside the host lines
  // clang-format off
  struct Case {
    const char* name;
    // Inside a section a line goes only if, once trimmed, it is exactly one the blocker writes.
    // The tab-separated doubleclick.net entry therefore stays, while the padded criteo.com one
    // goes. Under a lone end marker host lines stay too, as no section was opened.
    std::string hosts, kept;
  } cases[] = {
      {"start and end markers", kDefault + section, kDefault},
      {"lone start", kDefault + start + body, kDefault},
      {"user lines after a lone start",
       kDefault + start + body.substr(0, cut) + "10.0.0.5 nas.local\n" + body.substr(cut) + "# my own note\n",
       kDefault + "10.0.0.5 nas.local\n# my own note\n"},
      {"lone end", kDefault + kHost + "\n" + end + "b\n", kDefault + kHost + "\nb\n"},
      {"user lines between the markers",
       kDefault + start + "127.0.0.1 dev.test\n" + body + "0.0.0.0\tdoubleclick.net\n0.0.0.0 doubleclick.net.example\n" +
           "0.0.0.0 www.example.com\n  0.0.0.0 criteo.com \r\n0.0.0.0 www.www.google-analytics.com\n" + end + "z\n",
       kDefault + "127.0.0.1 dev.test\n0.0.0.0\tdoubleclick.net\n0.0.0.0 doubleclick.net.example\n"
                  "0.0.0.0 www.example.com\nz\n"},
  };
  // clang-format on
  Staging s;
  for (const auto& c : cases) {
    for (bool on : {true, false}) {
      // Written afresh for both directions, because the fake has just overwritten the file with
      // the previous result.
      s.root.file("/etc/hosts", c.hosts);
      fs::remove_all(s.cap.path()), fs::create_directories(s.cap.path());
      ASSERT_TRUE(adblock_set(on)) << c.name;
      const auto files = s.captured();
      ASSERT_EQ(files.size(), 1u) << c.name;
      EXPECT_EQ(read_file(files[0]), on ? c.kept + section : c.kept) << c.name << (on ? " on" : " off");
    }
  }
}

TEST(Adblock, QuotedTempFolderStillCopiesTheFile) {
  // The path passes through two layers, shell quoting and then an AppleScript string. These
  // characters mean something to at least one of them.
  Staging s("it's \"q\" \\b $(x) `y`");
  s.root.file("/etc/hosts", kDefault);
  ASSERT_TRUE(call_text("adblock_set", R"({"enable":true})").starts_with("ok "));
  const auto files = s.captured();
  ASSERT_EQ(files.size(), 1u);
  std::string cmd = shell_command_of(s.tools.calls("osascript").at(0).argv[1]);
  // Run the very command root would run, against a target of ours, with the
  // staging file put back where it was.
  fs::copy_file(files[0], s.tmp / files[0].filename());
  const fs::path target = s.cap.path() / "hosts-out";
  const std::string lit = " /etc/hosts ";
  ASSERT_NE(cmd.find(lit), std::string::npos);
  // Only the destination argument is swapped, so the quoted source path is tested exactly as it
  // was produced.
  cmd.replace(cmd.find(lit), lit.size(), " " + sh_quote(target.string()) + " ");
  s.tools.add("dscacheutil");
  s.tools.add("killall");
  ASSERT_EQ(std::system(("/bin/sh -c " + sh_quote(cmd)).c_str()), 0) << cmd;
  EXPECT_EQ(read_file(target), new_hosts_text(kDefault, true));
  EXPECT_EQ(s.tools.calls("killall").at(0).argv, (std::vector<std::string>{"-HUP", "mDNSResponder"}));
  EXPECT_FALSE(fs::exists(s.tmp / "x"));
}

TEST(Adblock, Failures) {
  Staging s;
  s.root.file("/etc/hosts", kDefault);
  // clang-format off
  struct Case {
    // The user's cancel is told by -128 in the error text, other error text is passed on trimmed,
    // and an empty one falls back to the exit status. The fake still copies the file before
    // failing, so a nonzero exit is an error even when the hosts file did change.
    const char* err;
    const char* status;
    const char* want;
  } cases[] = {
      {"execution error: User canceled. (-128)", "1", "err Cancelled \u2014 nothing changed."},
      {"  cp: /etc/hosts: Read-only file system\n", "1", "err cp: /etc/hosts: Read-only file system"},
      {"", "3", "err Couldn't update /etc/hosts (exit status 3)."},
  };
  // clang-format on
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("KB_ERR", c.err);
    env.set("KB_STATUS", c.status);
    EXPECT_EQ(call_text("adblock_set", R"({"enable":true})"), c.want) << c.err;
  }
  // The staging file has to be removed on the failing paths as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.tmp), fs::directory_iterator()), 0);

  s.tools.remove("osascript");
  EXPECT_EQ(call_text("adblock_set", R"({"enable":true})"), "err `osascript` could not be started.");
  EXPECT_EQ(call_text("adblock_set", R"({"enable":1})").substr(0, 4), "err ");
}

// osascript ending well proves nothing: only a hosts file that shows the
// change is a success, and the status then reads the file as it is.
TEST(Adblock, SuccessOnlyWhenTheHostsFileShowsTheChange) {
  Staging s;
  s.root.file("/etc/hosts", kDefault);
  ASSERT_TRUE(call_text("adblock_set", R"({"enable":true})").starts_with("ok \"Ad & tracker blocking is on \u2014"));
  EXPECT_EQ(read_file(s.root.at("/etc/hosts")), new_hosts_text(kDefault, true));
  EXPECT_TRUE(adblock_status().value().enabled);

  ScopedEnv env;
  env.set("KB_NO_COPY", "1");
  // The fake exits 0 but leaves the section from the first call in place, so switching off must be
  // reported as not done.
  EXPECT_EQ(call_text("adblock_set", R"({"enable":false})"), "err " + std::string(kAdblockNotOff));
  EXPECT_TRUE(adblock_status().value().enabled);
  // A section cut short is not the block either.
  const std::string on = new_hosts_text(kDefault, true);
  // Half the text still holds the start marker but has lost the end marker and many host lines.
  s.root.file("/etc/hosts", on.substr(0, on.size() / 2));
  EXPECT_EQ(call_text("adblock_set", R"({"enable":true})"), "err " + std::string(kAdblockNotOn));
  fs::remove(s.root.at("/etc/hosts"));
  EXPECT_EQ(call_text("adblock_set", R"({"enable":true})"), "err " + std::string(kAdblockNotOn));
  EXPECT_FALSE(adblock_status().value().enabled);
  // With copying back on, the missing hosts file is created holding a single newline, which shows
  // no section, so switching off succeeds.
  env.unset("KB_NO_COPY");
  EXPECT_EQ(call_text("adblock_set", R"({"enable":false})"), "ok \"" + std::string(kAdblockOff) + "\"");
  EXPECT_FALSE(adblock_status().value().enabled);
}

TEST(Adblock, UnreadableHostsStopsBeforeThePrompt) {
  if (running_as_root()) GTEST_SKIP() << "root reads every file";
  Staging s;
  const fs::path hosts = s.root.file("/etc/hosts", kDefault);
  fs::permissions(hosts, fs::perms::none);
  const std::string why = "err Couldn't read " + hosts.string() + " \u2014 Keelbrix isn't allowed to look inside it.";
  EXPECT_EQ(call_text("adblock_set", R"({"enable":true})"), why);
  // No recorded call means the failure came before any password prompt could appear.
  EXPECT_TRUE(s.tools.calls("osascript").empty());
  // A file that cannot be read is not a switch that is off.
  EXPECT_EQ(call_text("adblock_status"), why);
  fs::permissions(hosts, fs::perms::owner_all);
}

}  // namespace
}  // namespace kb
