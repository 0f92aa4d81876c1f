// The look-alike image finder: pictures that look the same although their
// bytes differ, grouped by their 64-bit fingerprints.
//
//   similar_images_impl(path, 10)   groups below one folder, or
//                                   "Path not found: <path>"
//   personal_similar_impl()         groups below Pictures, Desktop, Downloads
//
// similar_in_roots walks the starting folders with the finders' walk
// (FinderWalk) and decodes every file whose lower-cased extension names a
// decoder: jpg/jpeg at a DCT scale towards 256 x 256 (full size again when
// that fails), png, gif, bmp, tif/tiff, webp at full size, heic/heif through
// heic_thumb. A picture that fails is left out and counted by why it failed
// (a decoder refused it; `sips` could not be started, did not answer,
// failed or wrote something that is not a picture), as is a starting folder
// that cannot be listed; the commands put what they skipped into the
// progress slot ("6 pictures couldn't be read — `sips` could not be
// started."), and fail with it instead of answering an empty list when no
// picture could be read at all, or "Couldn't read <path> — …" when the
// folder asked for cannot be listed.
//
// Decoding runs on 2 to 8 threads of a work share made and joined by the
// call, the calling thread among them: it walks, and decodes while the walk
// is a full window ahead. Each thread has its own ImageDecoder, so the JPEG
// decoder and the buffers pass from one picture to the next. The walk feeds
// the pictures in walk order and each outcome is kept at its walk position,
// so the pictures are taken in walk order as a one-thread run would take
// them: the first 3000 that decode are kept, SCAN_COUNT counts each kept
// picture, and the walk stops once they are known. A stop request stops the
// walk and the decoding; what has been decoded by then is grouped and
// answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "finders/records.h"

namespace kb {

// One decoded picture, held only during a call; width and height as decoded
// (0 when unknown).
struct Img {
  std::string path;
  std::string name;
  std::uint64_t hash = 0;
  std::uint64_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline constexpr std::uint32_t kSimilarDefaultThreshold = 10;
inline constexpr std::size_t kMaxPictures = 3000;
inline constexpr std::string_view kNoPhotoFolders = "No photo folders found.";

// The threshold clamped to 2..20.
std::uint32_t clamp_threshold(std::uint32_t t);

// Greedy grouping in list order: each picture joins the first group whose
// starting picture lies within t bits (t clamped), else starts one; groups of
// one are dropped; members largest first (stable); groups by wasted bytes,
// largest first (stable). The fingerprint squeezes every picture to 9 x 8,
// so a landscape picture (width at least 1.2 x its height) and a portrait
// one (height at least 1.2 x its width) are never look-alikes: a picture
// does not join a group holding one of the other orientation.
std::vector<DupGroup> group_lookalikes(const std::vector<Img>& images, std::uint32_t t);

struct SimilarOptions {
  std::size_t max_pictures = kMaxPictures;
  unsigned threads = 0;  // 0: the processors available, 2 to 8 (4 when unknown)
  // Called after each successful decode, from the decoding thread (tests use
  // it to raise the stop request at a known point).
  std::function<void()> after_decode;
};

// What one count of skipped items stands for: the items and the sentence
// the progress slot shows for them.
struct SkipCount {
  std::uint64_t count = 0;
  std::string sentence;
};

struct SimilarScan {
  std::vector<DupGroup> groups;
  std::size_t pictures = 0;          // pictures fingerprinted and kept
  std::vector<SkipCount> skipped;    // the pictures that failed, by why
  std::uint64_t unread_folders = 0;  // folders below the starts that could not be listed
};

// "1 picture couldn't be read", "6 pictures couldn't be read — <why>".
std::string pictures_not_read(std::uint64_t count, std::string_view why);

SimilarScan similar_in_roots(const std::vector<std::string>& roots, std::uint32_t threshold,
                             const SimilarOptions& opt = {});

std::expected<std::vector<DupGroup>, std::string> similar_images_impl(const std::string& path, std::uint32_t threshold);

std::expected<PersonalDuplicateScan, std::string> personal_similar_impl();

}  // namespace kb
