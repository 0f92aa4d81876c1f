// BMP, by hand: uncompressed 1 to 32 bits, bit fields, bottom-up or
// top-down, and the run-length encodings of 8-bit and 4-bit pictures; the size
// from the info header whatever the compression.
#include "base/sys.h"
#include "finders/images/decoders.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kb::decoders {

namespace {

struct BmpInfo {
  std::uint32_t width = 0, height = 0;
  bool top_down = false;
  unsigned bpp = 0;
  std::uint32_t compression = 0;
  std::uint32_t data_offset = 0;
  std::uint32_t masks[3] = {0, 0, 0};
  std::vector<std::uint8_t> palette;  // RGB triples
};

constexpr std::uint32_t kBmpRle8 = 1, kBmpRle4 = 2, kBmpBitFields = 3;

// Whether the pixels of a header's picture can be decoded here.
bool bmp_decodable(const BmpInfo& i) {
  switch (i.bpp) {
    case 1:
    case 24: return i.compression == 0;
    case 4: return i.compression == 0 || (i.compression == kBmpRle4 && !i.top_down);
    case 8: return i.compression == 0 || (i.compression == kBmpRle8 && !i.top_down);
    case 16:
    case 32: return i.compression == 0 || i.compression == kBmpBitFields;
    default: return false;
  }
}

// The header's geometry, bit depth and compression; any compression is
// taken here (the size alone is read from a picture that cannot be
// decoded), the palette only for pictures of 8 bits or fewer.
std::optional<BmpInfo> bmp_header(int fd, bool with_palette) {
  const std::string head = sys::read_head(fd, 14 + 124 + 12 + 256 * 4).value_or("");
  const auto* b = bytes_of(head);
  if (head.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  BmpInfo i;
  i.data_offset = le32(b + 10);
  const std::uint32_t hs = le32(b + 14);
  std::uint32_t palette_at = 0, colors = 0, entry = 4;
  if (hs == 12) {
    i.width = le16(b + 18);
    const std::uint16_t h = le16(b + 20);
    i.height = h;
    i.bpp = le16(b + 24);
    palette_at = 26;
    entry = 3;
  } else if (hs >= 40 && hs <= 124) {
    if (head.size() < 14 + 40) return std::nullopt;
    const auto w = static_cast<std::int32_t>(le32(b + 18));
    const auto h = static_cast<std::int32_t>(le32(b + 22));
    if (w <= 0 || h == 0 || h == INT32_MIN) return std::nullopt;
    i.width = static_cast<std::uint32_t>(w);
    i.top_down = h < 0;
    i.height = static_cast<std::uint32_t>(h < 0 ? -h : h);
    i.bpp = le16(b + 28);
    i.compression = le32(b + 30);
    colors = le32(b + 46);
    palette_at = 14 + hs;
    if (i.compression == kBmpBitFields) {
      const std::uint32_t at = 54;  // inside a v2+ header, or right after a v1 one
      if (head.size() < at + 12) return std::nullopt;
      for (int k = 0; k < 3; ++k) i.masks[k] = le32(b + at + 4 * k);
      if (hs == 40) palette_at += 12;
    }
  } else {
    return std::nullopt;
  }
  if (i.width == 0 || i.height == 0) return std::nullopt;
  if (i.compression == 0 && i.bpp == 16) {
    i.masks[0] = 0x7C00;
    i.masks[1] = 0x03E0;
    i.masks[2] = 0x001F;
  } else if (i.compression == 0 && i.bpp == 32) {
    i.masks[0] = 0xFF0000;
    i.masks[1] = 0xFF00;
    i.masks[2] = 0xFF;
  }
  if (with_palette && i.bpp <= 8) {
    const std::uint32_t max = 1u << i.bpp;
    if (colors == 0 || colors > max) colors = max;
    for (std::uint32_t k = 0; k < colors; ++k) {
      const std::size_t at = palette_at + std::size_t{k} * entry;
      if (at + 3 > head.size()) break;
      i.palette.insert(i.palette.end(), {b[at + 2], b[at + 1], b[at]});
    }
  }
  return i;
}

std::uint8_t mask_value(std::uint32_t px, std::uint32_t mask) {
  if (!mask) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask >> shift);
  const std::uint32_t v = (px & mask) >> shift;
  if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
  return static_cast<std::uint8_t>(v * 255 / ((1u << bits) - 1));
}

// The pixels of an RLE8 or RLE4 picture (bottom-up): runs of one index (two
// alternating ones in RLE4), literal runs padded to 16 bits, and the escapes
// for the end of a row, the end of the picture and a jump ahead. Pixels the
// stream does not draw are black, pixels past a row's end are dropped. A
// stream that ends before its end marker has drawn every row fails.
std::optional<Picture> decode_bmp_rle(int fd, const BmpInfo& i, Scratch& scratch) {
  if (!sys::read_whole(fd, scratch.file, kMaxFileBytes) || i.data_offset >= scratch.file.size()) return std::nullopt;
  const auto* in = bytes_of(scratch.file) + i.data_offset;
  const std::size_t n = scratch.file.size() - i.data_offset;
  Picture p;
  if (!alloc_pixels(p, i.width, i.height, 3, 3, scratch)) return std::nullopt;
  std::fill(p.pixels.begin(), p.pixels.end(), std::uint8_t{0});
  const bool four = i.compression == kBmpRle4;
  std::uint64_t x = 0, y = 0;  // y counts rows from the bottom
  auto put = [&](unsigned idx) {
    if (x < i.width && y < i.height && std::size_t{idx} * 3 + 2 < i.palette.size())
      std::memcpy(&p.pixels[(std::size_t{i.height - 1 - static_cast<std::uint32_t>(y)} * i.width + x) * 3],
                  &i.palette[std::size_t{idx} * 3], 3);
    ++x;
  };
  std::size_t at = 0;
  while (y < i.height) {
    if (at + 2 > n) return std::nullopt;
    const unsigned count = in[at], value = in[at + 1];
    at += 2;
    if (count > 0) {
      for (unsigned k = 0; k < count; ++k) put(four ? (k % 2 ? value & 0xF : value >> 4) : value);
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (at + 2 > n) return std::nullopt;
      x += in[at];
      y += in[at + 1];
      at += 2;
    } else {
      const std::size_t bytes = four ? (value + 1) / 2 : value;
      if (at + bytes > n) return std::nullopt;
      for (unsigned k = 0; k < value; ++k)
        put(four ? (k % 2 ? in[at + k / 2] & 0xF : in[at + k / 2] >> 4) : in[at + k]);
      at += bytes + (bytes & 1);
    }
  }
  return p;
}

}  // namespace

