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

// A fake Finder for the Trash rows: it counts two items until the empty
// script has run, and leaves the count after it to `finder-recount`, which
// the row then makes misbehave.
void finder_counting_two(Fixture& f) {
  f.home.file(".Trash/a", "12345");
  f.home.file(".Trash/b", "678");
  const std::string emptied = sh_quote((f.tools.dir() / "emptied").string());
  f.tools.add_script("osascript",
                     "case \"$2\" in\n"
                     "*'empty the trash'*) : > " + emptied + "; exit 0 ;;\n"
                     "*'count items in trash'*) [ -f " + emptied + " ] && exec " +
                         sh_quote((f.tools.dir() / "finder-recount").string()) + "\n  echo 2 ;;\n"
                     "esac\n");
  f.tools.add("finder-recount", "0\n");
}

const std::vector<VerdictRow>& cleaning_rows() {
  static const std::vector<VerdictRow> r = {
      {"Trash figures without Finder's count, ~/.Trash empty", "trash_info", "", "osascript",
       [](Fixture& f, std::string&) { f.home.dir(".Trash"); },
       {"\"available\":true", "\"count\":0"}},
      {"Finder's size of the Trash", "trash_size", "", "osascript", [](Fixture&, std::string&) {}, {"ok 0"}},
      {"emptying without Finder's count", "empty_trash", "", "osascript",
       [](Fixture& f, std::string&) { f.home.file(".Trash/a", "12345"); }, {"ok "},
       {std::begin(kAllModes), std::end(kAllModes)}, "2"},
      {"Finder's count after emptying (the empty script returned, the Trash still holds two items)",
       "empty_trash", "", "finder-recount", [](Fixture& f, std::string&) { finder_counting_two(f); }, {"ok "}},
      {"Finder's automatic emptying", "auto_empty_trash_status", "", "defaults", [](Fixture&, std::string&) {},
       {"ok false", "ok true"}},
      // launchctl's output is not read: a garbage one loads the agent.
      {"loading the weekly check", "enable_weekly_check", "", "launchctl",
       [](Fixture& f, std::string&) { f.home.dir("Library/LaunchAgents"); }, {"ok null"},
       {Mode::missing, Mode::hangs, Mode::stalls}},
  };
  return r;
}

TEST(NoVerdict, Cleaning) { run_rows(cleaning_rows()); }

// ---------------------------------------------------------------------------
// System items

const std::vector<VerdictRow>& system_items_rows() {
  static const std::vector<VerdictRow> r = {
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
