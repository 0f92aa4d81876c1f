// The look-alike fingerprint: a 64-bit gradient hash of a picture.
//
// The picture is turned into integer luma ((2126 R + 7152 G + 722 B) / 10000;
// grey pictures as they are), resized to exactly 9 x 8 cells with the
// Lanczos-3 resampler (aspect ratio not kept), and each row's 8 pairs of
// neighbouring cells give one bit each, left to right and rows top to
// bottom: 1 when the right cell is brighter. Bit 63 is the first pair.
//
//   std::uint64_t a = fingerprint(pic), b = fingerprint(other);
//   if (hash_distance(a, b) <= 10) ...
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "finders/images/image_io.h"

namespace kb {

// The 8-bit grey plane of a picture.
std::vector<std::uint8_t> luma_plane(const Picture& p);

std::uint64_t fingerprint(const Picture& p);

// Bits in which two fingerprints differ, 0 to 64.
inline unsigned hash_distance(std::uint64_t a, std::uint64_t b) { return static_cast<unsigned>(std::popcount(a ^ b)); }

}  // namespace kb
