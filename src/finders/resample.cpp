/*
 * Shrinks or enlarges 8-bit interleaved pictures. resize_picture first averages whole blocks when
 * the reduction is large, then hands the result to lanczos3, and finally rounds the floats back to
 * bytes. lanczos3 works out the weights of each axis once, filters the rows into an intermediate
 * buffer and then filters that buffer down its columns. Nothing is kept between calls.
 */
#include "finders/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kb {

namespace {

// A sinc windowed by a sinc three times as wide. The early return for x near 0 avoids dividing
// zero by zero. Between 1 and 2 the value is negative, about -0.135 at 1.5, so filtered samples
// can leave the range 0 to 255.
double lanczos_kernel(double x) {
  x = std::fabs(x);
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The taps of one axis: for each output position, the first source index and
// its weights.
struct Taps {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // count[i] weights per position, back to back
  std::vector<std::size_t> offset;
};

// Both sizes must be at least 1. For in 4 and out 2, scale and stretch are 2 and support is 6;
// output 0 has its center at 0.5, so its window of -5 to 6 is cut to source pixels 0 to 3.
Taps make_taps(std::uint32_t in, std::uint32_t out) {
  Taps t;
  const double scale = static_cast<double>(in) / out;
  const double stretch = std::max(1.0, scale);
  const double support = 3.0 * stretch;
  t.start.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  std::vector<double> w;
  for (std::uint32_t o = 0; o < out; ++o) {
    // The half-pixel shifts line up the outer edges of the two pictures rather than the middles of
    // their first pixels.
    const double center = (o + 0.5) * scale - 0.5;
    const long lo = std::max(0L, static_cast<long>(std::ceil(center - support)));
    const long hi = std::min(static_cast<long>(in) - 1, static_cast<long>(std::floor(center + support)));
    w.clear();
    double sum = 0;
    for (long i = lo; i <= hi; ++i) {
      const double k = lanczos_kernel((i - center) / stretch);
      w.push_back(k);
      sum += k;
    }
    if (w.empty() || std::fabs(sum) < 1e-12) {
      // No tap inside the picture (cannot happen for in >= 1): nearest pixel.
      const long n = std::clamp(static_cast<long>(std::lround(center)), 0L, static_cast<long>(in) - 1);
      t.start[o] = static_cast<std::uint32_t>(n);
      t.count[o] = 1;
      t.offset[o] = t.weights.size();
      t.weights.push_back(1.0f);
      continue;
    }
    t.start[o] = static_cast<std::uint32_t>(lo);
    t.count[o] = static_cast<std::uint32_t>(w.size());
    t.offset[o] = t.weights.size();
    // Dividing by the sum keeps flat areas at their brightness, also at the borders where the
    // window was cut.
    for (double k : w) t.weights.push_back(static_cast<float>(k / sum));
  }
  return t;
}

}  // namespace

// src must hold w * h * c bytes. A zero width or height on either side gives an empty result,
// which also keeps make_taps from dividing by zero.
std::vector<float> lanczos3(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint32_t c,
                            std::uint32_t nw, std::uint32_t nh) {
  if (w == 0 || h == 0 || nw == 0 || nh == 0) return {};
  const Taps tx = make_taps(w, nw), ty = make_taps(h, nh);
  // Horizontal pass: h rows of nw pixels.
  std::vector<float> mid(std::size_t{h} * nw * c);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = src + std::size_t{y} * w * c;
    float* out = &mid[std::size_t{y} * nw * c];
    for (std::uint32_t x = 0; x < nw; ++x) {
      const float* wt = &tx.weights[tx.offset[x]];
      const std::uint8_t* s = row + std::size_t{tx.start[x]} * c;
      for (std::uint32_t ch = 0; ch < c; ++ch) {
        float acc = 0;
        for (std::uint32_t k = 0; k < tx.count[x]; ++k) acc += wt[k] * s[std::size_t{k} * c + ch];
        out[std::size_t{x} * c + ch] = acc;
      }
    }
  }
  // Vertical pass.
  std::vector<float> dst(std::size_t{nh} * nw * c);
  const std::size_t row_len = std::size_t{nw} * c;
  for (std::uint32_t y = 0; y < nh; ++y) {
    float* out = &dst[y * row_len];
    const float* wt = &ty.weights[ty.offset[y]];
    // Adds whole weighted rows, one tap at a time, so memory is walked in order. This relies on
    // dst starting at zero.
    for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
      const float* in = &mid[(std::size_t{ty.start[y]} + k) * row_len];
      const float f = wt[k];
      for (std::size_t i = 0; i < row_len; ++i) out[i] += f * in[i];
    }
  }
  return dst;
}

