/*
 * Reduces a picture to 64 brightness comparisons between neighbouring cells of a 9 x 8 grid, and
 * separately gives its full-size grey plane.
 */
#include "finders/images/fingerprint.h"

#include "finders/images/resample.h"

namespace kb {

std::vector<std::uint8_t> luma_plane(const Picture& p) {
  const std::size_t n = std::size_t{p.width} * p.height;
  if (p.channels == 1)
    return std::vector<std::uint8_t>(p.pixels.begin(), p.pixels.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<std::uint8_t> g(n);
  const std::uint8_t* px = p.pixels.data();
  for (std::size_t i = 0; i < n; ++i, px += 3) g[i] = rgb_luma(px[0], px[1], px[2]);
  return g;
}

std::uint64_t fingerprint(const Picture& p) {
  // Zero is also the hash of a picture in which no cell is brighter than its left neighbour.
  if (p.width == 0 || p.height == 0) return 0;
  const std::vector<float> cells = p.channels == 1 ? lanczos3(p.pixels.data(), p.width, p.height, 1, 9, 8)
                                                   : lanczos3_luma(p.pixels.data(), p.width, p.height, 9, 8);
  std::uint64_t bits = 0;
  // Nine columns give eight comparisons a row.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      bits = bits << 1 | (cells[static_cast<std::size_t>(y * 9 + x + 1)] > cells[static_cast<std::size_t>(y * 9 + x)]);
  return bits;
}

}  // namespace kb
