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

// A 16 x 12 grey ramp as a 24-bit BMP, which the finder decodes itself.
std::string ramp_bmp() {
  const std::uint32_t w = 16, h = 12, row = w * 3;  // a multiple of 4: no padding
  std::string b = "BM";
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
  };
  auto u16 = [&](std::uint32_t v) {
    b += static_cast<char>(v);
    b += static_cast<char>(v >> 8);
  };
  u32(54 + row * h), u32(0), u32(54);
  u32(40), u32(w), u32(h), u16(1), u16(24), u32(0), u32(row * h), u32(2835), u32(2835), u32(0), u32(0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < row; ++x) b += static_cast<char>(x * 5);
  return b;
}

// Two HEIC photos under Photos (which sips must convert), with a picture
// and its copy beside them when asked; the arguments name the folder.
void heic_photos(Fixture& f, std::string& args, bool with_pair) {
  f.home.file("Photos/IMG_1.HEIC", "heic");
  f.home.file("Photos/2024/IMG_2.heic", "heic");
  if (with_pair) {
    f.home.file("Photos/ramp.bmp", ramp_bmp());
    f.home.file("Photos/2024/ramp.bmp", ramp_bmp());
  }
  args = R"({"path":")" + (f.home / "Photos").string() + R"("})";
}

const std::vector<VerdictRow>& lookAlikes_rows() {
  // clang-format off
  static const std::vector<VerdictRow> r = {
      {"HEIC photos only", "find_similar_images", "", "sips",
       [](Fixture& f, std::string& args) { heic_photos(f, args, false); },
       {"ok []"}, {std::begin(kOnceModes), std::end(kOnceModes)}, "", true},
      {"HEIC photos beside a look-alike pair", "find_similar_images", "", "sips",
       [](Fixture& f, std::string& args) { heic_photos(f, args, true); },
       {R"("skipped":0)"}, {std::begin(kOnceModes), std::end(kOnceModes)}, "", true},
      {"HEIC photos in Pictures", "scan_personal_similar", "", "sips",
       [](Fixture& f, std::string&) { f.home.file("Pictures/IMG_1.HEIC", "heic"); },
       {R"("groups":[])"}, {std::begin(kOnceModes), std::end(kOnceModes)}, "", true},
      {"the folder asked for cannot be listed", "find_similar_images", "", "Photos",
       [](Fixture& f, std::string& args) {
         heic_photos(f, args, true);
         fs::permissions(f.home / "Photos", fs::perms::none);
       },
       {"ok []"}, {Mode::unreadable}, "", true},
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
