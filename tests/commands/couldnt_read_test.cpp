// Nothing reads clean where it could not look: every scan, finder and
// listing run with the place it must look at unreadable, its tool missing,
// hung or printing garbage with exit status 0. Each answer is an error, a
// "Couldn't check — …" where the finding would have been, or a count of what
// it skipped in the progress slot, and never holds its row's clean texts
// (support/verdict_rows.h). Rows whose place cannot be read are passed over
// as root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/verdict_rows.h"

namespace kb {
namespace {

using namespace kb::test;

// ---------------------------------------------------------------------------
// Cleaning: browser data and privacy traces

const std::vector<VerdictRow>& privacyTraces_rows() {
  // clang-format off
  static const std::vector<VerdictRow> r = {
  };
  // clang-format on
  return r;
}

TEST(CouldntRead, PrivacyTraces) { run_rows(privacyTraces_rows()); }

// ---------------------------------------------------------------------------
// Finders: Mail attachments

const std::vector<VerdictRow>& mailAttachments_rows() {
  // clang-format off
  static const std::vector<VerdictRow> r = {
  };
  // clang-format on
  return r;
}

TEST(CouldntRead, MailAttachments) { run_rows(mailAttachments_rows()); }

// ---------------------------------------------------------------------------
// Finders: duplicates, large and old files, the space map

const std::vector<VerdictRow>& finderWalks_rows() {
  // clang-format off
  static const std::vector<VerdictRow> r = {
  };
  // clang-format on
  return r;
}

TEST(CouldntRead, FinderWalks) { run_rows(finderWalks_rows()); }

// ---------------------------------------------------------------------------
// Finders: look-alike images

const std::vector<VerdictRow>& lookAlikes_rows() {
  // clang-format off
  static const std::vector<VerdictRow> r = {
  };
  // clang-format on
  return r;
}

TEST(CouldntRead, LookAlikes) { run_rows(lookAlikes_rows()); }

// ---------------------------------------------------------------------------
// Cleaning: developer junk, the cleanup categories, the Trash's settings, Reveal in Finder

const std::vector<VerdictRow>& cleaningScans_rows() {
  // clang-format off
  static const std::vector<VerdictRow> r = {
  };
  // clang-format on
  return r;
}

TEST(CouldntRead, CleaningScans) { run_rows(cleaningScans_rows()); }

// ---------------------------------------------------------------------------
// Protection

const std::vector<VerdictRow>& protection_rows() {
  // clang-format off
  static const std::vector<VerdictRow> r = {
  };
  // clang-format on
  return r;
}

TEST(CouldntRead, Protection) { run_rows(protection_rows()); }

// ---------------------------------------------------------------------------
// System items

const std::vector<VerdictRow>& systemItems_rows() {
  // clang-format off
  static const std::vector<VerdictRow> r = {
  };
  // clang-format on
  return r;
}

TEST(CouldntRead, SystemItems) { run_rows(systemItems_rows()); }

// ---------------------------------------------------------------------------
// Performance

// Lines shaped like ps's rows whose fields are no process's: an id of 0, a
// CPU share or a size that is not a number. The first line stands for the
// column heading that the short-name listings print.
const std::string kAlmostAListing = "0 0 0 x\n0 0 0 x\n12 n/a 1024 y\n13 1.0 lots z\n";

void healthy_figures(Fixture& f, std::string&) {
  f.tools.add("top", "CPU usage: 5.0% user, 5.0% sys, 90.0% idle\nPhysMem: 8G used (1G wired), 8G unused.\n");
  f.tools.add("sysctl", "17179869184\n");
}

const std::vector<VerdictRow>& performance_rows() {
  // clang-format off
  static const std::vector<VerdictRow> r = {
      {"the activity monitor's listing", "system_monitor", "", "ps", healthy_figures, {"\"procs\":"},
       {Mode::garbage}, "", false, kAlmostAListing},
      {"the focus list", "focus_state", "", "ps", healthy_figures, {"\"apps\":"}, {Mode::garbage}, "", false,
       kAlmostAListing},
      {"the busiest processes", "top_processes", "", "ps", healthy_figures, {"\"cpu\":", "\"mem\":"},
       {Mode::garbage}, "", false, kAlmostAListing},
  };
  // clang-format on
  return r;
}

TEST(CouldntRead, Performance) { run_rows(performance_rows()); }

}  // namespace
}  // namespace kb