Picture box_reduce(const Picture& p, std::uint32_t fx, std::uint32_t fy) {
  fx = std::max(1u, fx);
  fy = std::max(1u, fy);
  Picture out;
  // Rounds up so that leftover pixels get a block of their own: width 10 with fx 4 gives 3 blocks,
  // the last one 2 wide.
  out.width = (p.width + fx - 1) / fx;
  out.height = (p.height + fy - 1) / fy;
  out.channels = p.channels;
  const std::uint32_t c = p.channels;
  out.pixels.resize(std::size_t{out.width} * out.height * c);
  // Sums for one row of blocks, cleared before the next row.
  std::vector<std::uint32_t> acc(std::size_t{out.width} * c);
  for (std::uint32_t oy = 0; oy < out.height; ++oy) {
    std::fill(acc.begin(), acc.end(), 0u);
    const std::uint32_t y0 = oy * fy, y1 = std::min(p.height, y0 + fy);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = &p.pixels[std::size_t{y} * p.width * c];
      for (std::uint32_t x = 0; x < p.width; ++x)
        for (std::uint32_t ch = 0; ch < c; ++ch) acc[std::size_t{x / fx} * c + ch] += row[std::size_t{x} * c + ch];
    }
    for (std::uint32_t ox = 0; ox < out.width; ++ox) {
      const std::uint32_t x0 = ox * fx, x1 = std::min(p.width, x0 + fx);
      // Counts the pixels really in the block, so partial ones at the edges are not darkened.
      // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 3.
      const std::uint32_t n = (x1 - x0) * (y1 - y0);
      for (std::uint32_t ch = 0; ch < c; ++ch)
        out.pixels[(std::size_t{oy} * out.width + ox) * c + ch] =
            static_cast<std::uint8_t>((acc[std::size_t{ox} * c + ch] + n / 2) / n);
    }
  }
  return out;
}

Picture resize_picture(const Picture& p, std::uint32_t nw, std::uint32_t nh) {
  // nw and nh must not be zero, as both divide here. Averaging leaves at least twice the target
  // for the Lanczos step: 1000 to 100 gives fx 5 and a width of 200, while 350 to 100 gives fx 1
  // and skips it on that axis.
  const std::uint32_t fx = std::max(1u, p.width / (2 * nw)), fy = std::max(1u, p.height / (2 * nh));
  Picture reduced;
  // Points at p or at reduced, so a picture that needs no averaging is not copied.
  const Picture* src = &p;
  if (fx > 1 || fy > 1) {
    reduced = box_reduce(p, fx, fy);
    src = &reduced;
  }
  std::vector<float> f = lanczos3(src->pixels.data(), src->width, src->height, src->channels, nw, nh);
  Picture out;
  out.width = nw;
  out.height = nh;
  out.channels = src->channels;
  out.pixels.resize(f.size());
  // Clamping comes before the cast because overshoot would otherwise wrap: -3 would turn into 253.
  for (std::size_t i = 0; i < f.size(); ++i)
    out.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(f[i]), 0L, 255L));
  return out;
}

}  // namespace kb
