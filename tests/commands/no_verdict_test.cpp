// No verdict without an answer: every command that judges something (safe,
// on, up to date, healthy) by a tool's output, with that tool missing, hung,
// stalling after its first item, or printing garbage. Each answer is an
// error, or reads "Not checked" / "Couldn't check — …" where the verdict
// would have been, and never holds the clean verdict of its row. The waits
// themselves are the hung-tools table's business; here the deadlines are
// short and only the answers count.
//
// A row names the tool that misbehaves; its fixture makes the items the
// command looks at and fakes every other tool the command runs, answering
// as a healthy machine would, so that only the misbehaving tool can stand
// between the command and a clean verdict.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "services/process.h"
#include "services/progress.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace std::chrono_literals;
using namespace kb::test;

enum class Mode { missing, hangs, stalls, garbage };
constexpr Mode kAllModes[] = {Mode::missing, Mode::hangs, Mode::stalls, Mode::garbage};

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::missing: return "missing";
    case Mode::hangs: return "hangs";
    case Mode::stalls: return "stalls after its first item";
    case Mode::garbage: return "prints garbage";
  }
  return "?";
}

// What a tool that answers nonsense prints (and it exits 0).
constexpr std::string_view kGarbage = "\x01\xff garbage {[< no such format\n";

struct Fixture {
  TempHome& home;
  SysRoot& root;
  FakeTools& tools;
};

struct VerdictRow {
  const char* what;
  const char* command;
  std::string args;
  const char* tool;  // the tool that misbehaves
  // Makes the items and fakes the other tools (and gives the arguments, when
  // they name a fixture path).
  std::function<void(Fixture&, std::string& args)> fixture;
  // Texts of a clean verdict that the answer must never hold.
  std::vector<std::string> clean;
  // The ways the tool misbehaves in this row; all four unless the row says.
  std::vector<Mode> modes = {std::begin(kAllModes), std::end(kAllModes)};
  // What the first call answers in the "stalls" mode, when the command runs
  // the tool once per item.
  std::string first_answer = "";
};

void misbehave(FakeTools& tools, const char* tool, Mode mode, const VerdictRow& r) {
  switch (mode) {
    case Mode::missing: tools.remove(tool); break;
    case Mode::hangs: tools.add_hanging(tool); break;
    case Mode::stalls: tools.add_stalling_after_first(tool, r.first_answer); break;
    case Mode::garbage: tools.add(tool, kGarbage); break;
  }
}

bool reads_unchecked(const std::string& got) {
  return got.starts_with("err ") || got.contains(kNotChecked) || got.contains(kCouldntCheck);
}

void run_rows(const std::vector<VerdictRow>& rows) {
  ProgressGuard progress;
  ShortDeadlines limits(300ms, 400ms, 600ms);
  for (const VerdictRow& r : rows) {
    for (Mode mode : r.modes) {
      TempHome home;
      SysRoot root;
      FakeTools tools;
      Fixture f{home, root, tools};
      std::string args = r.args.empty() ? "{}" : r.args;
      r.fixture(f, args);
      misbehave(tools, r.tool, mode, r);
      const std::string got = call_text(r.command, args);
      const std::string what = std::string(r.what) + " (" + r.command + ", `" + r.tool + "` " + mode_name(mode) + ")";
      EXPECT_TRUE(reads_unchecked(got)) << what << "\n  got: " << got;
      for (const auto& c : r.clean) EXPECT_FALSE(got.contains(c)) << what << ": holds \"" << c << "\"\n  got: " << got;
      EXPECT_EQ(got.find("(os error"), std::string::npos) << what << ": a raw system error\n  got: " << got;
    }
  }
}

// ---------------------------------------------------------------------------
// Protection: the checklist audits (lines of status and detail) and the
// action blocks

const std::vector<VerdictRow>& protection_checklist_rows() {
  static const std::vector<VerdictRow> r = {
  };
  return r;
}

TEST(NoVerdict, ProtectionChecklists) { run_rows(protection_checklist_rows()); }

// ---------------------------------------------------------------------------
// Protection: the list audits (launch items, scripts, downloads, signatures,
// extensions)

const std::vector<VerdictRow>& protection_list_rows() {
  static const std::vector<VerdictRow> r = {
  };
  return r;
}

TEST(NoVerdict, ProtectionLists) { run_rows(protection_list_rows()); }

// ---------------------------------------------------------------------------
// Cleaning and the finders

const std::vector<VerdictRow>& cleaning_rows() {
  static const std::vector<VerdictRow> r = {
  };
  return r;
}

TEST(NoVerdict, Cleaning) { run_rows(cleaning_rows()); }

// ---------------------------------------------------------------------------
// System items

// A launch agent that `launchctl list` shows loaded, and the job list and
// the login items of a healthy machine.
void startup_fixture(Fixture& f) {
  f.home.file("Library/LaunchAgents/com.example.sync.plist", "<plist/>");
  f.tools.add("launchctl", "PID\tStatus\tLabel\n12\t0\tcom.example.sync\n");
  f.tools.add("osascript", "Mail, Notes\n");
}

const std::vector<VerdictRow>& system_items_rows() {
  // Every mode but one. Each tool here runs once per call, so its stall
  // mode is its empty first answer.
  const auto without = [](Mode gone) {
    std::vector<Mode> out;
    for (Mode m : kAllModes)
      if (m != gone) out.push_back(m);
    return out;
  };
  static const std::vector<VerdictRow> r = {
      {"pending macOS updates", "system_updates", "", "softwareupdate", [](Fixture&, std::string&) {},
       {"ok []"}},
      // No brew is no Homebrew packages, no xcrun no simulators: the
      // listings' own tests hold that answer.
      {"outdated Homebrew packages", "software_updates", "", "brew", [](Fixture&, std::string&) {}, {"ok []"},
       without(Mode::missing)},
      {"simulators", "list_simulators", "", "xcrun", [](Fixture&, std::string&) {}, {"ok []"},
       without(Mode::missing)},
      {"which startup items are on", "startup_entries", "", "launchctl",
       [](Fixture& f, std::string&) { startup_fixture(f); }, {"\"enabled\":false", "ok ["}},
      // An empty answer of the login-item script is no login items: the
      // stall mode's first answer is a true one.
      {"the login items beside the agents", "startup_entries", "", "osascript",
       [](Fixture& f, std::string&) { startup_fixture(f); }, {"ok ["}, without(Mode::stalls)},
      {"the login items the report lists", "list_startup_items", "", "osascript",
       [](Fixture& f, std::string&) { startup_fixture(f); }, {"ok ["}, without(Mode::stalls)},
  };
  return r;
}

TEST(NoVerdict, SystemItems) { run_rows(system_items_rows()); }

// ---------------------------------------------------------------------------
// Performance

const std::vector<VerdictRow>& performance_rows() {
  static const std::vector<VerdictRow> r = {
  };
  return r;
}

TEST(NoVerdict, Performance) { run_rows(performance_rows()); }

}  // namespace
}  // namespace kb
