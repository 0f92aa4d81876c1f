#include "finders/images/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kb {

namespace {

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
    for (double k : w) t.weights.push_back(static_cast<float>(k / sum));
  }
  return t;
}

// The taps of both axes for the last few resizes this thread made: pictures
// of one size come in runs (a camera's photos), and each weight costs a sine
// pair. Both axes come from one entry, so the second look-up cannot replace
// the first one's taps.
struct AxisTaps {
  const Taps& x;
  const Taps& y;
};

AxisTaps taps_for(std::uint32_t w, std::uint32_t h, std::uint32_t nw, std::uint32_t nh) {
  struct Entry {
    std::uint32_t w = 0, h = 0, nw = 0, nh = 0;
    Taps x, y;
  };
  thread_local Entry cache[4];
  thread_local unsigned next = 0;
  for (Entry& e : cache)
    if (e.w == w && e.h == h && e.nw == nw && e.nh == nh) return {e.x, e.y};
  Entry& e = cache[next];
  next = (next + 1) % 4;
  e = Entry{w, h, nw, nh, make_taps(w, nw), make_taps(h, nh)};
  return {e.x, e.y};
}

using Quad = float __attribute__((vector_size(16)));

// Byte values as floats, and rgb_luma's products: table loads in place of
// conversions and multiplications in the loops that fill the blocks.
constexpr auto kByteFloat = [] {
  std::array<float, 256> t{};
  for (std::uint32_t v = 0; v < 256; ++v) t[v] = static_cast<float>(v);
  return t;
}();
constexpr struct LumaTables {
  std::uint32_t r[256], g[256], b[256];
} kLuma = [] {
  LumaTables t{};
  for (std::uint32_t v = 0; v < 256; ++v) {
    t.r[v] = 2126u * v;
    t.g[v] = 7152u * v;
    t.b[v] = 722u * v;
  }
  return t;
}();

// Rows pass through the horizontal filter kBlockRows at a time. The block is
// turned on its side first (sample x of rows y..y+15 side by side, as
// floats), so one tap of one output weighs 16 rows with four vector
// products; each row still adds its products in tap order from zero, as a
// row-at-a-time loop would, so the sums are the same to the bit.
constexpr std::uint32_t kBlockRows = 16;

// fill(rows, cols) writes the samples of the block's rows (rows[r] for lane
// r) into cols[(ch * w + x) * kBlockRows + r].
template <class Fill>
void horizontal_pass(Fill fill, std::uint32_t w, std::uint32_t h, std::uint32_t c, const Taps& tx, std::uint32_t nw,
                     float* mid) {
  static_assert(kBlockRows == 16);
  std::vector<Quad> block(std::size_t{c} * w * 4);  // [channel][x][16 rows]
  float* cols = reinterpret_cast<float*>(block.data());
  for (std::uint32_t y0 = 0; y0 < h; y0 += kBlockRows) {
    const std::uint32_t rows = std::min(kBlockRows, h - y0);
    // Past the last row the block repeats it; those lanes are not stored.
    std::uint32_t lane_rows[kBlockRows];
    for (std::uint32_t r = 0; r < kBlockRows; ++r) lane_rows[r] = y0 + std::min(r, rows - 1);
    fill(lane_rows, cols);
    for (std::uint32_t ch = 0; ch < c; ++ch) {
      const Quad* plane = block.data() + std::size_t{ch} * w * 4;
      for (std::uint32_t x = 0; x < nw; ++x) {
        const float* wt = &tx.weights[tx.offset[x]];
        const Quad* s = plane + std::size_t{tx.start[x]} * 4;
        Quad a0{}, a1{}, a2{}, a3{};
        for (std::uint32_t k = 0; k < tx.count[x]; ++k, s += 4) {
          const Quad f{wt[k], wt[k], wt[k], wt[k]};
          a0 += f * s[0];
          a1 += f * s[1];
          a2 += f * s[2];
          a3 += f * s[3];
        }
        float sums[kBlockRows];
        std::memcpy(sums, &a0, sizeof a0);
        std::memcpy(sums + 4, &a1, sizeof a1);
        std::memcpy(sums + 8, &a2, sizeof a2);
        std::memcpy(sums + 12, &a3, sizeof a3);
        for (std::uint32_t r = 0; r < rows; ++r) mid[(std::size_t{y0 + r} * nw + x) * c + ch] = sums[r];
      }
    }
  }
}

// The vertical pass over the horizontal pass's h rows of nw * c floats.
std::vector<float> vertical_pass(const std::vector<float>& mid, std::uint32_t nw, std::uint32_t c, const Taps& ty,
                                 std::uint32_t nh) {
  std::vector<float> dst(std::size_t{nh} * nw * c);
  const std::size_t row_len = std::size_t{nw} * c;
  for (std::uint32_t y = 0; y < nh; ++y) {
    float* out = &dst[y * row_len];
    const float* wt = &ty.weights[ty.offset[y]];
    for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
      const float* in = &mid[(std::size_t{ty.start[y]} + k) * row_len];
      const float f = wt[k];
      for (std::size_t i = 0; i < row_len; ++i) out[i] += f * in[i];
    }
  }
  return dst;
}

}  // namespace

