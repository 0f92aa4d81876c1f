// Resizing pictures: a separable Lanczos-3 resampler and an integer box
// reduction in front of it for large reductions.
//
// The Lanczos kernel is stretched by the reduction factor when shrinking (so
// every source pixel contributes), taps that fall outside the picture are
// dropped and the remaining weights renormalised to sum to 1. Each output
// adds its taps' float products in tap order starting from zero (the
// horizontal pass first, then the vertical one), so the cells, and the
// fingerprints made from them, are the same to the bit however the work is
// laid out.
//
//   auto cells = lanczos3(grey.data(), w, h, 1, 9, 8);   // 72 floats
//   auto same = lanczos3_luma(rgb.data(), w, h, 9, 8);   // the grey cells of RGB
//   Picture small = resize_picture(pic, 160, 120);
#pragma once

#include <cstdint>
#include <vector>

#include "finders/images/image_io.h"

namespace kb {

// Resizes an interleaved 8-bit picture of c channels to nw x nh; the result
// is interleaved floats (not rounded or clamped).
std::vector<float> lanczos3(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint32_t c,
                            std::uint32_t nw, std::uint32_t nh);

// The grey value of an RGB pixel: integer luma, (2126 R + 7152 G + 722 B)
// / 10000.
inline std::uint8_t rgb_luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((2126u * r + 7152u * g + 722u * b) / 10000u);
}

// lanczos3 of the grey plane (rgb_luma of each pixel) of an interleaved RGB
// picture, to the bit, without making the plane.
std::vector<float> lanczos3_luma(const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h, std::uint32_t nw,
                                 std::uint32_t nh);

// Averages fx x fy blocks (the last row and column of blocks may be
// partial).
Picture box_reduce(const Picture& p, std::uint32_t fx, std::uint32_t fy);

// The picture at nw x nh: box-averaged while it is more than twice the
// target, then Lanczos-3, rounded and clamped to 8 bits.
Picture resize_picture(const Picture& p, std::uint32_t nw, std::uint32_t nh);

}  // namespace kb
