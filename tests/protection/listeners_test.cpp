/*
 * Tests how the output of lsof becomes a list of programs that accept network connections. The
 * first tests hand parse_listeners a made-up table and check service names, flags, duplicates and
 * order. The others run the network_listeners command against a fake lsof and compare the whole
 * reply. An empty list may be reported only when lsof really said so; any other lack of a listing
 * must come back as an error.
 */
#include "protection/listeners.h"

#include <gtest/gtest.h>

#include "services/process.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

constexpr const char* kHeader = "COMMAND     PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n";

// Builds a row of ten columns with the address in the ninth, as the heading plus the trailing
// state would have it. Tests pass words for the pid or port to make rows that must be refused.
std::string row(std::string_view name, std::string_view pid, std::string_view address) {
  return std::string(name) + "  " + std::string(pid) + " me   4u  IPv4 0xabc      0t0  TCP " + std::string(address) +
         " (LISTEN)\n";
}

TEST(Listeners, Table) {
  // A change to the table of known ports has to be matched here.
  EXPECT_EQ(PORT_SERVICES.size(), 24u);
  // clang-format off
  struct Case {
    const char* address;
    const char* service;
    bool exposed, risky;
  } cases[] = {
      {"*:22", "SSH (remote login)", true, true},
      {"127.0.0.1:5432", "PostgreSQL", false, false},
      {"*:5432", "PostgreSQL", true, true},
      {"*:80", "HTTP web server", true, false},
      {"*:49152", "", true, false},
      {"[::]:8080", "Local web/dev server", true, true},
      {"0.0.0.0:3000", "Local web/dev server", true, true},
      {"[::1]:5900", "Screen Sharing (VNC)", false, false},
      {"*:5989", "Remote management (WBEM)", true, true},
      {"192.168.1.5:6379", "Redis", false, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    const auto got = parse_listeners(std::string(kHeader) + row("prog", "7", c.address));
    ASSERT_EQ(got.size(), 1u) << c.address;
    EXPECT_EQ(got[0].service, c.service) << c.address;
    EXPECT_EQ(got[0].exposed, c.exposed) << c.address;
    EXPECT_EQ(got[0].risky, c.risky) << c.address;
  }
}

TEST(Listeners, ColumnsDedupeAndOrder) {
  std::string text = kHeader;
  text += row("zsh", "1", "127.0.0.1:7000");
  text += row("beta", "2", "127.0.0.1:7001");
  text += row("Alpha", "3", "[::1]:7002");
  text += row("zzz", "4", "*:7003");
  text += row("zzz", "5", "127.0.0.1:7003");   // same program and port: the first line decides
  text += "short 6 me 4u IPv4 0x1 0t0 *:1\n";  // 8 columns
  text += row("colon", "7", "*:");             // empty port
  text += "rapportd 8 me 4u IPv4 0x1 0t0 TCP *:49000 (LISTEN)\r\n";
  const auto got = parse_listeners(text);
  std::vector<std::string> order;
  for (const auto& l : got) order.push_back(l.name + "/" + l.pid);
  // Exposed listeners come first, then the rest, each group by name, although the rows were added
  // in another order. The second zzz row is dropped, as are the row with too few columns and the
  // one without a port.
  EXPECT_EQ(order, (std::vector<std::string>{"rapportd/8", "zzz/4", "Alpha/3", "beta/2", "zsh/1"}));
  // The carriage return at the end of that row does not upset its columns.
  EXPECT_EQ(got[0].port, "49000");
  // The heading is recognized by position, not by content, so a lone row is taken for it and
  // yields nothing.
  EXPECT_TRUE(parse_listeners(row("only", "1", "*:22")).empty());  // the first line is the header
}

TEST(Listeners, ReadsStandardOutputOnly) {
  TempHome home;
  FakeTools tools;
  // lsof's absence says nothing about what listens.
  EXPECT_EQ(call_text("network_listeners"), "err `lsof` could not be started.");
  tools.add("lsof", "", 1);  // nothing listens: nothing printed, exit 1
  EXPECT_EQ(call_text("network_listeners"), "ok []");
  tools.add("lsof", "\x01\xff garbage\n");
  EXPECT_EQ(call_text("network_listeners"), "err " + unreadable_text("lsof"));
  // Exit status 1 does not spoil a listing that was printed. The ghost row goes to standard error
  // and must not show up in the reply.
  tools.add("lsof", std::string(kHeader) + row("sshd", "10", "*:22"), 1,
            std::string(kHeader) + row("ghost", "11", "*:5900"));
  EXPECT_EQ(
      call_text("network_listeners"),
      R"x(ok [{"name":"sshd","port":"22","pid":"10","service":"SSH (remote login)","exposed":true,"risky":true}])x");
  // -n and -P keep lsof from turning addresses and ports into names, which the parser needs: it
  // refuses a port that is not a number.
  EXPECT_EQ(tools.calls("lsof").back().argv, (std::vector<std::string>{"-nP", "-iTCP", "-sTCP:LISTEN"}));
}

// lsof's answer is read by its shape: junk with exit 0 in any form, and a
// failure without a listing, never read as "nothing listens".
TEST(Listeners, OnlyAListingIsAnAnswer) {
  TempHome home;
  FakeTools tools;
  // Shared by the cases in which lsof exits with 0 but its output is no complete listing; one bad
  // row is enough to reject the whole text.
  const std::string unreadable = "err " + unreadable_text("lsof");
  const std::string ssh = row("sshd", "10", "*:22");
  // clang-format off
  struct Case {
    const char* what;
    std::string out;
    int status;
    std::string err;
    std::string want;
  } cases[] = {
      {"nothing, exit 0", "", 0, "", unreadable},
      {"not lsof's text", "garbage {[< no such format\n", 0, "", unreadable},
      {"cut in the middle of a line", std::string(kHeader) + ssh.substr(0, 30), 0, "", unreadable},
      {"the pid in words", std::string(kHeader) + row("sshd", "ten", "*:22"), 0, "", unreadable},
      {"the port in words", std::string(kHeader) + row("sshd", "10", "*:twenty-two"), 0, "", unreadable},
      {"a port past 65535", std::string(kHeader) + row("sshd", "10", "*:70000"), 0, "", unreadable},
      {"heading only, cut", "COMMAND PID USER", 0, "", unreadable},
      {"a failure naming why", "", 1, "lsof: can't read kernel name list\n",
       "err `lsof` failed: lsof: can't read kernel name list"},
      {"another exit status", "", 3, "", "err `lsof` failed with exit status 3."},
      {"a listing", std::string(kHeader) + ssh, 0, "",
       R"x(ok [{"name":"sshd","port":"22","pid":"10","service":"SSH (remote login)","exposed":true,"risky":true}])x"},
  };
  // clang-format on
  for (const auto& c : cases) {
    tools.add("lsof", c.out, c.status, c.err);
    // Empty output is judged together with status and error text. Status 1 with no error text
    // means nothing listens, as tested above; the same status with a message, or status 3, is a
    // failure.
    EXPECT_EQ(call_text("network_listeners"), c.want) << c.what;
  }
}

// One that tells nothing fails the audit, so the card does not read "None". One that ends leaving a child on its pipes
// is read at its own end.
TEST(Listeners, ToolThatNeverEndsOrFloodsFails) {
  using namespace std::chrono_literals;
  TempHome home;
  FakeTools tools;
  tools.add_hanging("lsof");
  {
    // Of the three limits it is the second, 300 ms, that the reply names as 0.3 s. They are
    // confined to this block, so the fakes below do not run under them.
    ShortDeadlines limits(200ms, 300ms, 400ms);
    EXPECT_EQ(call_text("network_listeners"), "err `lsof` did not answer within 0.3 s.");
  }
  // Output without end has to be stopped by size, or the reader would go on collecting it in
  // memory.
  tools.add_endless("lsof");
  EXPECT_EQ(call_text("network_listeners"), "err `lsof` printed more than 16 MiB.");
  // The child keeps the pipe open after the program has ended, so waiting for the end of the pipe
  // would hold up a listing that is already complete.
  tools.add_orphaning("lsof", std::string(kHeader) + row("sshd", "10", "*:22"));
  EXPECT_TRUE(call_text("network_listeners").starts_with(R"(ok [{"name":"sshd")"));
}

}  // namespace
}  // namespace kb