std::vector<float> lanczos3(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint32_t c,
                            std::uint32_t nw, std::uint32_t nh) {
  if (w == 0 || h == 0 || nw == 0 || nh == 0) return {};
  const auto [tx, ty] = taps_for(w, h, nw, nh);
  std::vector<float> mid(std::size_t{h} * nw * c);
  // Four rows at a time, so each column gets one four-lane store.
  auto fill = [&](const std::uint32_t* lane_rows, float* cols) {
    for (std::uint32_t r = 0; r < kBlockRows; r += 4) {
      const std::uint8_t* p0 = src + std::size_t{lane_rows[r]} * w * c;
      const std::uint8_t* p1 = src + std::size_t{lane_rows[r + 1]} * w * c;
      const std::uint8_t* p2 = src + std::size_t{lane_rows[r + 2]} * w * c;
      const std::uint8_t* p3 = src + std::size_t{lane_rows[r + 3]} * w * c;
      for (std::uint32_t ch = 0; ch < c; ++ch) {
        Quad* col = reinterpret_cast<Quad*>(cols + std::size_t{ch} * w * kBlockRows + r);
        for (std::size_t i = ch; i < std::size_t{w} * c; i += c, col += kBlockRows / 4)
          *col = Quad{kByteFloat[p0[i]], kByteFloat[p1[i]], kByteFloat[p2[i]], kByteFloat[p3[i]]};
      }
    }
  };
  horizontal_pass(fill, w, h, c, tx, nw, mid.data());
  return vertical_pass(mid, nw, c, ty, nh);
}

std::vector<float> lanczos3_luma(const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h, std::uint32_t nw,
                                 std::uint32_t nh) {
  if (w == 0 || h == 0 || nw == 0 || nh == 0) return {};
  const auto [tx, ty] = taps_for(w, h, nw, nh);
  std::vector<float> mid(std::size_t{h} * nw);
  auto luma = [](const std::uint8_t* px) {
    return kByteFloat[(kLuma.r[px[0]] + kLuma.g[px[1]] + kLuma.b[px[2]]) / 10000u];
  };
  // Four rows at a time, so each column gets one four-lane store.
  auto fill = [&](const std::uint32_t* lane_rows, float* cols) {
    for (std::uint32_t r = 0; r < kBlockRows; r += 4) {
      const std::uint8_t* p0 = rgb + std::size_t{lane_rows[r]} * w * 3;
      const std::uint8_t* p1 = rgb + std::size_t{lane_rows[r + 1]} * w * 3;
      const std::uint8_t* p2 = rgb + std::size_t{lane_rows[r + 2]} * w * 3;
      const std::uint8_t* p3 = rgb + std::size_t{lane_rows[r + 3]} * w * 3;
      Quad* col = reinterpret_cast<Quad*>(cols + r);
      for (std::uint32_t x = 0; x < w; ++x, p0 += 3, p1 += 3, p2 += 3, p3 += 3, col += kBlockRows / 4)
        *col = Quad{luma(p0), luma(p1), luma(p2), luma(p3)};
    }
  };
  horizontal_pass(fill, w, h, 1, tx, nw, mid.data());
  return vertical_pass(mid, nw, 1, ty, nh);
}

Picture box_reduce(const Picture& p, std::uint32_t fx, std::uint32_t fy) {
  fx = std::max(1u, fx);
  fy = std::max(1u, fy);
  Picture out;
  out.width = (p.width + fx - 1) / fx;
  out.height = (p.height + fy - 1) / fy;
  out.channels = p.channels;
  const std::uint32_t c = p.channels;
  out.pixels.resize(std::size_t{out.width} * out.height * c);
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
      const std::uint32_t n = (x1 - x0) * (y1 - y0);
      for (std::uint32_t ch = 0; ch < c; ++ch)
        out.pixels[(std::size_t{oy} * out.width + ox) * c + ch] =
            static_cast<std::uint8_t>((acc[std::size_t{ox} * c + ch] + n / 2) / n);
    }
  }
  return out;
}

Picture resize_picture(const Picture& p, std::uint32_t nw, std::uint32_t nh) {
  const std::uint32_t fx = std::max(1u, p.width / (2 * nw)), fy = std::max(1u, p.height / (2 * nh));
  Picture reduced;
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
  for (std::size_t i = 0; i < f.size(); ++i)
    out.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(f[i]), 0L, 255L));
  return out;
}

}  // namespace kb
