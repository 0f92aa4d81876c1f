/*
 * Runs each row of a table once per mode. Every run gets a fresh home, root and tool folder; the
 * row's fixture fakes a healthy machine, then misbehave breaks the one tool, and the command's
 * answer is checked as text. The breaking must follow the fixture, or a fake the fixture adds
 * under the same name would undo it.
 */
#include "support/verdict_rows.h"

#include <gtest/gtest.h>

#include <chrono>

#include "services/process.h"
#include "services/progress.h"
#include "support/call.h"

namespace kb::test {

using namespace std::chrono_literals;

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::missing: return "missing";
    case Mode::hangs: return "hangs";
    case Mode::stalls: return "stalls after its first item";
    case Mode::garbage: return "prints garbage";
    case Mode::unreadable: return "cannot be read";
  }
  return "?";
}

namespace {

void misbehave(FakeTools& tools, const char* tool, Mode mode, const VerdictRow& r) {
  switch (mode) {
    case Mode::missing: tools.remove(tool); break;
    case Mode::hangs: tools.add_hanging(tool); break;
    case Mode::stalls: tools.add_stalling_after_first(tool, r.first_answer); break;
    case Mode::garbage: tools.add(tool, r.garbage.empty() ? kGarbage : std::string_view(r.garbage)); break;
    case Mode::unreadable: break;  // the fixture made the place so
  }
}

// The pattern ends in an opening quote, so a note that is null does not pass.
bool reads_unchecked(const std::string& got) {
  return got.starts_with("err ") || got.contains(kNotChecked) || got.contains(kCouldntCheck) ||
         got.contains(R"("skipped_note":")");
}

}  // namespace

void run_rows(const std::vector<VerdictRow>& rows) {
  ProgressGuard progress;
  ShortDeadlines limits(300ms, 400ms, 600ms);
  for (const VerdictRow& r : rows) {
    for (Mode mode : r.modes) {
      if (mode == Mode::unreadable && running_as_root()) continue;
      TempHome home;
      SysRoot root;
      FakeTools tools;
      Fixture f{home, root, tools};
      // A copy, because the fixture may rewrite it and the row is used again for its next mode.
      std::string args = r.args.empty() ? "{}" : r.args;
      r.fixture(f, args);
      misbehave(tools, r.tool, mode, r);
      // The progress guard spans all rows, so each run begins its own scan before the command.
      call_text("begin_scan");
      std::string got = call_text(r.command, args);
      if (r.reads_progress) got += " | progress " + call_text("scan_progress");
      const std::string what = std::string(r.what) + " (" + r.command + ", `" + r.tool + "` " + mode_name(mode) + ")";
      EXPECT_TRUE(reads_unchecked(got)) << what << "\n  got: " << got;
      // With reads_progress set, this searches the progress answer too.
      for (const auto& c : r.clean) EXPECT_FALSE(got.contains(c)) << what << ": holds \"" << c << "\"\n  got: " << got;
      EXPECT_EQ(got.find("(os error"), std::string::npos) << what << ": a raw system error\n  got: " << got;
    }
  }
}

}  // namespace kb::test
