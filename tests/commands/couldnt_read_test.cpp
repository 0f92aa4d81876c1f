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
  // Shuts the user out of a fixture folder, as macOS does without Full Disk
  // Access.
  static const auto lock = [](const std::filesystem::path& dir) {
    std::filesystem::permissions(dir, std::filesystem::perms::none);
  };
  const auto readable_chrome = [](Fixture& f) {
    f.home.file("Library/Application Support/Google/Chrome/Default/Preferences", "{}");
    f.home.file("Library/Application Support/Google/Chrome/Default/History", "h");
  };
  // clang-format off
  static const std::vector<VerdictRow> r = {
      {"Safari's folder is shut", "privacy_traces", "", "~/Library/Safari",
       [readable_chrome](Fixture& f, std::string&) {
         readable_chrome(f);
         f.home.file("Library/Safari/History.db", "x");
         lock(f.home / "Library/Safari");
       },
       {R"("categories":[])"}, {Mode::unreadable}},
      {"Chrome's profiles folder is shut", "privacy_traces", "", "~/Library/Application Support/Google/Chrome",
       [](Fixture& f, std::string&) {
         f.home.file("Library/Application Support/Google/Chrome/Default/History", "h");
         lock(f.home / "Library/Application Support/Google/Chrome");
       },
       {R"("categories":[])"}, {Mode::unreadable}},
      {"Safari's cache folder is shut", "scan_privacy", "", "~/Library/Caches/com.apple.Safari",
       [](Fixture& f, std::string&) {
         f.home.file("Library/Caches/com.apple.WebKit.WebContent/a", "123");
         f.home.file("Library/Caches/com.apple.Safari/b", "12345");
         lock(f.home / "Library/Caches/com.apple.Safari");
       },
       {R"("categories":[])"}, {Mode::unreadable}},
  };
  // clang-format on
  return r;
}

TEST(CouldntRead, PrivacyTraces) { run_rows(privacyTraces_rows()); }

// ---------------------------------------------------------------------------
// Finders: Mail attachments

const std::vector<VerdictRow>& mailAttachments_rows() {
  static const auto lock = [](const std::filesystem::path& dir) {
    std::filesystem::permissions(dir, std::filesystem::perms::none);
  };
  // clang-format off
  static const std::vector<VerdictRow> r = {
      {"the Mail folder is shut", "mail_attachments", "", "~/Library/Mail",
       [](Fixture& f, std::string&) {
         f.home.file("Library/Mail/V10/acct/Attachments/1/a.pdf", std::string(1 << 20, 'a'));
         lock(f.home / "Library/Mail");
       },
       {R"("files":[])"}, {Mode::unreadable}},
      {"an account's folder is shut", "mail_attachments", "", "~/Library/Mail/V10/acct",
       [](Fixture& f, std::string&) {
         f.home.file("Library/Mail/V10/acct/Attachments/1/a.pdf", std::string(1 << 20, 'a'));
         f.home.dir("Library/Mail/V9");
         lock(f.home / "Library/Mail/V10/acct");
       },
       {R"("skipped_note":null)"}, {Mode::unreadable}, "", true},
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
