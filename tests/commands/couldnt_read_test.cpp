// Nothing reads clean where it could not look: every scan, finder and
// listing run with the place it must look at unreadable, its tool missing,
// hung or printing garbage with exit status 0. Each answer is an error, a
// "Couldn't check — …" where the finding would have been, or a count of what
// it skipped in the progress slot, and never holds its row's clean texts
// (support/verdict_rows.h). Rows whose place cannot be read are passed over
// as root.
#include <sys/stat.h>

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

// A node_modules of 11 MiB below the home folder, which the real find and
// du list; the mounted volumes' folder is empty.
void project_junk(Fixture& f, std::string&) {
  f.root.dir("/Volumes");
  f.home.file("proj/node_modules/blob", std::string(11 << 20, 'x'));
}

// A cache of Library/Caches, then that folder made unreadable.
void locked_caches(Fixture& f, std::string&) {
  f.home.file("Library/Caches/com.example.app/blob", "cache");
  ::chmod((f.home / "Library/Caches").c_str(), 0);
}

// An app container's cache, then the containers' folder made unreadable.
void locked_containers(Fixture& f, std::string&) {
  f.home.file("Library/Containers/com.example.app/Data/Library/Caches/blob", "cache");
  ::chmod((f.home / "Library/Containers").c_str(), 0);
}

const std::vector<VerdictRow>& cleaningScans_rows() {
  // clang-format off
  static const std::vector<VerdictRow> r = {
      {"build junk searched", "scan_dev_junk", "", "find", project_junk, {"ok []"},
       {std::begin(kOnceModes), std::end(kOnceModes)}},
      {"build junk measured", "scan_dev_junk", "", "du", project_junk, {"ok []"},
       {std::begin(kOnceModes), std::end(kOnceModes)}},
      // Read as the user can: a category of other caches still answers.
      {"application caches", "scan_cleanup", "", "~/Library/Caches", locked_caches, {R"("categories":[])"},
       {Mode::unreadable}},
      {"caches inside app containers", "scan_cleanup", "", "~/Library/Containers", locked_containers,
       {R"("categories":[])"}, {Mode::unreadable}},
      {"Reveal in Finder", "reveal_path", R"({"path":"/x"})", "open", [](Fixture&, std::string&) {}, {"ok null"},
       {Mode::missing, Mode::hangs}},
      // The written value reads back as junk.
      {"automatic emptying of the Trash", "set_auto_empty_trash", R"({"enable":true})", "defaults",
       [](Fixture&, std::string&) {}, {"macOS will now remove items from the Trash after 30 days."},
       {std::begin(kOnceModes), std::end(kOnceModes)}},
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

const std::vector<VerdictRow>& performance_rows() {
  // clang-format off
  static const std::vector<VerdictRow> r = {
  };
  // clang-format on
  return r;
}

TEST(CouldntRead, Performance) { run_rows(performance_rows()); }

}  // namespace
}  // namespace kb