std::optional<Picture> decode_bmp_fd(int fd, Scratch& scratch) {
  auto info = bmp_header(fd, true);
  if (!info || !bmp_decodable(*info)) return std::nullopt;
  const BmpInfo& i = *info;
  if (i.compression == kBmpRle8 || i.compression == kBmpRle4) return decode_bmp_rle(fd, i, scratch);
  const std::uint64_t stride = (std::uint64_t{i.width} * i.bpp + 31) / 32 * 4;
  Picture p;
  if (!alloc_pixels(p, i.width, i.height, 3, 3, scratch)) return std::nullopt;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
  for (std::uint32_t r = 0; r < i.height; ++r) {
    const std::uint64_t at = i.data_offset + stride * r;
    if (sys::read_at(fd, row.data(), row.size(), at).value_or(0) != row.size()) return std::nullopt;
    const std::uint32_t y = i.top_down ? r : i.height - 1 - r;
    std::uint8_t* o = &p.pixels[std::size_t{y} * i.width * 3];
    for (std::uint32_t x = 0; x < i.width; ++x, o += 3) {
      if (i.bpp <= 8) {
        const std::uint32_t bit = x * i.bpp;
        const unsigned idx = (row[bit / 8] >> (8 - i.bpp - bit % 8)) & ((1u << i.bpp) - 1);
        if (std::size_t{idx} * 3 + 2 < i.palette.size()) {
          std::memcpy(o, &i.palette[std::size_t{idx} * 3], 3);
        } else {
          o[0] = o[1] = o[2] = 0;
        }
      } else if (i.bpp == 24) {
        o[0] = row[x * 3 + 2];
        o[1] = row[x * 3 + 1];
        o[2] = row[x * 3];
      } else {
        const std::uint32_t v = i.bpp == 16 ? le16(&row[x * 2]) : le32(&row[x * 4]);
        for (int k = 0; k < 3; ++k) o[k] = mask_value(v, i.masks[k]);
      }
    }
  }
  return p;
}

std::optional<Dims> bmp_dims(int fd) {
  auto i = bmp_header(fd, false);
  if (!i) return std::nullopt;
  return Dims{i->width, i->height};
}

}  // namespace kb::decoders
